// XAbcBase: the root of the exception family that carries failures through every
// component linking the core library.
//
// An exception carries a root error number and a root description (the plain text of
// the innermost cause) and, in the derived classes, the error description XML: an
// Error element with the message and the activity chain, one element nested per layer
// that wrapped it. Exceptions are thrown by value and caught by reference; they own
// their strings, so the activity frames they were built from may be gone when caught.
//
// Text that goes into the description XML (messages, frame names and actions) is
// escaped for & < > and ", so the description stays well-formed XML.
//
// ReportError turns the exception into the thread's COM error information, sends it to
// the debugger when exception tracing is on and logs an error event (ErrorEventLog.h).
// It never throws. Thread-safety: an exception object is used by one thread at a time.
#pragma once

#include "Platform/Base/Types.h"
#include "Plinth/CActivity.h"
#include "Plinth/CBstr.h"
#include "Plinth/Export.h"

namespace Brenmoor::CoreLibrary {

class PLINTH_API XAbcBase {
public:
    virtual ~XAbcBase();
    // Sets the thread's COM error information (source "Brenmoor Marlo", the description
    // XML), traces it when exception tracing is on and logs an error event. Never throws.
    virtual void ReportError() const;
    // The whole error description XML.
    virtual CBstr GetSingleStringDescription() const = 0;
    virtual const WCHAR* ExceptionClassName() const = 0;

    LONG GetRootErrorNumber() const { return rootNumber_; }
    CBstr GetRootErrorDescription() const { return rootDescription_; }

protected:
    XAbcBase() = default;  // the derived constructor sets the root number
    XAbcBase(const XAbcBase&) = default;
    XAbcBase& operator=(const XAbcBase&) = default;

    void SetRootErrorNumber(LONG n) { rootNumber_ = n; }
    void SetRootErrorDescription(const CBstr& text) { rootDescription_ = text; }
    void SetRootErrorDescription(const WCHAR* text) { rootDescription_ = text; }
    // Appends one Activity line per frame, from the root down to a.
    static void doAppendActivities(const CActivity& a, CBstr* out);
    // Appends text with & < > " escaped.
    static void doAppendEscaped(const CBstr& text, CBstr* out);
    // Sends the exception to the debugger and the system log when tracing is on.
    void doExceptionTracing() const;

private:
    LONG rootNumber_ = 0;
    CBstr rootDescription_;
};

}  // namespace Brenmoor::CoreLibrary
