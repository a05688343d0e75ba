// CZORCollection: filters, additions, removals, saves and the enumeration (see
// CZORCollection.h).
#include "Platform/Text/Text.h"
#include "Platform/Xml/XmlDispatch.h"
#include "ZORBusinessObjects/CZORCollection.h"
#include "ZORBusinessObjects/CZORObject.h"
#include "ZORBusinessObjects/LatticeSupport.h"

namespace Brenmoor::Lattice {

using CoreLibrary::CActivity;
using Platform::ComPtr;

namespace {

// Changes what a collection holds and what it shows. The items are child nodes of the data set's
// element, while view_ lists the nodes shown at present, either the plain children or a filtered
// selection. Each edit has to keep the two in step. Removal marks a stored item as deleted and
// leaves it in the element until Save writes it, whereas an item that was never stored is dropped
// at once. The collection is also its own enumerator, walking view_ with a single cursor.
constexpr const WCHAR* kLiveState = u"[@das:state >= 4]";

// put__Filter of another collection with a text.
HRESULT SetFilter(IZORCollection* collection, const CBstr& text) {
    OwnedBstr filter(text.c_str());
    return collection->put__Filter(filter.Get());
}

}  // namespace

HRESULT CZORCollection::Sibling(IZORCollection** collection) const {
    // The new collection is given this one's names, path and element, but no filter. Filter and
    // Clone therefore set the filter texts themselves afterwards.
    return New(data_.SchemaName().c_str(), parentName_.c_str(), data_.ObjectName().c_str(),
               childName_.c_str(), data_.ObjectPath().c_str(), data_.Element(), collection);
}

// Keeps two filter parts side by side. The live-state text, compared without regard to ASCII case,
// goes to statePart_, and other text goes through doPredicates into predicatePart_. Setting the
// live state and then a predicate on an attribute leaves both in force.
HRESULT CZORCollection::put__Filter(BSTR filter) {
    return Boundary("CZORCollection::put__Filter()", [&](CActivity&) -> HRESULT {
        filtered_ = true;
        const std::u16string text = TextOf(filter);
        if (Platform::CompareNoCaseAscii(text, kLiveState) == 0)
            statePart_ = text.c_str();
        else
            predicatePart_ = doPredicates(CBstr(text.c_str()));
        // Without an element there is nothing to select from yet, so the filter is only
        // remembered.
        return data_.Element() ? ViewFilter() : S_OK;
    });
}

HRESULT CZORCollection::Filter(BSTR filter, VARIANT* pResult) {
    return Boundary("CZORCollection::Filter()", [&](CActivity&) -> HRESULT {
        if (pResult == nullptr) return E_POINTER;
        VariantClear(pResult);
        // The element must exist before Sibling passes it on, so that both collections work over
        // the same one.
        data_.EnsureElementExists();
        ComPtr<IZORCollection> filtered;
        HRESULT hr = Sibling(filtered.ReleaseAndGetAddressOf());
        // The state part goes first, so a result taken from a collection limited to live items is
        // limited in the same way. The caller's text is added by a second put, because put__Filter
        // takes one part per call.
        if (SUCCEEDED(hr) && statePart_.Length() > 0) hr = SetFilter(filtered.Get(), statePart_);
        if (SUCCEEDED(hr)) hr = filtered->put__Filter(filter);
        if (FAILED(hr)) return hr;
        pResult->vt = VT_DISPATCH;
        pResult->pdispVal = filtered.Detach();
        return S_OK;
    });
}

HRESULT CZORCollection::Add(IZORObject* object) {
    return Boundary("CZORCollection::Add()", [&](CActivity&) -> HRESULT {
        data_.EnsureElementExists();
        if (object == nullptr) return E_INVALIDARG;
        ComPtr<IDispatch> element;
        XmlNode node;
        HRESULT hr = object->get__xmlElement(element.ReleaseAndGetAddressOf());
        if (SUCCEEDED(hr)) hr = Platform::XmlNodeFromDispatch(element.Get(), node);
        if (FAILED(hr)) return hr;
        // This has to be asked before appendChild, after which the node is a child in every case.
        const bool wasChild = node.parentNode() == data_.Element();
        // The object's own node is appended, not a copy, so later changes through the object show
        // up in the collection. Appending a node that is already a child moves it to the end.
        hr = data_.Element().appendChild(node);
        // Only a view of plain children follows the append; a filtered selection stays as it was.
        // Forget removes the old place of a moved node: with A, B, C in view, adding A again gives
        // B, C, A, where a bare push_back would list A twice.
        if (SUCCEEDED(hr) && hasView_ && viewIsChildren_) {
            if (wasChild) Forget(node);
            view_.push_back(node);
        }
        return hr;
    });
}

HRESULT CZORCollection::AddNew(IZORObject** object) {
    return Boundary("CZORCollection::AddNew", [&](CActivity&) -> HRESULT {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        ComPtr<IZORObject> created;
        HRESULT hr = CZORObject::New(data_.SchemaName().c_str(), childName_.c_str(), u"", XmlNode(),
                                     created.ReleaseAndGetAddressOf());
        if (FAILED(hr)) return hr;
        // The object is handed out only once it is in the collection. If Add fails, the ComPtr
        // releases it and the caller keeps the null set above.
        hr = Add(created.Get());
        if (FAILED(hr)) return hr;
        *object = created.Detach();
        return S_OK;
    });
}

HRESULT CZORCollection::Remove(VARIANT index) {
    return Boundary("CZORCollection::Remove()", [&](CActivity&) -> HRESULT {
        if (!data_.Element()) return S_FALSE;
        XmlNode node;
        LONG position = -1;
        HRESULT hr = Find(index, true, true, node, &position);
        if (FAILED(hr)) return hr;
        if (!node) return S_FALSE;
        bool stored = false;
        hr = CDataSet::SetDALStateDeleted(node, &stored);
        if (FAILED(hr)) return hr;
        // An item the store does not know needs no delete written, so it leaves the element and
        // the view now. A stored one stays in the element with its mark, because Save builds its
        // XML from there.
        if (!stored) {
            hr = data_.Element().removeChild(node);
            Forget(node);
            return hr;
        }
        // Once the view is a selection of live items, the item marked deleted simply
        // leaves it: the same selection run again would give the view without it.
        if (filtered_ && hasView_ && !viewIsChildren_ && statePart_.Length() > 0) {
            Forget(node);
            return S_OK;
        }
        // In the remaining cases the live filter is put in force, which selects the view again and
        // leaves out the marked item. The filter then stays set on this collection.
        OwnedBstr live(kLiveState);
        return put__Filter(live.Get());
    });
}

HRESULT CZORCollection::RemoveAll() {
    return Boundary("CZORCollection::RemoveAll()", [&](CActivity&) -> HRESULT {
        if (!data_.Element()) return S_OK;
        // The loop works on its own copy of the list, since Forget changes view_ while it runs.
        std::deque<XmlNode> nodes = View();
        bool marked = false;
        for (auto node = nodes.rbegin(); node != nodes.rend(); ++node) {
            bool stored = false;
            CDataSet::SetDALStateDeleted(*node, &stored);
            if (stored) {
                marked = true;
            } else {
                data_.Element().removeChild(*node);
                Forget(*node);
            }
        }
        // Unstored items have already left the view one by one. Only marked items need the live
        // filter, and it runs once for all of them.
        if (!marked) return S_OK;
        OwnedBstr live(kLiveState);
        return put__Filter(live.Get());
    });
}

HRESULT CZORCollection::Save() {
    return Boundary("CZORCollection::Save()", [&](CActivity&) -> HRESULT {
        std::u16string keys;
        // The second argument makes the data set post only members that have something to write.
        // The returned keys are not used by a collection.
        const HRESULT hr = data_.Save(keys, true);
        // The save removed the deleted items from the root: the view follows.
        if (filtered_ && hasView_ && !viewIsChildren_)
            ViewFilter();
        else
            ViewChildren();
        return hr;
    });
}

HRESULT CZORCollection::Delete() {
    return Boundary("CZORCollection::Delete()", [&](CActivity&) {
        // RemoveAll only marks stored items, so the save is what carries the deletion to the
        // store. A failed RemoveAll stops before anything is written.
        HRESULT hr = RemoveAll();
        return FAILED(hr) ? hr : Save();
    });
}

HRESULT CZORCollection::Transform(VARIANT stylesheet, BSTR* xmlString) {
    return Boundary("CZORCollection::Transform()", [&](CActivity&) {
        data_.EnsureElementExists();
        // The element still holds items that the filter hides. A filtered collection is therefore
        // transformed from a clone, and an unfiltered one straight from its element.
        const XmlNode node = filtered_ && hasView_ ? CloneCollection() : data_.Element();
        std::u16string text;
        const HRESULT hr = CDataSet::Transform(stylesheet, node, text);
        return FAILED(hr) ? hr : ReturnText(text, xmlString);
    });
}

HRESULT CZORCollection::get__xmlElement(IDispatch** pVal) {
    return Boundary("CZORCollection::get__xmlElement", [&](CActivity&) -> HRESULT {
        if (pVal == nullptr) return E_POINTER;
        data_.EnsureElementExists();
        const HRESULT hr = Platform::XmlNodeToDispatch(data_.Element(), pVal);
        return FAILED(hr) ? hr : S_OK;
    });
}

HRESULT CZORCollection::put__xmlElement(IDispatch* newVal) {
    return Boundary("CZORCollection::put__xmlElement", [&](CActivity&) {
        XmlNode element;
        if (newVal != nullptr) Platform::XmlNodeFromDispatch(newVal, element);
        // A null pointer or a node of another kind, such as text, ends as an empty node. It still
        // replaces the current element and the view before E_FAIL goes back, so the old content is
        // not kept on that path.
        if (element.nodeType() != NODE_ELEMENT) element = XmlNode();
        data_.SetElement(element);
        ViewChildren();
        return element ? S_OK : E_FAIL;
    });
}

HRESULT CZORCollection::get__NewEnum(IUnknown** ppUnk) {
    return Boundary("CZORCollection::get__NewEnum()", [&](CActivity&) -> HRESULT {
        if (ppUnk == nullptr) return E_POINTER;
        // An existing view is kept, filter included, and is only rewound. Since the collection
        // itself is the enumerator, a new enumeration restarts one already running on it; Clone
        // gives a separate one.
        if (hasView_) {
            cursor_ = 0;
        } else {
            data_.EnsureElementExists();
            ViewChildren();
        }
        *ppUnk = static_cast<IZORCollection*>(this);
        // The returned pointer is this object, and the caller will release it.
        AddRef();
        return S_OK;
    });
}

HRESULT CZORCollection::Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) {
    return Boundary("CZORCollection::Next()", [&](CActivity&) -> HRESULT {
        if (pCeltFetched != nullptr) *pCeltFetched = 0;
        // Items are handed out one per call, so any other count is refused.
        if (celt != 1 || rgVar == nullptr) return E_INVALIDARG;
        if (!hasView_ || cursor_ >= view_.size()) return S_FALSE;
        // The cursor moves before the item is wrapped, so a failed item is passed over by the next
        // call. With two items in view, two calls return them and the third gives S_FALSE.
        const HRESULT hr = Wrap(view_[cursor_++], rgVar);
        if (SUCCEEDED(hr) && pCeltFetched != nullptr) *pCeltFetched = 1;
        return hr;
    });
}

