// XComError: wraps a caught COM error (_com_error) into the exception family.
//
// Its description is
//   <Error class = "XComError">CR LF  COM text  [activity chain]  </Error>CR LF
// where the COM text is "Error( n ) : " (only when n is not 0), then the error
// information's description when the error carries one, else the system's text for the
// HRESULT or "HRESULT_<hex>", then " :: " and the wrapper's error message. See
// XAbcBase.h for ownership.
#pragma once

#include "Platform/Com/Com.h"
#include "Plinth/XAbcBase.h"

namespace Brenmoor::CoreLibrary {

class PLINTH_API XComError : public XAbcBase {
public:
    XComError(LONG n, const _com_error& e);
    XComError(LONG n, const _com_error& e, const CActivity& a);
    XComError(const XComError&) = default;
    XComError& operator=(const XComError&) = default;
    ~XComError() override;

    CBstr GetSingleStringDescription() const override { return description_; }
    const WCHAR* ExceptionClassName() const override { return u"XComError"; }

private:
    void Build(LONG n, const _com_error& e, const CActivity* a);

    CBstr description_;
};

}  // namespace Brenmoor::CoreLibrary
