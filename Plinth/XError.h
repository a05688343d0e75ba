// XError: the exception of the family that components throw for their own failures and
// that every layer wraps a caught XAbcBase in.
//
// A new error's description is
//   <Error class = "XError" >CR LF  message line  [activity chain]  </Error>
// (no line end after the closing). Wrapping a caught cause nests the cause's whole
// description and adds the wrapping layer's chain; the root number and description stay
// the cause's unless a non-zero number is given. See XAbcBase.h for ownership.
#pragma once

#include "Plinth/XAbcBase.h"

namespace Brenmoor::CoreLibrary {

class PLINTH_API XError : public XAbcBase {
public:
    // A new root error; the message line is "<message> at line <line> of file <file>"
    // (or only the message when file is null), ended by CR LF; the file as SourceName.h
    // names it.
    XError(LONG n, const WCHAR* message, const char* file = nullptr, int line = 0);
    XError(LONG n, const CBstr& message, const char* file = nullptr, int line = 0);
    XError(LONG n, const WCHAR* message, const char* file, int line, const CActivity& a);
    // Wraps cause with the chain of a; n = 0 keeps the cause's root number.
    XError(const XAbcBase& cause, const CActivity& a, LONG n);
    // A new root error that a caught cause led to: the message line, the cause's whole
    // description nested, then the chain of a. Root number and description are the new
    // error's, so a caller sees the layer's own failure with its cause beneath it.
    XError(LONG n, const WCHAR* message, const XAbcBase& cause, const CActivity& a);
    XError(const XError&) = default;
    XError& operator=(const XError&) = default;
    ~XError() override;

    CBstr GetSingleStringDescription() const override { return description_; }
    const WCHAR* ExceptionClassName() const override { return u"XError"; }

private:
    void Build(LONG n, const CBstr& messageLine, const XAbcBase* cause, const CActivity* a);

    CBstr description_;
};

}  // namespace Brenmoor::CoreLibrary
