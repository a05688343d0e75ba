// CZORObject: the class ZORObject (IZORObject.h): one object of a data model held as an
// element of object XML in a CDataSet, loaded and saved through a new data access server
// object per call, with the schema's properties and relationships as late-bound members
// (member ids 1000-1999) and the schema's methods from 2000 up.
//
// Late binding: GetIDsOfNames asks the member table (the type library) first, then the
// schema object; Invoke sends member ids below 1000 to the member table and the rest to
// the schema. Every failure of Invoke is reported and returned as DISP_E_EXCEPTION with
// the caller's exception record filled (source "ZORObject", the error description XML,
// 0x80040000 | the error number). Every other member follows the method boundary rule.
//
// Ownership: the object owns its data set (which holds its element) and points at its
// schema object, which the module's schema owns for the life of the process.
// Apartment-threaded: used on the thread that created it; nothing is locked.
#pragma once

#include "MetaLibrary/MetaObject.h"
#include "Platform/Com/Dispatch.h"
#include "ZORBusinessObjects/CDataSet.h"
#include "ZORBusinessObjects/IZORObject.h"

namespace Brenmoor::Lattice {

class CZORObject final
    : public Platform::DispatchObject<CZORObject, IZORObject, ISupportErrorInfo> {
public:
    static const Platform::DispatchTable<CZORObject>& Table();
    // A new object of this module initialised with _FullInit and, when `element` is not
    // null, holding that element (shared with its document); one reference in *object.
    static HRESULT New(const WCHAR* schemaName, const WCHAR* objectName, const WCHAR* objectPath,
                       const XmlNode& element, IZORObject** object);

    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                          DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override;

    HRESULT get_Value(BSTR name, VARIANT* pVal) override;
    HRESULT put_Value(BSTR name, VARIANT newVal) override;
    HRESULT get_xml(BSTR* pVal) override;
    HRESULT put_xml(BSTR newVal) override;
    HRESULT Init(BSTR schemaName, BSTR objectName) override;
    HRESULT Load(BSTR XPath, VARIANT_BOOL isDeepLoad, VARIANT_BOOL* isLoaded) override;
    HRESULT Save() override;
    HRESULT Delete() override;
    HRESULT Transform(VARIANT stylesheet, BSTR* xmlString) override;
    HRESULT get__xmlElement(IDispatch** pVal) override;
    HRESULT put__xmlElement(IDispatch* newVal) override;
    HRESULT _FullInit(BSTR schemaName, BSTR objectName, BSTR XPath) override;
    HRESULT get_Model(BSTR* pVal) override;
    HRESULT get__ObjectName(BSTR* pVal) override;

    // Only IZORObject reports its errors through the thread's error information.
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    // Member table handlers.
    HRESULT CallValue(Platform::DispatchCall& call);
    HRESULT CallXml(Platform::DispatchCall& call);
    HRESULT CallInit(Platform::DispatchCall& call);
    HRESULT CallLoad(Platform::DispatchCall& call);
    HRESULT CallSave(Platform::DispatchCall& call);
    HRESULT CallDelete(Platform::DispatchCall& call);
    HRESULT CallTransform(Platform::DispatchCall& call);
    HRESULT CallXmlElement(Platform::DispatchCall& call);
    HRESULT CallFullInit(Platform::DispatchCall& call);
    HRESULT CallModel(Platform::DispatchCall& call);
    HRESULT CallObjectName(Platform::DispatchCall& call);

    // A schema property or relationship (member ids 1000-1999).
    HRESULT InvokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result);
    // A schema method (member ids from 2000).
    HRESULT InvokeMethod(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);
    // Steps 1 and 2 of Init: the model's object (13060 when either is missing).
    void BindSchemaObject(const WCHAR* schemaName, const WCHAR* objectName);
    // The object's own key predicates, from its element and its default select.
    CBstr GetObjectKeys() const;
    // The object path for a save: model/object and the object's keys when none is set.
    void EnsureSavePath();
    // Writes the attributes of the key XML of a save into the object.
    void MergeSaveKeys(const std::u16string& keys);

    CDataSet data_;
    MetaLibrary::CMetaObject* object_ = nullptr;
};

}  // namespace Brenmoor::Lattice
