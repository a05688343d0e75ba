// CStrata: the class Strata, the data access server's outside (IStrata, IStrata.h).
//
// Each method runs inside the error boundary of its own activity ("CStrata::Select()"
// and so on): the module must have started (CExeModule), then the method hands its work
// to the reads (CObjectComposer, through the query-result cache when the object's
// caching is on, with keys of its own for the collection form and the single-object
// form), the sort (CXMLSort), the object decomposer or the flat collection write.
// Select and SelectEx refuse a path that does not end at a relationship (8960): their
// root element is named after it.
//
// An object holds nothing but its reference count; every call builds and drops its own
// path processor, writer and cache connection. Apartment-threaded: one call at a time.
#pragma once

#include "CWDAL/IStrata.h"
#include "Platform/Com/Dispatch.h"

namespace Brenmoor::Strata {

class CStrata final : public Platform::DispatchObject<CStrata, IStrata, ISupportErrorInfo> {
public:
    static const Platform::DispatchTable<CStrata>& Table();

    HRESULT Select(BSTR bsRoot, BSTR bsQuery, VARIANT_BOOL bLoadAll, BSTR* pResult) override;
    HRESULT SelectObject(BSTR bsObjProps, VARIANT_BOOL bLoadAll, BSTR* pResult) override;
    HRESULT Write(BSTR bsData, BSTR bsPath, BSTR* pbsPrimaryKey) override;
    HRESULT FlushCache() override;
    HRESULT WriteCollection(BSTR bsData, BSTR bsPath, BSTR* pbsPrimaryKey) override;
    HRESULT SelectEx(BSTR bsQuery, BSTR sOrderBy, VARIANT_BOOL bLoadAll, BSTR* psXml) override;

    // Every interface reports its errors through the thread's error information.
    HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

private:
    HRESULT CallSelect(Platform::DispatchCall& call);
    HRESULT CallSelectObject(Platform::DispatchCall& call);
    HRESULT CallWrite(Platform::DispatchCall& call);
    HRESULT CallFlushCache(Platform::DispatchCall& call);
    HRESULT CallWriteCollection(Platform::DispatchCall& call);
    HRESULT CallSelectEx(Platform::DispatchCall& call);
};

}  // namespace Brenmoor::Strata
