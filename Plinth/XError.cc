/*
 * Builds the family's general exception in two ways: Build makes a new root error, optionally over
 * a nested cause, while the wrapping constructor keeps the cause's root description and adds only
 * a layer around it. Both trace the exception once its XML is complete.
 */
#include "Plinth/XError.h"

#include "Plinth/SourceName.h"

namespace Brenmoor::CoreLibrary {

namespace {

const WCHAR kOpening[] = u"<Error class = \"XError\" >\r\n";
const WCHAR kClosing[] = u"</Error>";

CBstr MessageLine(const WCHAR* message, const char* file, int line) {
    CBstr text;
    if (file == nullptr)
        text.Format(u"%s\r\n", message);
    else
        text.Format(u"%s at line %d of file %hs\r\n", message, line, SourceName(file));
    return text;
}

}  // namespace

XError::XError(LONG n, const WCHAR* message, const char* file, int line) {
    Build(n, MessageLine(message, file, line), nullptr, nullptr);
}

XError::XError(LONG n, const CBstr& message, const char* file, int line) {
    Build(n, MessageLine(message.c_str(), file, line), nullptr, nullptr);
}

XError::XError(LONG n, const WCHAR* message, const char* file, int line, const CActivity& a) {
    Build(n, MessageLine(message, file, line), nullptr, &a);
}

XError::XError(const XAbcBase& cause, const CActivity& a, LONG n) {
    // 0 means keep, so a wrapper cannot set the root number to 0 over a cause whose number is not
    // 0.
    SetRootErrorNumber(n != 0 ? n : cause.GetRootErrorNumber());
    SetRootErrorDescription(cause.GetRootErrorDescription());
    description_ = kOpening;
    // Appended without escaping, since it is already XML; escaping it would turn the nested
    // element into text.
    description_ += cause.GetSingleStringDescription();
    doAppendActivities(a, &description_);
    description_ += kClosing;
    doExceptionTracing();
}

XError::XError(LONG n, const WCHAR* message, const XAbcBase& cause, const CActivity& a) {
    Build(n, MessageLine(message, nullptr, 0), &cause, &a);
}

XError::~XError() = default;

void XError::Build(LONG n, const CBstr& messageLine, const XAbcBase* cause, const CActivity* a) {
    SetRootErrorNumber(n);
    SetRootErrorDescription(messageLine);
    description_ = kOpening;
    doAppendEscaped(messageLine, &description_);
    if (cause != nullptr) description_ += cause->GetSingleStringDescription();
    if (a != nullptr) doAppendActivities(*a, &description_);
    description_ += kClosing;
    doExceptionTracing();
}

}  // namespace Brenmoor::CoreLibrary
