// CZORCollection: the class ZORCollection (IZORObject.h): the objects one relationship of
// a parent object leads to, held as the child elements of one root element of object XML
// in a CDataSet, loaded in one query and saved in one write through a new data access
// server object per call. Items are handed out as ZORObjects that wrap the child elements
// in place (a new wrapper per call), so changes made through them are the collection's.
//
// The view: the nodes that Count, Item by position, the enumeration and the filtered XML
// see: the root's child nodes, or the nodes of the last filter (the predicate part, with
// property names respelt to the schema's spelling, then the state part
// "[@das:state >= 4]" once a stored item was removed). It is kept as a sequence of node
// handles with O(1) access by position and at both ends, and is brought up to date by
// this class's own changes, so Count/Item(i) loops and removals one by one stay linear.
// The view is also the one enumeration cursor: nested enumerations over one collection
// share their position.
//
// Every member follows the method boundary rule (0x80040000 | the error number, the
// thread's error information set). Ownership: the collection owns its data set (which
// holds the root and so the document). Apartment-threaded; nothing is locked.
#pragma once

#include <deque>

#include "Platform/Com/Dispatch.h"
#include "ZORBusinessObjects/CDataSet.h"
#include "ZORBusinessObjects/IZORObject.h"

namespace Brenmoor::Lattice {

class CZORCollection final : public Platform::DispatchObject<CZORCollection, IZORCollection,
                                                             IEnumVARIANT, ISupportErrorInfo> {
public:
    static const Platform::DispatchTable<CZORCollection>& Table();
    // A new collection of this module initialised with _FullInit and, when `root` is not
    // null, holding that root (shared with its document); one reference in *collection.
    static HRESULT New(const WCHAR* schemaName, const WCHAR* parentObject,
                       const WCHAR* relationship, const WCHAR* childObject, const WCHAR* objectPath,
                       const XmlNode& root, IZORCollection** collection);

    HRESULT get__NewEnum(IUnknown** ppUnk) override;
    HRESULT get_Item(VARIANT index, VARIANT* pVal) override;
    HRESULT put_Item(VARIANT index, VARIANT newVal) override;
    HRESULT get_xml(BSTR* pVal) override;
    HRESULT put_xml(BSTR newVal) override;
    HRESULT get_Count(LONG* pVal) override;
    HRESULT Init(BSTR schemaName, BSTR relationship) override;
    HRESULT Load(BSTR XPath, VARIANT_BOOL isDeepLoad, VARIANT_BOOL* isLoaded) override;
    HRESULT Filter(BSTR filter, VARIANT* pResult) override;
    HRESULT Save() override;
    HRESULT Add(IZORObject* object) override;
    HRESULT Remove(VARIANT index) override;
    HRESULT RemoveAll() override;
    HRESULT Transform(VARIANT stylesheet, BSTR* xmlString) override;
    HRESULT get__xmlElement(IDispatch** pVal) override;
    HRESULT put__xmlElement(IDispatch* newVal) override;
    HRESULT _FullInit(BSTR schemaName, BSTR parentObjectName, BSTR relationshipName,
                      BSTR childObjectName, BSTR XPath) override;
    HRESULT Delete() override;
    HRESULT put__Filter(BSTR filter) override;
    HRESULT AddNew(IZORObject** object) override;
    HRESULT LoadEx(BSTR XPath, BSTR sOrderByStatement, VARIANT_BOOL isDeepLoad,
                   VARIANT_BOOL* isLoaded) override;
    HRESULT get_rawXml(BSTR* pVal) override;

    // IEnumVARIANT: one item per Next; the cursor is the view's.
    HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override;
    HRESULT Skip(ULONG celt) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumVARIANT** ppEnum) override;

    // Only IZORCollection reports its errors through the thread's error information.
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    // Member table handlers.
    HRESULT CallNewEnum(Platform::DispatchCall& call);
    HRESULT CallItem(Platform::DispatchCall& call);
    HRESULT CallXml(Platform::DispatchCall& call);
    HRESULT CallCount(Platform::DispatchCall& call);
    HRESULT CallInit(Platform::DispatchCall& call);
    HRESULT CallLoad(Platform::DispatchCall& call);
    HRESULT CallFilter(Platform::DispatchCall& call);
    HRESULT CallSave(Platform::DispatchCall& call);
    HRESULT CallAdd(Platform::DispatchCall& call);
    HRESULT CallRemove(Platform::DispatchCall& call);
    HRESULT CallRemoveAll(Platform::DispatchCall& call);
    HRESULT CallTransform(Platform::DispatchCall& call);
    HRESULT CallXmlElement(Platform::DispatchCall& call);
    HRESULT CallFullInit(Platform::DispatchCall& call);
    HRESULT CallDelete(Platform::DispatchCall& call);
    HRESULT CallSetFilter(Platform::DispatchCall& call);
    HRESULT CallAddNew(Platform::DispatchCall& call);
    HRESULT CallLoadEx(Platform::DispatchCall& call);
    HRESULT CallRawXml(Platform::DispatchCall& call);

    // The name of the object the relationship leads to (13058 when any step is missing).
    static CBstr GetChildObjectName(const WCHAR* schemaName, const WCHAR* parentObject,
                                    const WCHAR* relationship);
    // The predicate text with property names of the child object respelt as the schema
    // spells them.
    CBstr doPredicates(const CBstr& text) const;
    // A copy of the root holding deep copies of the view's nodes (not in the tree).
    XmlNode CloneCollection();
    // The shared part of Load and LoadEx: the object path, then the read.
    template <typename Read>
    HRESULT LoadWith(BSTR XPath, VARIANT_BOOL* isLoaded, Read read);

    // The view as the root's child nodes (empty without a root).
    void ViewChildren();
    // The view as the root's selection by the filter texts; the selection's result.
    HRESULT ViewFilter();
    // The view when it exists, else the root's child nodes.
    std::deque<XmlNode>& View();
    // Drops `node` from the view (it was removed from the root or marked deleted).
    void Forget(const XmlNode& node);
    // The node an index names: a position in the view, a predicate on the root (respelt
    // when `respell`), or a ZORObject's element when `objects`; E_INVALIDARG otherwise.
    // *position: the position asked for, kNoPosition for an index that is no position.
    HRESULT Find(const VARIANT& index, bool respell, bool objects, XmlNode& node, LONG* position);
    // A ZORObject over the node, as VT_DISPATCH.
    HRESULT Wrap(const XmlNode& node, VARIANT* item) const;
    // A new collection over the same root with this one's names and path.
    HRESULT Sibling(IZORCollection** collection) const;

    std::deque<XmlNode> view_;
    bool hasView_ = false;
    bool viewIsChildren_ = false;
    size_t cursor_ = 0;
    CBstr parentName_;
    CBstr childName_;
    CBstr predicatePart_;
    CBstr statePart_;
    CDataSet data_;
    bool filtered_ = false;
};

}  // namespace Brenmoor::Lattice
