/*
 * Turns a caught _com_error into one text, used plain as the root description and escaped in the
 * XML, then adds the activity chain and traces the finished exception.
 */
#include "Plinth/XComError.h"

namespace Brenmoor::CoreLibrary {

namespace {

CBstr ComText(LONG n, const _com_error& e) {
    CBstr text;
    if (n != 0) text.Format(u"Error( %d ) : ", n);
    if (IErrorInfo* info = e.ErrorInfo()) {
        // ErrorInfo returns a counted reference, needed here only as a test for null; Description
        // reads the information through e.
        info->Release();
        text += e.Description();
    } else {
        std::u16string system = Platform::SystemMessage(static_cast<DWORD>(e.Error()));
        if (system.empty()) {
            // No system text: 0x8123ABCD becomes "HRESULT_8123abcd", since %x prints lower-case
            // digits.
            CBstr code;
            code.Format(u"HRESULT_%x", e.Error());
            text += code;
        } else {
            text += system;
        }
    }
    text += u" :: ";
    text += e.ErrorMessage();
    return text;
}

}  // namespace

XComError::XComError(LONG n, const _com_error& e) { Build(n, e, nullptr); }

XComError::XComError(LONG n, const _com_error& e, const CActivity& a) { Build(n, e, &a); }

XComError::~XComError() = default;

void XComError::Build(LONG n, const _com_error& e, const CActivity* a) {
    CBstr text = ComText(n, e);
    SetRootErrorNumber(n);
    SetRootErrorDescription(text);
    description_ = u"<Error class = \"XComError\">\r\n";
    doAppendEscaped(text, &description_);
    if (a != nullptr) doAppendActivities(*a, &description_);
    description_ += u"</Error>\r\n";
    doExceptionTracing();
}

}  // namespace Brenmoor::CoreLibrary
