/*
 * Turns an object path into a chain of schema elements, a normalised path and a map of typed key
 * values. Load walks the steps from left to right and keeps its place in model_, object_ and
 * relationship_. At a step, doPredicates returns the respelt terms for path_ and hands the typed
 * ones to AddKey. When keys are wanted, MapRelKeys renames those gathered so far at a relationship
 * step, before that step's own predicates are read.
 */
#include "CWDAL/CXPathProcessor.h"

#include <utility>
#include <vector>

#include "MetaLibrary/DataType.h"
#include "MetaLibrary/MetaProperty.h"
#include "Plinth/CXPathLocation.h"
#include "Plinth/CXPathPredicate.h"
#include "Plinth/cwtry"

namespace Brenmoor::Strata {

using CoreLibrary::CActivity;
using CoreLibrary::XError;

namespace {

// The call sites in doPredicates rely on this not returning, since the code after them takes the
// parse and the attribute as good.
[[noreturn]] void RaisePredicateError(const CBstr& reason, const WCHAR* predicates) {
    throw XError(8974, CBstr(u"Predicates not parsable because(") + reason +
                           u"). Predicates were (" + predicates + u")");
}

// One term's attribute as the key map and the path carry it, with the type code of
// its value: a property's own spelling and type, else the attribute as written and text.
CBstr ResolveAttribute(const CMetaObject& object, const CBstr& attribute, LONG* typeCode) {
    *typeCode = MetaLibrary::dtString;
    // A name that is no property is accepted, not refused; position() and terms such as @Colour=5
    // get through this way, with their values kept as text.
    if (MetaLibrary::CMetaProperty* property = object.getProperty(attribute.c_str())) {
        *typeCode = property->getDataType();
        return property->getName();
    }
    return attribute;
}

}  // namespace

// path_ is assigned anew, but entries are added to keys_, and relationship_ changes only at a
// relationship step, so one processor serves one path.
void CXPathProcessor::Load(const WCHAR* path, MetaLibrary::CSchemaSingleton&, bool withKeys,
                           bool positionApart) {
    CActivity activity("CXPathProcessor");
    CActivity main("main", &activity);
    try {
        main.SetAction("Load");
        positionApart_ = positionApart;
        CoreLibrary::CXPathLocation location;
        if (!location.Load(path)) {
            throw XError(8960, CBstr(u"Failed to parse XPath (") + path + u") error: " +
                                   location.GetLastError());
        }
        if (location.size() < 2) {
            throw XError(8960, CBstr(u"XPath must contain atleast 2 elements (") + path + u")");
        }
        main.SetAction("Move First");
        location.MoveFirst();
        main.SetAction("Get Model");
        const CBstr modelName = location.GetObjectName();
        model_ = MetaLibrary::CSchemaSingleton::getModel(modelName.c_str());
        if (model_ == nullptr) throw XError(8960, CBstr(u"Model Not Found (") + modelName + u")");

        location.MoveNext();
        main.SetAction("Get Object");
        const CBstr objectName = location.GetObjectName();
        object_ = model_->getObject(objectName.c_str());
        if (object_ == nullptr) {
            // Both names are quoted as the caller spelt them: shop/Nobody reports Model [shop],
            // not Shop.
            CBstr message;
            message.Format(u"Object [%s] Not Found in Model [%s]", objectName.c_str(),
                           modelName.c_str());
            throw XError(8960, message);
        }
        main.SetAction("Get Predicates");
        const CBstr predicates = location.GetPredicates();
        main.SetAction("Build XPath");
        path_ = model_->getName() + u"/" + object_->getName();
        main.SetAction("Do Predicates");
        path_ += doPredicates(predicates.c_str(), *object_, withKeys ? &keys_ : nullptr);

        main.SetAction("Move Next");
        while (location.MoveNext()) {
            main.SetAction("Looping elements");
            const CBstr name = location.GetObjectName();
            FollowRelationship(main, name, location.GetPredicates(), path, withKeys);
        }
    }
    CW_CATCH_INNER(main)
}

// Both lookups are checked before a member changes, so the messages still name the object the step
// started from. Then the pointers must move before the predicates are read, because attributes
// resolve against the child.
void CXPathProcessor::FollowRelationship(CActivity& main, const CBstr& name,
                                         const CBstr& predicates, const WCHAR* path,
                                         bool withKeys) {
    CMetaRelationship* relationship = object_->getRelationship(name.c_str());
    if (relationship == nullptr) {
        throw XError(8965, CBstr(u"Relationship (") + name + u") not found while parsing XPath." +
                               u" Model (" + model_->getName() + u") Parent object (" +
                               object_->getName() + u"), XPath is (" + path + u")");
    }
    CMetaObject* child = relationship->getChildObject();
    if (child == nullptr) {
        throw XError(8965, CBstr(u"Relationship (") + relationship->getName() +
                               u") has no child object. Model (" + model_->getName() +
                               u"), previous object was (" + object_->getName() + u"), XPath is (" +
                               path + u")");
    }
    main.SetAction("Updating meta pointers");
    relationship_ = relationship;
    object_ = child;
    if (withKeys) {
        main.SetAction("Mapping keys");
        // Has to come before doPredicates: AddKey looks for the entries marked here. In
        // Customer/Orders[@CustomerID>7] the mapped null entry is already there to take the
        // operator and the 7.
        MapRelKeys(*relationship_, keys_);
    }
    main.SetAction("Building xpath");
    // The step goes by the relationship's name, not the child object's: Lines leads to OrderLine,
    // and the path says Lines.
    path_ += CBstr(u"/") + relationship_->getName();
    path_ += doPredicates(predicates.c_str(), *object_, withKeys ? &keys_ : nullptr);
}

// Each term is used in two forms: the raw value, quotes included, goes into the text, and the
// decoded value is converted for the key.
CBstr CXPathProcessor::doPredicates(const WCHAR* predicates, const CMetaObject& object,
                                    CKeyMap* keys) const {
    CActivity activity("doPredicates");
    CActivity main("main", &activity);
    try {
        CoreLibrary::CXPathPredicate parser;
        if (!parser.Load(predicates)) RaisePredicateError(parser.GetLastError(), predicates);
        CBstr text;
        for (bool more = parser.MoveFirst(); more; more = parser.MoveNext()) {
            LONG typeCode = 0;
            const CBstr attribute = ResolveAttribute(object, parser.GetAttributeName(), &typeCode);
            // Ignoring case here lets Position() be caught and refused below instead of passing as
            // an unknown attribute.
            const bool isPosition = attribute.CompareNoCase(kPositionAttribute) == 0;
            if (isPosition && attribute != kPositionAttribute) {
                RaisePredicateError(CBstr(u"unknown function ") + attribute, predicates);
            }
            if (!(positionApart_ && isPosition)) {
                text += CoreLibrary::CXPathPredicate::TermText(attribute, parser.GetOperator(),
                                                               parser.GetRawValue());
            }
            // Without a map no value is converted, so one that does not fit its property's type
            // raises no conversion error.
            if (keys == nullptr) continue;
            main.SetAction("Convert String To Variant");
            const CBstr value = parser.GetValue();
            CKeyEntry entry;
            entry.attribute = attribute;
            entry.op = parser.GetOperator();
            // A quoted value is text, the text null included (a search for the word
            // must find it, not every row); only the word null unquoted is no value.
            using MetaLibrary::CDataType;
            const bool quoted = parser.IsValueQuoted();
            VARIANT typed = quoted ? CDataType::GetLiteralAsVariant(typeCode, value.c_str())
                                   : CDataType::GetValueAsVariant(typeCode, value.c_str());
            entry.value = CVariant(&typed, false);
            // The flag is worked out from the text, not from the converted value, which for a
            // number type can look like a real one.
            entry.isNull = value.Length() == 0 || (!quoted && CDataType::IsNullText(value.c_str()));
            AddKey(*keys, std::move(entry));
        }
        return text;
    }
    CW_CATCH_INNER(main)
}

// An entry mapped from a relationship is overwritten in place and keeps its mark. Otherwise the
// new entry is added unless one has the same operator and value: Price>1 and Price<5 both stay, a
// second Stock=1 is dropped.
void CXPathProcessor::AddKey(CKeyMap& keys, CKeyEntry entry) {
    const CBstr name = KeyName(entry.attribute);
    auto [first, last] = keys.equal_range(name);
    for (auto it = first; it != last; ++it) {
        if (it->second.fromRelationship) {
            // The step's own predicate fills or replaces the key the relationship mapped.
            it->second.value = entry.value;
            it->second.isNull = entry.isNull;
            it->second.op = entry.op;
            return;
        }
    }
    for (auto it = first; it != last; ++it) {
        if (it->second.op == entry.op && it->second.value == entry.value) return;
    }
    keys.emplace(name, std::move(entry));
}

void CXPathProcessor::MapRelKeys(const CMetaRelationship& relationship, CKeyMap& keys) {
    CActivity activity("MapRelKeys");
    CActivity main("main", &activity);
    try {
        // Renamed entries wait here until the loop ends. Put straight into keys, a pair A to B
        // followed by a pair B to C would find the value just moved to B and carry it on to C.
        CKeyMap renamed;
        main.SetAction("Iterate Relationship Keys");
        for (int i = 0; i < relationship.getKeyCount(); ++i) {
            main.SetAction("Get key");
            const MetaLibrary::CMetaKey* key = relationship.getKey(i);
            const CBstr parentName = key->getPKey();
            // An empty foreign key name means the child's property is called the same as the
            // parent's.
            const CBstr childName = key->getFKey().Length() > 0 ? key->getFKey() : parentName;
            main.SetAction("Find");
            auto found = keys.find(KeyName(parentName));
            if (found != keys.end()) {
                main.SetAction("Insert key");
                CKeyEntry entry = found->second;
                entry.attribute = childName;
                entry.fromRelationship = true;
                renamed.emplace(KeyName(childName), std::move(entry));
                main.SetAction("Erase");
                keys.erase(found);
            } else {
                main.SetAction("Insert empty key");
                // This entry has no operator until AddKey fills it from a predicate of the step.
                CKeyEntry entry;
                entry.attribute = childName;
                entry.isNull = true;
                entry.fromRelationship = true;
                renamed.emplace(KeyName(childName), std::move(entry));
            }
        }
        main.SetAction("Copy Renamed Keys");
        // Entries outside the key pairs are still in keys and stay beside the renamed ones, as
        // Name does in Customer[@Name='Ann']/Orders.
        keys.merge(renamed);
    }
    CW_CATCH_INNER(main)
}

CBstr CXPathProcessor::GetModelName() const {
    return model_ != nullptr ? model_->getName() : CBstr();
}

CBstr CXPathProcessor::GetObjectName() const {
    return object_ != nullptr ? object_->getName() : CBstr();
}

CBstr CXPathProcessor::GetRootName() const {
    return relationship_ != nullptr ? relationship_->getName() : CBstr();
}

CBstr CXPathProcessor::GetQueryName() const {
    // Returned even when empty; the object's default query counts only for a path without a
    // relationship step.
    if (relationship_ != nullptr) return relationship_->getQueryName();
    if (object_ == nullptr) return CBstr();
    MetaLibrary::CMetaQuery* query = object_->getDefaultQuery();
    return query != nullptr ? query->getId() : CBstr();
}

}  // namespace Brenmoor::Strata
