// CDataSet: the one element of object XML a business object or collection holds, and
// every XML operation the business objects do on it: parsing, typed property access on
// attributes, the das:state bits (4 live, 1 stored, 2 changed), object paths of related
// objects, the lazy load of related objects into the same document, the save through a
// new data access server object and the tidying of the element after a save.
//
// Ownership: the data set holds one handle on its element, which keeps the element's
// document alive; nothing else. Each LoadXML makes a new document; related objects read
// lazily are appended into this element's document, so a parent and the business
// objects made over its sub-elements share one document.
//
// Failures are thrown as exceptions of the X family (numbers 13056-13065, or 512 for a
// failed call on the data access server, carrying its description); the HRESULT results
// are the successes (S_OK, S_FALSE) and the plain failures the operations name. A failed
// parse keeps the previous element; a failed save leaves the states as they were.
//
// Thread-safety: apartment rules: a data set and its document are used by one thread.
#pragma once

#include <optional>
#include <string>

#include "MetaLibrary/MetaProperty.h"
#include "MetaLibrary/MetaRelationship.h"
#include "Platform/Xml/Xml.h"
#include "Plinth/CBstr.h"

namespace Brenmoor::Lattice {

using CoreLibrary::CBstr;
using Platform::XmlNode;

class CDataSet {
public:
    CDataSet() = default;
    virtual ~CDataSet();
    CDataSet(const CDataSet&) = delete;
    CDataSet& operator=(const CDataSet&) = delete;

    // E_INVALIDARG when the schema or object name is empty; otherwise replaces the
    // three names and leaves the element alone.
    HRESULT Init(const WCHAR* schemaName, const WCHAR* objectName, const WCHAR* objectPath);
    // Parses text into a new document and holds its root element (13058 no document
    // class, 13065 the parser's report or no root).
    HRESULT LoadXML(const std::u16string& text);
    // The element's XML, made first when none is held.
    HRESULT GetXML(std::u16string& xml);
    // A new element (object name, state 4) when none is held; 13065 without a name.
    HRESULT EnsureElementExists();

    // The text of the attribute `name` as a value: none when it is absent or holds the
    // null text (MetaLibrary::kNullText, any letter case), both of which mean null.
    static std::optional<std::u16string> ValueOf(const XmlNode& element, const WCHAR* name);
    // The property's attribute converted to the property's type into *value (cleared
    // first); S_FALSE and an empty value without an element, S_FALSE and null when the
    // attribute is absent or null (ValueOf); 13063 when the text does not convert.
    HRESULT GetProperty(const MetaLibrary::CMetaProperty& property, VARIANT* value) const;
    // Writes the canonical text of the value converted to the property's type, or for a
    // null the null text, which a save stores as null (an absent attribute leaves the
    // stored value alone), and marks the element changed. 13060 unnamed property, 13063
    // null, or a value whose text is the null text, into a non-nullable property, or a
    // value that does not convert; the attribute is then unchanged. Error texts never
    // hold values.
    HRESULT SetProperty(const MetaLibrary::CMetaProperty& property, const VARIANT& value);
    // Sets bit 2 of das:state (13056 not an element, 13059 missing or not a number).
    static HRESULT SetDALStateChanged(const XmlNode& element);
    // Marks a stored element (bit 1) and its stored descendants deleted (state AND 3);
    // *wasStored tells whether the element itself was stored. Nodes that are not
    // elements are skipped; nothing is removed. 13058 when das:state is missing.
    static HRESULT SetDALStateDeleted(const XmlNode& element, bool* wasStored);

    // The related business object or collection (VT_DISPATCH in *result), read from the
    // data access server on first access and appended to this element; later accesses
    // wrap the sub-element without reading.
    HRESULT GetRelationship(const MetaLibrary::CMetaRelationship& relationship, VARIANT* result);
    // Puts the element of the given ZORObject (ZORCollection for a collection
    // relationship) in place of the relationship's sub-element; E_FAIL for another value.
    HRESULT SetRelationship(const MetaLibrary::CMetaRelationship& relationship,
                            const VARIANT& value);
    // "[@key='value']" for each parent-side key attribute this element holds.
    CBstr GetRelationshipXPathKeys(const MetaLibrary::CMetaRelationship& relationship) const;
    // The value quoted with apostrophes, & ' " < > written as entities.
    static CBstr EncodeXPath(const WCHAR* value);

    // A new, initialised business collection / object of this module over `existing`
    // (when not null), as VT_DISPATCH in *result.
    HRESULT CreateCollection(const WCHAR* parentObject, const WCHAR* relationship,
                             const WCHAR* childObject, const WCHAR* objectPath,
                             const XmlNode& existing, VARIANT* result) const;
    HRESULT CreateObject(const WCHAR* objectName, const WCHAR* objectPath, const XmlNode& existing,
                         VARIANT* result) const;

    // Writes the element at the object path through a new data access server object,
    // gives back the key XML of the write and normalises the element. For a collection
    // the members the write leaves alone (das:state 5, no related objects below) are not
    // posted: a save of a few changes in a large collection sends only those.
    HRESULT Save(std::u16string& keys, bool collection = false);
    // Removes elements below state 4 from their parents (emptying the reference for
    // `element` itself) and sets every other element's state to 5, depth first.
    static void NormaliseNode(XmlNode& element);
    // Applies a style sheet (a DOM node object, or a text parsed here) to the node.
    static HRESULT Transform(const VARIANT& stylesheet, const XmlNode& node,
                             std::u16string& result);

    const XmlNode& Element() const { return element_; }
    XmlNode& Element() { return element_; }
    void SetElement(XmlNode element) { element_ = std::move(element); }
    const CBstr& SchemaName() const { return schemaName_; }
    const CBstr& ObjectName() const { return objectName_; }
    const CBstr& ObjectPath() const { return objectPath_; }
    void SetObjectPath(const CBstr& path) { objectPath_ = path; }

private:
    XmlNode element_;
    CBstr schemaName_;
    CBstr objectName_;
    CBstr objectPath_;
};

}  // namespace Brenmoor::Lattice
