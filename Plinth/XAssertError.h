// XAssertError: the exception that stands for a failure of unknown kind, such as an
// exception from outside the family caught by a catch-all clause, or an assertion.
//
// Its description is
//   <Error class = "XAssertError" >CR LF  text  [activity chain]  </Error>CR LF
// where the text is "Unknown cause" CR LF, a cause line "<cause> : <line> : <file>" CR LF,
// and/or the text of a structured-exception code. Cause names print as
// "XAssertError::causeUnknown" ... "XAssertError::causeThrow"; any other cause
// (causeCatch included) prints as "XAssertError::Code5"; the file is named as
// SourceName.h says. See XAbcBase.h for ownership.
#pragma once

#include "Plinth/XAbcBase.h"

namespace Brenmoor::CoreLibrary {

class PLINTH_API XAssertError : public XAbcBase {
public:
    enum Cause : int {
        causeUnknown = 0,
        causeASPASSERT = 1,
        causeMTSASSERT = 2,
        causeOLMASSERT = 3,
        causeThrow = 4,
        causeCatch = 5,
    };

    // Number 768, "Unknown cause".
    XAssertError();
    XAssertError(LONG n, const CActivity& a);
    // code is a structured-exception code; its text (empty when unlisted) is the message.
    XAssertError(DWORD code, LONG n, const CActivity& a);
    XAssertError(LONG n, Cause c, const char* file, int line);
    XAssertError(LONG n, Cause c, const char* file, int line, const CActivity& a);
    XAssertError(DWORD code, LONG n, Cause c, const char* file, int line);
    XAssertError(DWORD code, LONG n, Cause c, const char* file, int line, const CActivity& a);
    XAssertError(const XAssertError&) = default;
    XAssertError& operator=(const XAssertError&) = default;
    ~XAssertError() override;

    CBstr GetSingleStringDescription() const override { return description_; }
    const WCHAR* ExceptionClassName() const override { return u"XAssertError"; }

    // The text of a structured-exception code; empty for an unlisted code.
    static const WCHAR* CodeText(DWORD code);

private:
    XAssertError(LONG n, const WCHAR* text, const CActivity* a);
    void Build(LONG n, const CBstr& root, const CBstr& text, const CActivity* a);

    CBstr description_;
};

}  // namespace Brenmoor::CoreLibrary
