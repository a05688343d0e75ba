// IZORObject and IZORCollection: the interfaces of the business objects ZORObject and
// ZORCollection (in-process server Lattice), as their clients see them.
//
// A ZORObject holds one object of a data model as an element of object XML; it loads
// and saves it through the data access server and exposes the schema's properties and
// relationships by name to late-bound callers (member ids 1000-1999) and the schema's
// methods from 2000 up. A ZORCollection holds the objects one relationship leads to,
// hands them out as ZORObjects over its own elements and is its own enumerator.
//
// Both interfaces are dual; late-bound callers reach the members below by name or by
// the member ids of the enums. Out strings are new BSTRs the caller frees; out
// interfaces carry one reference for the caller. A failure is 0x80040000 | the error
// number (13056 and 13058-13065; 0x80040200 for a COM error, 0x8000FFFF for a fault) with
// the thread's error information set to the error description XML. A load that the data
// access server refuses is a COM error: its description holds the server's description
// and, after " :: ", the message for the server's number ("IDispatch error #8449" for
// 0x80042301, a table whose file is not there).
//
// Objects are apartment-threaded: used on the thread that created them; a collection
// and the objects it hands out share one document. Header only: a client includes it
// and links nothing of the server.
#pragma once

#include "Platform/Com/ComPtr.h"

// {ED0C474F-E181-11D4-8BE2-0080C8473FB3}
inline constexpr CLSID CLSID_ZORObject = {
    0xED0C474F, 0xE181, 0x11D4, {0x8B, 0xE2, 0x00, 0x80, 0xC8, 0x47, 0x3F, 0xB3}};
// {ED0C474E-E181-11D4-8BE2-0080C8473FB3}
inline constexpr IID IID_IZORObject = {
    0xED0C474E, 0xE181, 0x11D4, {0x8B, 0xE2, 0x00, 0x80, 0xC8, 0x47, 0x3F, 0xB3}};
// {ED0C4751-E181-11D4-8BE2-0080C8473FB3}
inline constexpr CLSID CLSID_ZORCollection = {
    0xED0C4751, 0xE181, 0x11D4, {0x8B, 0xE2, 0x00, 0x80, 0xC8, 0x47, 0x3F, 0xB3}};
// {ED0C4750-E181-11D4-8BE2-0080C8473FB3}
inline constexpr IID IID_IZORCollection = {
    0xED0C4750, 0xE181, 0x11D4, {0x8B, 0xE2, 0x00, 0x80, 0xC8, 0x47, 0x3F, 0xB3}};
// {ED0C4741-E181-11D4-8BE2-0080C8473FB3}: the type library of both interfaces.
inline constexpr GUID LIBID_BRENMOORLATTICELib = {
    0xED0C4741, 0xE181, 0x11D4, {0x8B, 0xE2, 0x00, 0x80, 0xC8, 0x47, 0x3F, 0xB3}};

inline constexpr const WCHAR* kZORObjectProgId = u"Brenmoor.ZORObject";
inline constexpr const WCHAR* kZORCollectionProgId = u"Brenmoor.ZORCollection";

// Member ids of IZORObject.
enum ZORObjectDispId : DISPID {
    DISPID_ZORObject_Value = 0,
    DISPID_ZORObject_xml = 1,
    DISPID_ZORObject_Init = 2,
    DISPID_ZORObject_Load = 3,
    DISPID_ZORObject_Save = 4,
    DISPID_ZORObject_Delete = 5,
    DISPID_ZORObject_Transform = 6,
    DISPID_ZORObject__xmlElement = 7,
    DISPID_ZORObject__FullInit = 8,
    DISPID_ZORObject_Model = 9,
    DISPID_ZORObject__ObjectName = 10,
};

// Member ids of the schema's members on a ZORObject: properties and relationships from
// the first, methods from the second.
inline constexpr DISPID kZORFirstSchemaMember = 1000;
inline constexpr DISPID kZORFirstSchemaMethod = 2000;

// Member ids of IZORCollection.
enum ZORCollectionDispId : DISPID {
    DISPID_ZORCollection__NewEnum = -4,
    DISPID_ZORCollection_Item = 0,
    DISPID_ZORCollection_xml = 1,
    DISPID_ZORCollection_Count = 2,
    DISPID_ZORCollection_Init = 3,
    DISPID_ZORCollection_Load = 4,
    DISPID_ZORCollection_Filter = 5,
    DISPID_ZORCollection_Save = 6,
    DISPID_ZORCollection_Add = 7,
    DISPID_ZORCollection_Remove = 8,
    DISPID_ZORCollection_RemoveAll = 9,
    DISPID_ZORCollection_Transform = 10,
    DISPID_ZORCollection__xmlElement = 11,
    DISPID_ZORCollection__FullInit = 12,
    DISPID_ZORCollection_Delete = 13,
    DISPID_ZORCollection__Filter = 14,
    DISPID_ZORCollection_AddNew = 15,
    DISPID_ZORCollection_LoadEx = 16,
    DISPID_ZORCollection_rawXml = 17,
};