HRESULT CZORCollection::Skip(ULONG celt) {
    if (!hasView_ || celt == 0) return S_FALSE;
    const size_t left = view_.size() - cursor_;
    // The step is capped at the items left. With 5 in view and the cursor at 3, skipping 4 moves
    // it to 5 and returns S_FALSE; skipping 2 also ends at 5 but returns S_OK.
    cursor_ += std::min<size_t>(celt, left);
    return celt <= left ? S_OK : S_FALSE;
}

HRESULT CZORCollection::Reset() {
    if (!hasView_) return S_FALSE;
    cursor_ = 0;
    return S_OK;
}

HRESULT CZORCollection::Clone(IEnumVARIANT** ppEnum) {
    return Boundary("CZORCollection::Clone", [&](CActivity&) -> HRESULT {
        if (ppEnum == nullptr) return E_POINTER;
        *ppEnum = nullptr;
        ComPtr<IZORCollection> clone;
        HRESULT hr = Sibling(clone.ReleaseAndGetAddressOf());
        if (SUCCEEDED(hr) && statePart_.Length() > 0) hr = SetFilter(clone.Get(), statePart_);
        // The stored predicate passes through doPredicates a second time here, so that function
        // has to accept its own output.
        if (SUCCEEDED(hr) && predicatePart_.Length() > 0)
            hr = SetFilter(clone.Get(), predicatePart_);
        if (FAILED(hr)) return hr;
        // QueryInterface takes the caller's reference; the one held by the ComPtr is released on
        // return.
        return clone->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(ppEnum));
    });
}

}  // namespace Brenmoor::Lattice
