/*
 * Turns a node of save data into a tree of pending writes and carries them out in an order that
 * lets keys flow between related rows. The constructor reads properties and commit type, builds
 * the children and files each by commit type and key propagation. CheckKeyFlow walks that tree
 * with names only and writes nothing; Save does the writes, up objects before the element and down
 * objects after it. values_ links the steps: keys from up objects and values returned by the data
 * source go in, and keys for down children come out.
 */
#include "CWDAL/CSaveElement.h"

#include <optional>

#include "CWDAL/CAbcDatasource.h"
#include "CWDAL/CCollectionElement.h"
#include "CWDAL/CSaveTables.h"
#include "CWDAL/Formatted.h"
#include "CWDAL/MetaSchema.h"
#include "MetaLibrary/DataAccess.h"
#include "Platform/Text/Text.h"
#include "Plinth/cwtry"

namespace Brenmoor::Strata {

using CoreLibrary::CActivity;
using CoreLibrary::XError;
using MetaLibrary::CMetaObject;
using MetaLibrary::CMetaRelationship;
using Platform::XmlNode;

namespace {

enum class KeyProp { None, Up, Down, Other };

// Ignores case. Any other text, an empty one included, becomes Other, and the callers decide
// whether that is an error: AddChildObject still accepts it for a deleted or unchanged child.
KeyProp KeyPropOf(const CMetaRelationship& relationship) {
    const CBstr keyprop = relationship.getKeyProp();
    if (keyprop.CompareNoCase(u"none") == 0) return KeyProp::None;
    if (keyprop.CompareNoCase(u"up") == 0) return KeyProp::Up;
    if (keyprop.CompareNoCase(u"down") == 0) return KeyProp::Down;
    return KeyProp::Other;
}

// A non-empty value replaces the one held; a missing one is added, also empty.
void MergeValue(CValueMap& values, const CBstr& name, const CBstr& value) {
    // emplace leaves an entry already held untouched and returns it: a held 7 stays when an empty
    // text is merged and becomes 9 when 9 is merged.
    auto [held, added] = values.emplace(KeyName(name), value);
    if (!added && value.Length() > 0) held->second = value;
}

CBstr ObjectModelRelationship(const CBstr& object, const CBstr& model, const CBstr& relationship) {
    return CBstr(u" Object(") + object + u")" + u" Model(" + model + u")" + u" Relationship(" +
           relationship + u")";
}

// "name[...]" lines of the names of a value map: values never go into error texts.
CBstr NameLines(const CValueMap& values) {
    CBstr lines;
    for (const auto& [name, value] : values) lines += CBstr(u"name[") + name + u"]\n";
    return lines;
}

std::string Narrow(const std::u16string& text) { return Platform::WideToNarrow(text); }

}  // namespace

CSaveElement::CSaveElement(const XmlNode& node, const CMetaObject& object,
                           const CMetaRelationship* relationship, bool collection,
                           CSaveTables& tables, std::string label)
    : object_(object), relationship_(relationship), tables_(tables), label_(std::move(label)) {
    CActivity activity("CSaveElement::CSaveElement");
    CActivity main("Construct", &activity);
    try {
        // via_ makes setValue and getValue work on viaValues_ and SaveSelf refuse the write.
        // collection_ also needs the caller's flag; AddChildObject passes false, so its children
        // are read as objects.
        via_ = relationship != nullptr && relationship->getVia().Length() > 0;
        collection_ = relationship != nullptr && relationship->isCollection() && collection;
        if (collection_)
            prepareSaveAsCollection(node);
        else
            prepareSaveAsObject(node);
    }
    CW_CATCH_INNER(main)
}

// Defined where CCollectionElement is a complete type, which the unique_ptrs in the containers
// need to delete their collections.
CSaveElement::~CSaveElement() = default;

CBstr CSaveElement::ModelName() const { return ModelNameOf(object_); }

// True only for a state that means commitNone on a node without child elements, which could carry
// changes of their own. A missing or unknown state gives false, so the caller builds the child and
// extractProperties raises the error.
bool CSaveElement::LeavesAllAlone(const XmlNode& node) {
    const std::optional<std::u16string> state = node.getAttribute(kDasState);
    if (!state) return false;
    for (XmlNode child = node.firstChild(); child; child = child.nextSibling())
        if (child.nodeType() == NODE_ELEMENT) return false;
    try {
        return CommitTypeOfState(state->c_str()) == commitNone;
    } catch (const XError&) {
        return false;
    }
}

// Fills commit_ from das:state and values_ from the other attributes except the namespace
// declaration. Names are not checked against object_ here, and of two attributes with the same
// KeyName the first is kept, as emplace does not replace.
void CSaveElement::extractProperties(const XmlNode& node) {
    CActivity activity("CSaveElement::extractProperties");
    CActivity main("main", &activity);
    try {
        bool stateSeen = false;
        Platform::XmlNamedNodeMap attributes = node.attributes();
        for (LONG i = 0; i < attributes.length(); ++i) {
            main.SetAction("Process das:state");
            const XmlNode attribute = attributes.item(i);
            const std::u16string name = attribute.nodeName();
            const CBstr value = attribute.nodeValue().value_or(u"").c_str();
            if (name == kDasState) {
                stateSeen = true;
                commit_ = CommitTypeOfState(value.c_str());
            } else if (name != kDasNamespaceName) {
                main.SetAction("Add standard attribute");
                values_.emplace(KeyName(name.c_str()), value);
            }
        }
        if (!stateSeen)
            throw XError(8978, u"DAL_SAVE: Attribute 'das:state' not found in data for object\n");
    }
    CW_CATCH_INNER(main)
}

// Reads the element's own properties, then turns each child element into a collection or object of
// the relationship with its name. A child element that names no relationship raises XError 8978
// and ends the construction.
void CSaveElement::prepareSaveAsObject(const XmlNode& node) {
    CActivity activity("CSaveElement::prepareSaveAsObject");
    CActivity main("main", &activity);
    try {
        extractProperties(node);
        main.SetAction("Extract child objects");
        Platform::XmlNodeList children = node.childNodes();
        if (!children) throw XError(8978, u"No child nodes");
        std::map<CBstr, int> counts;
        for (LONG i = 0; i < children.length(); ++i) {
            const XmlNode child = children.item(i);
            if (child.nodeType() != NODE_ELEMENT) continue;
            const CBstr name = child.baseName().c_str();
            const CMetaRelationship* relationship = object_.getRelationship(name.c_str());
            if (relationship == nullptr) {
                throw XError(8978, CBstr(u"The save data does not appear to be valid. The "
                                         u"property ") +
                                       name + u" does not appear to be a relationship property " +
                                       u"of object" + object_.getName() + u" in model " +
                                       ModelName());
            }
            // The label is a path: under Batch the first Items is Batch/Items, the second
            // Batch/Items[2]. Children skipped below are counted too, so the number matches the
            // place among the node's children of that name.
            std::string label = label_ + "/" + Narrow(name.c_str());
            if (++counts[KeyName(name)] > 1)
                label += "[" + std::to_string(counts[KeyName(name)]) + "]";
            if (!relationship->isCollection() && LeavesAllAlone(child)) continue;
            if (relationship->isCollection()) {
                main.SetAction("Extracting child collection");
                AddChildCollection(child, *relationship, std::move(label));
            } else {
                main.SetAction("Extracting child object");
                AddChildObject(child, *relationship, std::move(label));
            }
        }
        // Waits until all children are built. A row inserted below a deleted one would refer to a
        // row that is gone.
        if (commit_ == commitDelete) DropInserts();
    }
    CW_CATCH_INNER(main)
}

namespace {

// Puts a child into the map slot of its relationship; a second one cannot be saved.
template <typename Element>
void PutChild(std::map<CBstr, std::unique_ptr<Element>>& slots, std::unique_ptr<Element> child,
              const CMetaRelationship& relationship, const CMetaObject& object) {
    // The slot key is the relationship's KeyName, which KeysFromUpElements and DownRelationship
    // look up again later. A second child raises instead of displacing the first.
    auto [slot, added] = slots.emplace(KeyName(relationship.getName()), std::move(child));
    if (added) return;
    throw XError(8978, CBstr(u"The save data holds more than one element of relationship ") +
                           relationship.getName() + u", which holds one, of object " +
                           object.getName() + u" in model " + ModelNameOf(object));
}

[[noreturn]] void UnknownKeyProp(const CMetaRelationship& relationship, const CMetaObject& object) {
    throw XError(
        8979,
        CBstr(u"Unknown keyprop (") + relationship.getKeyProp() + u"): the child cannot be saved." +
            ObjectModelRelationship(object.getName(), ModelNameOf(object), relationship.getName()));
}

}  // namespace

// Files a collection by its keyprop alone. Without key flow it is saved ahead of the parent's row;
// with down flow Save visits it twice, once on each side of that row.
void CSaveElement::AddChildCollection(const XmlNode& node, const CMetaRelationship& relationship,
                                      std::string label) {
    auto collection = std::make_unique<CCollectionElement>(node, &relationship, tables_, label);
    switch (KeyPropOf(relationship)) {
        case KeyProp::None:
            nonPropagating_.push_back(std::move(collection));
            break;
        case KeyProp::Up:
            throw XError(8979, u"Key up collections are not supported.");
        case KeyProp::Down:
            PutChild(downCollections_, std::move(collection), relationship, object_);
            break;
        case KeyProp::Other:
            UnknownKeyProp(relationship, object_);
    }
}

// Builds the child first, because its commit type decides before the keyprop does. A deleted child
// goes to deleteElements_ whatever its keyprop. An unchanged one goes to nonPropagating_, so an
// unchanged up object hands over no key and the parent's foreign key stays as the data has it.
void CSaveElement::AddChildObject(const XmlNode& node, const CMetaRelationship& relationship,
                                  std::string label) {
    auto child = std::make_unique<CSaveElement>(node, *relationship.getChildObject(), &relationship,
                                                false, tables_, std::move(label));
    const KeyProp keyprop = KeyPropOf(relationship);
    if (child->getCommitType() == commitDelete) {
        PutChild(deleteElements_, std::move(child), relationship, object_);
    } else if (keyprop == KeyProp::None || child->getCommitType() == commitNone) {
        nonPropagating_.push_back(std::move(child));
    } else if (keyprop == KeyProp::Up) {
        PutChild(upElements_, std::move(child), relationship, object_);
    } else if (keyprop == KeyProp::Down) {
        PutChild(downElements_, std::move(child), relationship, object_);
    } else {
        UnknownKeyProp(relationship, object_);
    }
}

// Lets a collection node be saved on its own: this element stands in the parent's place, holds the
// collection and gets its keys through setPredicateValue. It reads neither properties nor
// das:state from the node.
void CSaveElement::prepareSaveAsCollection(const XmlNode& node) {
    CActivity activity("CSaveElement::prepareSaveAsCollection");
    CActivity main("main", &activity);
    try {
        auto collection =
            std::make_unique<CCollectionElement>(node, relationship_, tables_, label_);
        switch (KeyPropOf(*relationship_)) {
            case KeyProp::Down:
                // The node's name must be a relationship of object_, or DownRelationship raises
                // XError 8970 later.
                downCollections_.emplace(KeyName(node.baseName().c_str()), std::move(collection));
                break;
            case KeyProp::None:
                nonPropagating_.push_back(std::move(collection));
                break;
            default:
                throw XError(8973, u"Collections with keyprop up cannot be saved directly");
        }
    }
    CW_CATCH_INNER(main)
}

// Touches down children only; up, deleted and non-propagating ones stay as they are, and so do
// down objects that are not inserts.
void CSaveElement::DropInserts() {
    std::erase_if(downElements_,
                  [](const auto& slot) { return slot.second->getCommitType() == commitInsert; });
    for (auto& [name, collection] : downCollections_) collection->DropInserts();
}

// The order makes each key available before it is needed. Up objects are written first, since this
// row stores their keys. Deletions in down collections precede the row, so child rows go before a
// deleted parent. Down children come last, once the row's own keys, perhaps made by the data
// source, are in values_.
void CSaveElement::Save() {
    CActivity activity("CSaveElement::Save");
    CActivity element(label_.c_str(), &activity);
    CActivity main("main", &element);
    try {
        main.SetAction("Save non propogating elements");
        for (auto& child : nonPropagating_) child->Save();
        main.SetAction("Save up elements");
        for (auto& [name, child] : upElements_) child->Save();
        main.SetAction("Get keys from up elements");
        KeysFromUpElements();
        main.SetAction("Save delete parts of down collection elements");
        for (auto& [name, collection] : downCollections_) collection->Save(true);
        main.SetAction("Save self and update keys");
        // An unchanged element writes no row, but its children are still saved and get keys from
        // the values it holds.
        if (commit_ != commitNone) SaveSelf(main);
        main.SetAction("Save delete elements");
        for (auto& [name, child] : deleteElements_) child->Save();
        main.SetAction("Propogate keys to down elements");
        PropagateKeys();
        main.SetAction("Save down elements");
        for (auto& [name, child] : downElements_) child->Save();
        for (auto& [name, collection] : downCollections_) collection->Save(false);
    }
    CW_CATCH_INNER(main)
}

// Runs after the up objects are saved, so getValue also sees keys their data source returned. PKey
// names the property on this element and FKey the one on the up object: with PKey item and FKey
// id, an up object holding id 7 sets item to 7.
void CSaveElement::KeysFromUpElements() {
    for (auto& [name, up] : upElements_) {
        const CMetaRelationship& relationship = *object_.getRelationship(name.c_str());
        if (relationship.getVia().Length() > 0) {
            throw XError(8979, CBstr(u"DAL Saving does not currently support via relationships "
                                     u"for UP key propogation.") +
                                   ObjectModelRelationship(object_.getName(), ModelName(),
                                                           relationship.getName()));
        }
        for (int i = 0; i < relationship.getKeyCount(); ++i) {
            const MetaLibrary::CMetaKey& key = *relationship.getKey(i);
            // A foreign key is never blanked by an up object that lacks the value.
            MergeValue(values_, key.getPKey(), up->getValue(key.getFKey()));
        }
    }
}

void CSaveElement::SaveSelf(CActivity& main) {
    main.SetAction("Get Relationship Identity");
    // SavedKeyNames must look up the query by the same name, or the check and the save would
    // disagree on the returned keys.
    const CBstr queryId = relationship_ != nullptr ? relationship_->getQueryName() : CBstr();
    main.SetAction("Get Query");
    const MetaLibrary::CDataAccess* access = object_.getQuery(commit_, queryId.c_str(), u"");
    if (access == nullptr) NoWriteAccess(object_, queryId);
    main.SetAction("Get Connection");
    const MetaLibrary::CMetaConnection* connection = access->getConnection();
    if (connection == nullptr) {
        throw XError(8970, CBstr(u"The connection ") + u" does not exist in " + u" object" +
                               object_.getName() + u" of model" + ModelName());
    }
    main.SetAction("Create Data Source");
    auto source =
        CreateDatasource(ModelName().c_str(), connection->getType().c_str(), nullptr, &tables_);
    // Raised before the row is written; an unchanged via element does not get here.
    if (via_) throw XError(8973, u"can't save vias's yet.");
    switch (commit_) {
        case commitDelete:
            main.SetAction("Delete");
            returned_ = source->Delete(values_, object_, relationship_);
            break;
        case commitUpdate:
            main.SetAction("Update");
            returned_ = source->Update(values_, object_, relationship_);
            break;
        default:
            main.SetAction("Insert");
            returned_ = source->Insert(values_, object_, relationship_);
            break;
    }
    main.SetAction("Update Keys");
    // Unlike MergeValue this replaces a held value even with an empty one. An insert that returns
    // id 12 makes PropagateKeys hand 12 to the down children.
    for (const auto& [name, value] : returned_) values_[KeyName(name)] = value;
}

// Shared by PropagateKeys and DownKeyNames, so the check and the save refuse the same
// relationships. The name arrives in the KeyName form under which the child was filed.
const CMetaRelationship& CSaveElement::DownRelationship(const CBstr& name) const {
    const CMetaRelationship* relationship = object_.getRelationship(name.c_str());
    if (relationship == nullptr) {
        throw XError(8970, CBstr(u"Relationship (") + name + u") not found" + u" Object(" +
                               object_.getName() + u")" + u" Model(" + ModelName() + u")");
    }
    if (relationship->getVia().Length() > 0) {
        throw XError(8979, CBstr(u"DAL Saving does not currently support via relationships for "
                                 u"DOWN key propogation to non collection types.") +
                               ObjectModelRelationship(object_.getName(), ModelName(),
                                                       relationship->getName()));
    }
    return *relationship;
}

// Does not return, which DownValue relies on before it dereferences its iterator. Keynumber counts
// from 0, so a relationship's second key is reported as 1.
void CSaveElement::MissingKey(const CMetaRelationship& relationship, int index,
                              bool collection) const {
    const MetaLibrary::CMetaKey& key = *relationship.getKey(index);
    CBstr text = Formatted(
                     u"A required property does not exist during key propogation. "
                     u"Keynumber(%d)",
                     index) +
                 u" Property(" + key.getFKey() + u")" +
                 ObjectModelRelationship(object_.getName(), ModelName(), relationship.getName()) +
                 u" (propogation keys from parent to child object),";
    if (collection) {
        text += CBstr(u" Dumping keys returned from save \n") + NameLines(returned_) +
                u" Dumping properties \n" + NameLines(values_);
    }
    throw XError(8978, text);
}

// Asks only whether the name is held: an empty value is passed on, not refused. The returned
// reference points into values_.
const CBstr& CSaveElement::DownValue(const CMetaRelationship& relationship, int index,
                                     bool collection) const {
    auto found = values_.find(KeyName(relationship.getKey(index)->getPKey()));
    if (found == values_.end()) MissingKey(relationship, index, collection);
    return found->second;
}

// Copies this element's PKey values to the children's FKey names. It has to follow SaveSelf,
// because the key of a new row may exist only in what the data source returned.
void CSaveElement::PropagateKeys() {
    for (auto& [name, down] : downElements_) {
        const CMetaRelationship& relationship = DownRelationship(name);
        for (int i = 0; i < relationship.getKeyCount(); ++i)
            down->setValue(relationship.getKey(i)->getFKey(), DownValue(relationship, i, false));
    }
    for (auto& [name, collection] : downCollections_) {
        const CMetaRelationship& relationship = DownRelationship(name);
        // Tested after the lookup, so an unknown or via relationship raises even for a collection
        // that takes no keys.
        if (!collection->TakesKeys()) continue;
        for (int i = 0; i < relationship.getKeyCount(); ++i) {
            collection->setValue(relationship.getKey(i)->getFKey(),
                                 DownValue(relationship, i, true));
        }
    }
}

// A via element keeps incoming keys apart from its own properties, and there an empty value does
// replace a held one; otherwise MergeValue protects the held value.
void CSaveElement::setValue(const CBstr& name, const CBstr& value) {
    CActivity activity("CSaveElement::Save");
    try {
        if (via_)
            viaValues_[KeyName(name)] = value;
        else
            MergeValue(values_, name, value);
    }
    CW_CATCH_INNER(activity)
}

// Reads the map that setValue writes. An unknown name and a held empty value both give an empty
// text, so a caller cannot tell them apart.
CBstr CSaveElement::getValue(const CBstr& name) {
    const CValueMap& values = via_ ? viaValues_ : values_;
    auto found = values.find(KeyName(name));
    return found != values.end() ? found->second : CBstr();
}

// Serves elements built by prepareSaveAsCollection; others ignore the call. Setting a name that is
// already held raises XError 8975.
void CSaveElement::setPredicateValue(const CBstr& name, const CBstr& value) {
    CActivity activity("CSaveElement::setPredicateValue");
    try {
        if (!collection_) return;
        if (!values_.emplace(KeyName(name), value).second)
            throw XError(8975, Formatted(u"Failed to set pseudo key value [%s].", name.c_str()));
        // The key flow into the collection reads the parent-side names.
        for (int i = 0; i < relationship_->getKeyCount(); ++i) {
            // With PKey id and FKey batch, setting batch to 7 also holds id as 7, the name
            // DownValue looks for. A PKey already held keeps its value.
            const MetaLibrary::CMetaKey& key = *relationship_->getKey(i);
            if (KeyName(key.getFKey()) == KeyName(name))
                values_.emplace(KeyName(key.getPKey()), value);
        }
    }
    CW_CATCH_INNER(activity)
}

// Tells from the schema which names SaveSelf is expected to add to values_: primary keys with an
// alias, and properties behind the query's out parameters. Elements that are neither inserted nor
// updated promise none.
std::set<CBstr> CSaveElement::SavedKeyNames() const {
    std::set<CBstr> names;
    if (commit_ != commitInsert && commit_ != commitUpdate) return names;
    for (int i = 0; i < object_.getPropertyCount(); ++i) {
        const MetaLibrary::CMetaProperty& property = *object_.getProperty(i);
        if (property.isPKey() && property.getAlias().Length() > 0)
            names.insert(KeyName(property.getName()));
    }
    const CBstr queryId = relationship_ != nullptr ? relationship_->getQueryName() : CBstr();
    const MetaLibrary::CDataAccess* access = object_.getQuery(commit_, queryId.c_str(), u"");
    // A missing query just ends the loop here; SaveSelf is where it is reported.
    for (int i = 0; access != nullptr && i < access->getParameterCount(); ++i) {
        const MetaLibrary::CParameter& parameter = *access->getParameter(i);
        const MetaLibrary::CMetaProperty* property =
            object_.getPropertyByAlias(parameter.getName().c_str());
        if (property != nullptr && parameter.getDirection().CompareNoCase(u"out") == 0)
            names.insert(KeyName(property->getName()));
    }
    return names;
}

// Returns the FKey names a child will be given, its incoming names in CheckKeyFlow. With PKey id
// and FKey batch, a supplied id yields batch, and a missing id raises. When takesKeys is false
// nothing raises, matching PropagateKeys, which skips such a collection.
std::set<CBstr> CSaveElement::DownKeyNames(const CBstr& name, bool collection, bool takesKeys,
                                           const std::set<CBstr>& supplied) const {
    const CMetaRelationship& relationship = DownRelationship(name);
    std::set<CBstr> keys;
    for (int i = 0; i < relationship.getKeyCount(); ++i) {
        if (takesKeys && supplied.count(KeyName(relationship.getKey(i)->getPKey())) == 0)
            MissingKey(relationship, i, collection);
        keys.insert(KeyName(relationship.getKey(i)->getFKey()));
    }
    return keys;
}

// Rehearses the key flow of Save for this element and its children, so a key that could not be
// passed down raises the same MissingKey error without a row being written.
void CSaveElement::CheckKeyFlow(const std::set<CBstr>& incoming) const {
    CActivity activity("CSaveElement::CheckKeyFlow");
    CActivity element(label_.c_str(), &activity);
    try {
        // The names the down flow will find: held now, given by the parent or the up
        // objects, or given back by this element's own save.
        std::set<CBstr> supplied = SavedKeyNames();
        supplied.insert(incoming.begin(), incoming.end());
        for (const auto& [name, value] : values_) supplied.insert(name);
        // KeysFromUpElements adds each PKey even when the up object's value is empty, so these
        // names will be held when keys go down.
        for (const auto& [name, up] : upElements_) {
            const CMetaRelationship& relationship = *object_.getRelationship(name.c_str());
            for (int i = 0; i < relationship.getKeyCount(); ++i)
                supplied.insert(KeyName(relationship.getKey(i)->getPKey()));
        }
        // Save hands no keys to these three groups, so their incoming sets are empty.
        for (const auto& child : nonPropagating_) child->CheckKeyFlow({});
        for (const auto& [name, child] : upElements_) child->CheckKeyFlow({});
        for (const auto& [name, child] : deleteElements_) child->CheckKeyFlow({});
        for (const auto& [name, down] : downElements_)
            down->CheckKeyFlow(DownKeyNames(name, false, true, supplied));
        for (const auto& [name, collection] : downCollections_)
            collection->CheckKeyFlow(DownKeyNames(name, true, collection->TakesKeys(), supplied));
    }
    CW_CATCH_INNER(element)
}

}  // namespace Brenmoor::Strata
