// CCollectionElement: one collection of a save tree, built from a collection element of
// the posted document: every child element, whatever its name, is a member object of
// the relationship's child object. Members marked for deletion are kept apart from the
// others and are deleted first, so a member deleted and added again with the same key in
// one save ends stored.
//
// Save() deletes, then inserts and updates; Save(true) only deletes (before the parent's
// row), Save(false) only inserts and updates (after it). setValue hands a key value to
// every member that is inserted or updated. getValue and getCommitType are not
// available (8973).
//
// Owns its members; points into the document and the schema. One save on one thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CWDAL/CAbcSaveElement.h"
#include "MetaLibrary/MetaObject.h"
#include "Platform/Xml/Xml.h"

namespace Brenmoor::Strata {

class CSaveElement;
class CSaveTables;

class CCollectionElement : public CAbcSaveElement {
public:
    // The members are objects of the relationship's child object. 8965 for a null
    // relationship or one that is no collection. label: the collection's path in the
    // document, for error texts.
    CCollectionElement(const Platform::XmlNode& node,
                       const MetaLibrary::CMetaRelationship* relationship, CSaveTables& tables,
                       const std::string& label);
    ~CCollectionElement() override;
    CCollectionElement(const CCollectionElement&) = delete;
    CCollectionElement& operator=(const CCollectionElement&) = delete;

    void Save() override;
    void Save(bool beforeParent);
    void setValue(const CBstr& name, const CBstr& value) override;
    CBstr getValue(const CBstr& name) override;
    CommitType getCommitType() override;
    void CheckKeyFlow(const std::set<CBstr>& incoming) const override;

    // Whether setValue reaches any member: none does when no member writes its row.
    bool TakesKeys() const;
    // Leaves out the members that would be inserted.
    void DropInserts();

private:
    std::vector<std::unique_ptr<CSaveElement>> writes_;
    std::vector<std::unique_ptr<CSaveElement>> deletes_;
};

}  // namespace Brenmoor::Strata
