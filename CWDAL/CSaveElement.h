// CSaveElement: one object of a save tree, built from an object element of the posted
// document. Its das:state decides what it does to its own row (insert, update, delete or
// nothing); its child elements, each a relationship of its object, become child save
// elements: objects related "up" (the parent refers to them by their key), objects and
// collections related "down" (they refer to the parent by its key), deleted objects, and
// children through which no key flows.
//
// Save writes in a fixed order that lets key values flow from the objects that own them
// to the objects that need them: the children through which no key flows; the up
// objects, whose keys are then copied into this element (never replacing a value with an
// empty one); the deletes of the down collections; this element's own row, whose stored
// key values are merged in; the deleted child objects; the keys handed down; the down
// objects and the inserts and updates of the down collections. A down collection none
// of whose members writes its row takes no keys, so it needs none of this element: an
// unchanged element may lack a key that reached its row through an earlier save.
//
// Building refuses, before any row is written: an element without das:state or with a
// bad one (8978, 8976), a child that is no relationship (8978), a second element of a
// relationship that holds one (8978), a relationship whose keyprop is neither "none",
// "up" nor "down" (8979) and a collection whose keyprop is "up" (8979). Below an element
// that is deleted, down objects and collection members that would be inserted are left
// out: a deleted parent gets no new children. Errors name properties, never their
// values, and every element's save frame names the element by its path in the document.
// Rows written before a failure stay written; there is no transaction.
//
// In collection mode (the posted document is a collection of the parent's relationship)
// the root stands for the parent object, whose row is not written; it takes the path's
// keys as pseudo keys (setPredicateValue), under both the child-side and the parent-side
// names of the relationship's key pairs.
//
// Owns its children; points into the document and the schema, and at the save's tables,
// which outlive it. One save on one thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CWDAL/CAbcSaveElement.h"
#include "CWDAL/KeyMap.h"
#include "MetaLibrary/MetaObject.h"
#include "Platform/Xml/Xml.h"
#include "Plinth/CActivity.h"

namespace Brenmoor::Strata {

class CCollectionElement;
class CSaveTables;

class CSaveElement : public CAbcSaveElement {
public:
    // Builds the element and its subtree from node. relationship: the one by which the
    // element was reached (null for a root without one). collection: a root in
    // collection mode. label: the element's path in the document, for error texts.
    CSaveElement(const Platform::XmlNode& node, const MetaLibrary::CMetaObject& object,
                 const MetaLibrary::CMetaRelationship* relationship, bool collection,
                 CSaveTables& tables, std::string label);
    ~CSaveElement() override;
    CSaveElement(const CSaveElement&) = delete;
    CSaveElement& operator=(const CSaveElement&) = delete;

    void Save() override;
    // A non-empty value replaces the one held; a missing one is added, also empty.
    void setValue(const CBstr& name, const CBstr& value) override;
    CBstr getValue(const CBstr& name) override;
    CommitType getCommitType() override { return commit_; }
    void CheckKeyFlow(const std::set<CBstr>& incoming) const override;

    // Whether the element's save would do nothing: its das:state leaves its row alone and
    // it has no child element. No save element need be built for it. An element without
    // das:state or with a bad one is not, so that building it reports the fault.
    static bool LeavesAllAlone(const Platform::XmlNode& node);

    // A pseudo key of a root in collection mode (nothing on other elements); a name
    // already held is 8975.
    void setPredicateValue(const CBstr& name, const CBstr& value);

private:
    void extractProperties(const Platform::XmlNode& node);
    void prepareSaveAsObject(const Platform::XmlNode& node);
    void prepareSaveAsCollection(const Platform::XmlNode& node);
    void AddChildCollection(const Platform::XmlNode& node,
                            const MetaLibrary::CMetaRelationship& relationship, std::string label);
    void AddChildObject(const Platform::XmlNode& node,
                        const MetaLibrary::CMetaRelationship& relationship, std::string label);
    // Leaves out the down objects and collection members that would be inserted.
    void DropInserts();
    void KeysFromUpElements();
    void SaveSelf(CoreLibrary::CActivity& main);
    void PropagateKeys();
    // The relationship of a down child's map name: 8970 when there is none, 8979 for a
    // via form.
    const MetaLibrary::CMetaRelationship& DownRelationship(const CBstr& name) const;
    // The key value of pair `index` for a down flow (8978 when missing).
    [[noreturn]] void MissingKey(const MetaLibrary::CMetaRelationship& relationship, int index,
                                 bool collection) const;
    const CBstr& DownValue(const MetaLibrary::CMetaRelationship& relationship, int index,
                           bool collection) const;
    // The child-side names a down child of the map name `name` receives; when the child
    // takes keys, 8978 for a key value of the flow that will not be there (not in
    // supplied).
    std::set<CBstr> DownKeyNames(const CBstr& name, bool collection, bool takesKeys,
                                 const std::set<CBstr>& supplied) const;
    // Names whose values this element's own save gives back.
    std::set<CBstr> SavedKeyNames() const;
    CBstr ModelName() const;

    CommitType commit_ = commitNone;
    const MetaLibrary::CMetaObject& object_;
    const MetaLibrary::CMetaRelationship* relationship_;
    bool via_ = false;
    bool collection_ = false;
    CValueMap values_;
    CValueMap viaValues_;
    CValueMap returned_;
    std::map<CBstr, std::unique_ptr<CSaveElement>> deleteElements_;
    std::map<CBstr, std::unique_ptr<CSaveElement>> upElements_;
    std::map<CBstr, std::unique_ptr<CSaveElement>> downElements_;
    std::map<CBstr, std::unique_ptr<CCollectionElement>> downCollections_;
    std::vector<std::unique_ptr<CAbcSaveElement>> nonPropagating_;
    CSaveTables& tables_;
    std::string label_;
};

}  // namespace Brenmoor::Strata
