// IStrata: the interface of the data access server's class Strata, as its clients see it.
//
// The class ("Brenmoor.Strata", an in-process server in the library Strata) answers
// object queries with object XML and writes object graphs back; each call stands alone
// (an object keeps nothing between calls). Every string result is a new BSTR that the
// caller frees; a null result pointer is E_POINTER. A failure is 0x80040000 | the root
// error number (0x80040200 for a COM error, 0x8000FFFF for anything else) with the
// thread's error information set to the error description XML; the out string is then
// null. The interface is dual: its IDispatch answers the same six members by name or
// member id. Header only: a client includes it and links nothing of the server.
#pragma once

#include "Platform/Com/ComPtr.h"

// {401BD8D4-F174-11D4-B1A7-0050BAF17FEF}
inline constexpr CLSID CLSID_Strata = {
    0x401BD8D4, 0xF174, 0x11D4, {0xB1, 0xA7, 0x00, 0x50, 0xBA, 0xF1, 0x7F, 0xEF}};
// {401BD8D3-F174-11D4-B1A7-0050BAF17FEF}
inline constexpr IID IID_IStrata = {
    0x401BD8D3, 0xF174, 0x11D4, {0xB1, 0xA7, 0x00, 0x50, 0xBA, 0xF1, 0x7F, 0xEF}};
// {F4B0E4D1-5D5C-11D4-BE40-0060086E46D5}: the type library the interface belongs to.
inline constexpr GUID LIBID_BRENMOORSTRATALib = {
    0xF4B0E4D1, 0x5D5C, 0x11D4, {0xBE, 0x40, 0x00, 0x60, 0x08, 0x6E, 0x46, 0xD5}};

inline constexpr const WCHAR* kStrataProgId = u"Brenmoor.Strata";

enum StrataDispId : DISPID {
    DISPID_Strata_Select = 0x60020000,
    DISPID_Strata_SelectObject = 0x60020001,
    DISPID_Strata_Write = 0x60020002,
    DISPID_Strata_FlushCache = 0x60020003,
    DISPID_Strata_WriteCollection = 1,
    DISPID_Strata_SelectEx = 2,
};

struct IStrata : IDispatch {
    // A root element named after the path's last relationship holding the objects the
    // path selects (bLoadAll VARIANT_TRUE, and only that value: with related objects).
    // bsRoot is not read.
    virtual HRESULT Select(BSTR bsRoot, BSTR bsQuery, VARIANT_BOOL bLoadAll, BSTR* pResult) = 0;
    // The object elements of the path's object, without a root element.
    virtual HRESULT SelectObject(BSTR bsObjProps, VARIANT_BOOL bLoadAll, BSTR* pResult) = 0;
    // Saves the object graph bsData at bsPath; the key XML of the saved object.
    virtual HRESULT Write(BSTR bsData, BSTR bsPath, BSTR* pbsPrimaryKey) = 0;
    // Empties the query-result cache (every process's results).
    virtual HRESULT FlushCache() = 0;
    // Stores the flat collection bsData at the collection path bsPath.
    virtual HRESULT WriteCollection(BSTR bsData, BSTR bsPath, BSTR* pbsPrimaryKey) = 0;
    // As Select, sorted by sOrderBy ("Name [ASC|DESC], ...") and cut by the path's
    // position() conditions, which count in the sorted order.
    virtual HRESULT SelectEx(BSTR bsQuery, BSTR sOrderBy, VARIANT_BOOL bLoadAll, BSTR* psXml) = 0;

protected:
    ~IStrata() = default;
};

BRENMOOR_INTERFACE(IStrata, IDispatch, IID_IStrata);
