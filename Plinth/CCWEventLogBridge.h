// CCWEventLogBridge: the client side of the event log component ZOREvent.
//
// A bridge creates the component by its ProgID "Brenmoor.ZOREvent" (at run time: the
// core library does not link the component's library), fills in the names of the user
// and the computer and sends one event per call through the component's Add method
// (called by name on its automation interface: the library has no build-time tie to
// the component). Type 0 is
// information, 1 a warning, 2 an error; category 0 a message, 1 an assertion; the event
// number is the caller's. Note the argument orders: the Add...Event family takes the
// source before the description, the Information/Warning/Error/Assertion family and
// the static one-shot forms take the description first and the event number last.
//
// Logging never throws. When the component cannot be created, Initialise writes a
// fallback entry to the system log (source "Brenmoor Marlo.EventlogBridge") and answers
// FALSE; a bridge made with the second constructor, and so every static one-shot form,
// drops its events silently instead. Creation needs the calling thread's component
// model (CoInitialize), as every component does.
//
// The bridge owns its reference to the component and releases it when destroyed. A
// bridge belongs to the thread that made it and is not copied; the static forms make
// and drop a bridge of their own on each call.
#pragma once

#include <string>

#include "Platform/Base/Types.h"
#include "Plinth/Export.h"

namespace Brenmoor::CoreLibrary {

class PLINTH_API CCWEventLogBridge {
public:
    // Only selects the constructor that creates the component at once.
    enum ESecondConstructor { eSecondConstructor };

    // An empty bridge: Initialise creates the component.
    CCWEventLogBridge();
    // Creates the component at once; keeps an empty bridge, silently, when it cannot.
    explicit CCWEventLogBridge(ESecondConstructor);
    virtual ~CCWEventLogBridge();
    CCWEventLogBridge(const CCWEventLogBridge&) = delete;
    CCWEventLogBridge& operator=(const CCWEventLogBridge&) = delete;

    // Creates the component; TRUE on success, else a fallback entry and FALSE.
    int Initialise();
    // Does nothing: the destructor releases the component.
    void Release();

    // Sends one event as it stands; does nothing when the bridge has no component.
    void Add(const WCHAR* user, const WCHAR* computer, LONG type, LONG category, LONG event,
             const WCHAR* source, const WCHAR* description) const;
    // Add with the names of the user and of the computer.
    void AddEvent(LONG type, LONG category, LONG event, const WCHAR* source,
                  const WCHAR* description) const;
    void AddInformationEvent(LONG category, LONG event, const WCHAR* source,
                             const WCHAR* description) const;
    void AddWarningEvent(LONG category, LONG event, const WCHAR* source,
                         const WCHAR* description) const;
    void AddErrorEvent(LONG category, LONG event, const WCHAR* source,
                       const WCHAR* description) const;
    // A warning of category 1 (assertion), event 0.
    void AddAssertionEvent(const WCHAR* source, const WCHAR* description) const;

    // Category 0 events (Assertion: a warning of category 1).
    void Information(const WCHAR* description, const WCHAR* source, LONG event) const;
    void Warning(const WCHAR* description, const WCHAR* source, LONG event) const;
    void Error(const WCHAR* description, const WCHAR* source, LONG event) const;
    void Assertion(const WCHAR* description, const WCHAR* source, LONG event) const;

    // One-shot forms: a bridge made with the second constructor logs one event.
    static void _Information(const WCHAR* description, const WCHAR* source, LONG event);
    static void _Warning(const WCHAR* description, const WCHAR* source, LONG event);
    static void _Error(const WCHAR* description, const WCHAR* source, LONG event);
    static void _Assertion(const WCHAR* description, const WCHAR* source, LONG event);

    // A refusal of the file gate (Platform/Files/FileGate.h): a warning from "Files" where
    // this thread reaches the component, else on standard error and in the system log
    // (a thread without the component model, the component not registered). The gate's
    // reporter while this library is loaded.
    static void ReportFileRefusal(const std::string& line);

private:
    struct Holder;
    bool CreateComponent();

    Holder* holder_;
};

// The logger XAbcBase::ReportError uses (ErrorEventLog.h): a default-constructed bridge
// that is initialised, adds one error event and answers true, or answers false when
// the component cannot be created.
bool LogErrorEventThroughBridge(LONG category, LONG event, const WCHAR* source,
                                const WCHAR* description);

}  // namespace Brenmoor::CoreLibrary
