/*
 * Translates between failed HRESULTs and thrown errors. Inwards, FromCall collects the text, then
 * maps the code to a runtime number where one fits; outwards, Report stores the text for the
 * thread and Result rebuilds an HRESULT. The round trip is not exact: DISP_E_TYPEMISMATCH comes in
 * as 13 and leaves as 0x800A000D.
 */
#include "Platform/Basic/Error.h"

#include <utility>

#include "Platform/Com/Guid.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Platform::Basic {
namespace {

// Used both to recognise runtime results and to build them, so the two directions stay in step.
constexpr DWORD kFacilityControl = 0xA;

bool IsRuntimeResult(HRESULT hr) { return FAILED(hr) && HRESULT_FACILITY(hr) == kFacilityControl; }

// The runtime number a dispatch or creation failure stands for; 0 when none.
LONG RuntimeNumberOf(HRESULT hr) {
    // The reverse of Result: 0x800A01C9 reads as 457 again.
    if (IsRuntimeResult(hr)) return static_cast<LONG>(HRESULT_CODE(hr));
    switch (hr) {
        case DISP_E_TYPEMISMATCH:
            return kTypeMismatch;
        case DISP_E_OVERFLOW:
            return kOverflow;
        case DISP_E_BADINDEX:
            return kSubscriptOutOfRange;
        case DISP_E_UNKNOWNNAME:
        case DISP_E_MEMBERNOTFOUND:
            return kMemberNotFound;
        case DISP_E_BADPARAMCOUNT:
        case DISP_E_PARAMNOTOPTIONAL:
            return kWrongArguments;
        case E_INVALIDARG:
            return kInvalidProcedureCall;
        case E_OUTOFMEMORY:
            return kOutOfMemory;
        case REGDB_E_CLASSNOTREG:
        case CO_E_CLASSSTRING:
            return kCannotCreateObject;
        default:
            return 0;
    }
}

// The length comes from the BSTR itself, so embedded null characters survive; a null BSTR reads as
// empty text.
std::u16string TextOf(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : u""; }

}  // namespace

std::u16string RuntimeErrorText(LONG number) {
    switch (number) {
        case kInvalidProcedureCall:
            return u"Invalid procedure call or argument";
        case kOverflow:
            return u"Overflow";
        case kOutOfMemory:
            return u"Out of memory";
        case kSubscriptOutOfRange:
            return u"Subscript out of range";
        case kDivisionByZero:
            return u"Division by zero";
        case kTypeMismatch:
            return u"Type mismatch";
        case kObjectNotSet:
            return u"Object variable not set";
        case kInvalidUseOfNull:
            return u"Invalid use of Null";
        case kObjectRequired:
            return u"Object required";
        case kCannotCreateObject:
            return u"Cannot create the component object";
        case kMemberNotFound:
            return u"Object doesn't support this property or method";
        case kWrongArguments:
            return u"Wrong number of arguments or invalid property assignment";
        case kNotACollection:
            return u"Object not a collection";
        case kKeyAlreadyExists:
            return u"This key is already associated with an element of this collection";
        default:
            return u"Application-defined or object-defined error";
    }
}

Error::Error(LONG number, std::u16string source, std::u16string description)
    : number_(number), source_(std::move(source)), description_(std::move(description)) {
    // Must come before what_ is filled, or what() would be empty for an error raised by number
    // alone.
    if (description_.empty()) description_ = RuntimeErrorText(number_);
    what_ = WideToUtf8(description_);
}

Error Error::FromCall(HRESULT hr, const EXCEPINFO* info) {
    std::u16string source, description;
    HRESULT code = hr;
    // A DISP_E_EXCEPTION without a record takes the other branch and looks for the thread's error
    // text.
    if (hr == DISP_E_EXCEPTION && info) {
        source = TextOf(info->bstrSource);
        description = TextOf(info->bstrDescription);
        // scode wins over wCode. With neither set, the code stays DISP_E_EXCEPTION and the
        // record's texts are still used.
        if (info->scode) {
            code = info->scode;
        } else if (info->wCode) {
            // wCode is already an error number, so it skips the HRESULT mapping.
            return Error(info->wCode, std::move(source), std::move(description));
        }
    } else {
        TakeErrorText(&source, &description);
    }
    const LONG runtime = RuntimeNumberOf(code);
    // Without this, an unmapped code with no text would get the constructor's general
    // application-defined message.
    if (description.empty() && !runtime) description = ComErrorMessage(code);
    return Error(runtime ? runtime : static_cast<LONG>(code), std::move(source),
                 std::move(description));
}

HRESULT Error::Result() const {
    // A negative number is already a failed HRESULT and passes unchanged.
    if (number_ < 0) return static_cast<HRESULT>(number_);
    return MAKE_HRESULT(1, kFacilityControl, static_cast<DWORD>(number_) & 0xFFFF);
}

HRESULT Error::Report(std::u16string_view defaultSource) const {
    // The default replaces only a missing source and is not stored in the error.
    const std::u16string source = source_.empty() ? std::u16string(defaultSource) : source_;
    SetErrorText(source.c_str(), description_.c_str());
    return Result();
}

void Raise(LONG number, std::u16string source, std::u16string description) {
    throw Error(number, std::move(source), std::move(description));
}

void CheckCall(HRESULT hr, const EXCEPINFO* info) {
    // Success codes other than S_OK also return normally, so a caller that cares about S_FALSE
    // must test for it.
    if (FAILED(hr)) throw Error::FromCall(hr, info);
}

}  // namespace Brenmoor::Platform::Basic