struct IZORObject : IDispatch {
    // A schema property or relationship by name (any letter case): S_FALSE and an empty
    // value while the object holds no element.
    virtual HRESULT get_Value(BSTR name, VARIANT* pVal) = 0;
    virtual HRESULT put_Value(BSTR name, VARIANT newVal) = 0;
    // The object's element as text; put parses a text into a new document.
    virtual HRESULT get_xml(BSTR* pVal) = 0;
    virtual HRESULT put_xml(BSTR newVal) = 0;
    // Binds the object to a model's object; the object path becomes model/object.
    virtual HRESULT Init(BSTR schemaName, BSTR objectName) = 0;
    // Loads by object path (null or empty: by the object's own keys).
    virtual HRESULT Load(BSTR XPath, VARIANT_BOOL isDeepLoad, VARIANT_BOOL* isLoaded) = 0;
    // Writes the element; generated keys come back into it and its state becomes 5.
    virtual HRESULT Save() = 0;
    // Marks the element deleted and, when it was stored, writes the deletion at once.
    virtual HRESULT Delete() = 0;
    virtual HRESULT Transform(VARIANT stylesheet, BSTR* xmlString) = 0;
    // The DOM element (a scriptable node); put shares another object's element.
    virtual HRESULT get__xmlElement(IDispatch** pVal) = 0;
    virtual HRESULT put__xmlElement(IDispatch* newVal) = 0;
    virtual HRESULT _FullInit(BSTR schemaName, BSTR objectName, BSTR XPath) = 0;
    virtual HRESULT get_Model(BSTR* pVal) = 0;
    virtual HRESULT get__ObjectName(BSTR* pVal) = 0;

protected:
    ~IZORObject() = default;
};

struct IZORCollection : IDispatch {
    // The collection itself, for IEnumVARIANT.
    virtual HRESULT get__NewEnum(IUnknown** ppUnk) = 0;
    // By position (a whole number, also as text) or by predicate text.
    virtual HRESULT get_Item(VARIANT index, VARIANT* pVal) = 0;
    virtual HRESULT put_Item(VARIANT index, VARIANT newVal) = 0;
    virtual HRESULT get_xml(BSTR* pVal) = 0;
    virtual HRESULT put_xml(BSTR newVal) = 0;
    virtual HRESULT get_Count(LONG* pVal) = 0;
    // relationship: the parent object's name, "/" and the relationship's name.
    virtual HRESULT Init(BSTR schemaName, BSTR relationship) = 0;
    virtual HRESULT Load(BSTR XPath, VARIANT_BOOL isDeepLoad, VARIANT_BOOL* isLoaded) = 0;
    virtual HRESULT Filter(BSTR filter, VARIANT* pResult) = 0;
    virtual HRESULT Save() = 0;
    virtual HRESULT Add(IZORObject* object) = 0;
    virtual HRESULT Remove(VARIANT index) = 0;
    virtual HRESULT RemoveAll() = 0;
    virtual HRESULT Transform(VARIANT stylesheet, BSTR* xmlString) = 0;
    virtual HRESULT get__xmlElement(IDispatch** pVal) = 0;
    virtual HRESULT put__xmlElement(IDispatch* newVal) = 0;
    virtual HRESULT _FullInit(BSTR schemaName, BSTR parentObjectName, BSTR relationshipName,
                              BSTR childObjectName, BSTR XPath) = 0;
    virtual HRESULT Delete() = 0;
    virtual HRESULT put__Filter(BSTR filter) = 0;
    virtual HRESULT AddNew(IZORObject** object) = 0;
    virtual HRESULT LoadEx(BSTR XPath, BSTR sOrderByStatement, VARIANT_BOOL isDeepLoad,
                           VARIANT_BOOL* isLoaded) = 0;
    virtual HRESULT get_rawXml(BSTR* pVal) = 0;

protected:
    ~IZORCollection() = default;
};

BRENMOOR_INTERFACE(IZORObject, IDispatch, IID_IZORObject);
BRENMOOR_INTERFACE(IZORCollection, IDispatch, IID_IZORCollection);
