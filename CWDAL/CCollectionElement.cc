/*
 * Sorts the element children of a posted collection into a delete list and a write list while it
 * is constructed, and runs every later step over these two lists. Key values flow only to members
 * of the write list that insert or update, and the key check follows the same rule. The caller can
 * save everything at once or split the work around the parent's row; in the split form, keys taken
 * from the parent must be handed down before the write half runs.
 */
#include "CWDAL/CCollectionElement.h"

#include <algorithm>

#include "CWDAL/CSaveElement.h"
#include "Platform/Text/Text.h"
#include "Plinth/cwtry"

namespace Brenmoor::Strata {

using CoreLibrary::CActivity;
using CoreLibrary::XError;

namespace {

// Only a member that writes its row takes the key values handed down.
bool MemberTakesKeys(CSaveElement& member) {
    // A member with another commit type can still sit in the write list and is saved with it; it
    // just gets no keys.
    const CommitType commit = member.getCommitType();
    return commit == commitInsert || commit == commitUpdate;
}

}  // namespace

CCollectionElement::CCollectionElement(const Platform::XmlNode& node,
                                       const MetaLibrary::CMetaRelationship* relationship,
                                       CSaveTables& tables, const std::string& label) {
    CActivity activity("CCollectionElement::CCollectionElement");
    CActivity main("main", &activity);
    try {
        main.SetAction("Start");
        // The null test comes first because the next check and the loop dereference the pointer.
        if (relationship == nullptr) throw XError(8965, u"NULL Relationship pointer");
        if (!relationship->isCollection()) throw XError(8965, u"Relationship is not a collection");
        main.SetAction("Extract sub objects");
        Platform::XmlNodeList children = node.childNodes();
        int position = 0;
        for (LONG i = 0; children && i < children.length(); ++i) {
            const Platform::XmlNode child = children.item(i);
            if (child.nodeType() != NODE_ELEMENT) continue;
            // Counted before the skip below, so labels keep the document's numbering: if the first
            // of three elements is left alone, the next is still labelled [2].
            ++position;
            if (CSaveElement::LeavesAllAlone(child)) continue;
            const std::string name = label + "/" + Platform::WideToNarrow(child.baseName()) + "[" +
                                     std::to_string(position) + "]";
            auto member = std::make_unique<CSaveElement>(child, *relationship->getChildObject(),
                                                         relationship, false, tables, name);
            (member->getCommitType() == commitDelete ? deletes_ : writes_)
                .push_back(std::move(member));
        }
    }
    CW_CATCH_INNER(main)
}

CCollectionElement::~CCollectionElement() = default;

void CCollectionElement::Save() {
    CActivity activity("CCollectionElement::Save");
    CActivity main("main", &activity);
    try {
        // Deletes first: a member deleted and added again with the same key stays stored.
        main.SetAction("Save delete elements");
        for (auto& member : deletes_) member->Save();
        main.SetAction("Save elements");
        for (auto& member : writes_) member->Save();
    }
    CW_CATCH_INNER(main)
}

// One call with true and one with false together do the work of Save(). Calling Save() as well
// would save the members a second time.
void CCollectionElement::Save(bool beforeParent) {
    CActivity activity("CCollectionElement::Save( bool bBeforeParent )");
    CActivity main("main", &activity);
    try {
        if (beforeParent) {
            main.SetAction("Save before parent (deletes)");
            for (auto& member : deletes_) member->Save();
        } else {
            main.SetAction("Save after parent (updates/inserts)");
            for (auto& member : writes_) member->Save();
        }
    }
    CW_CATCH_INNER(main)
}

void CCollectionElement::setValue(const CBstr& name, const CBstr& value) {
    for (auto& member : writes_) {
        if (MemberTakesKeys(*member)) member->setValue(name, value);
    }
}

bool CCollectionElement::TakesKeys() const {
    return std::any_of(writes_.begin(), writes_.end(),
                       [](const auto& member) { return MemberTakesKeys(*member); });
}

CBstr CCollectionElement::getValue(const CBstr&) {
    throw XError(8973, u"CCollectionElement::getValue not implemented");
}

CommitType CCollectionElement::getCommitType() {
    throw XError(8973, u"CCollectionElement::getCommitType not implemented");
}

void CCollectionElement::CheckKeyFlow(const std::set<CBstr>& incoming) const {
    // Members that setValue would pass over are checked with an empty set, so a key they lack is
    // not taken as supplied from above.
    for (const auto& member : writes_)
        member->CheckKeyFlow(MemberTakesKeys(*member) ? incoming : std::set<CBstr>());
    for (const auto& member : deletes_) member->CheckKeyFlow({});
}

void CCollectionElement::DropInserts() {
    // Erasing destroys the members. Updates and deletes stay, so TakesKeys can turn false
    // afterwards if no update is left.
    std::erase_if(writes_,
                  [](const auto& member) { return member->getCommitType() == commitInsert; });
}

}  // namespace Brenmoor::Strata
