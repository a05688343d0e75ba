/*
 * Links a parent object to a child object by name and works out, for each key, the table, column
 * alias and property on both sides. Constructors only copy attributes and pointers, because the
 * child may not be built yet; resolve then finds the child through the model and lets the keys ask
 * both objects for their names.
 */
#include "MetaLibrary/MetaRelationship.h"

#include "MetaLibrary/MetaModel.h"
#include "MetaLibrary/MetaObject.h"
#include "Plinth/XError.h"

namespace Brenmoor::MetaLibrary {

namespace {
// Letter case is ignored. Any other text, even none, gives sideOther, for which resolveSide leaves
// the table, alias and property unset.
int SideCode(const CBstr& text) {
    CBstr key = CoreLibrary::toLowerKey(text);
    if (key == u"parent") return sideParent;
    if (key == u"child") return sideChild;
    if (key == u"via") return sideVia;
    return sideOther;
}
}  // namespace

CMetaKey::CMetaKey(const Platform::XmlNode& element, CMetaElement* model,
                   CMetaRelationship* relationship)
    : CMetaElement(model), relationship_(relationship) {
    // clearAttributes is not called here, because resolve still needs fkey and pkey.
    readAttributes(element);
    fromSide_ = SideCode(getAttribute(u"from"));
    toSide_ = SideCode(getAttribute(u"to"));
}

void CMetaKey::resolve(int pass) {
    if (pass != 0) return;
    CBstr queryId = relationship_->getQueryName();
    // The word is looked up as an ordinary id, so a key with a child side then needs a child query
    // called default, or getQueryName raises 4869.
    if (queryId.Length() == 0) queryId = u"default";
    resolveSide(toSide_, getAttribute(u"fkey"), queryId, &toTable_, &toAlias_, &toProperty_);
    resolveSide(fromSide_, getAttribute(u"pkey"), queryId, &fromTable_, &fromAlias_, &fromProperty_);
}

void CMetaKey::resolveSide(int side, const CBstr& attribute, const CBstr& queryId, CBstr* table,
                           CBstr* alias, CBstr* property) const {
    CMetaObject* object = nullptr;
    switch (side) {
        // The attribute is itself a column of the link table, so no object is asked and the
        // property stays empty.
        case sideVia:
            *table = relationship_->getVia();
            *alias = attribute;
            return;
        case sideChild:
            object = relationship_->getChildObject();
            if (object == nullptr) {
                CBstr message;
                message.Format(u"A Key of Relationship [%s] has unknown Child Object",
                               relationship_->getName().c_str());
                throw CoreLibrary::XError(4874, message);
            }
            *table = object->getQueryName(queryId.c_str());
            break;
        case sideParent:
            // The relationship's query id belongs to the child, so the parent is asked for its
            // default query.
            object = relationship_->getParentObject();
            *table = object->getQueryName(u"");
            break;
        default:
            return;
    }
    *alias = object->getPropertyAlias(attribute.c_str());
    // An unknown property raises nothing: alias and property end up empty.
    if (CMetaProperty* p = object->getProperty(attribute.c_str())) *property = p->getName();
}

CMetaRelationship::CMetaRelationship(const Platform::XmlNode& element, CMetaElement* model,
                                     CMetaObject* parent)
    : CMetaElement(model), parentObject_(parent) {
    readAttributes(element);
    for (const Platform::XmlNode& child : ElementChildren(element)) {
        keys_.push_back(new CMetaKey(child, model, this));
    }
    name_ = getAttribute(u"name");
    query_ = getAttribute(u"query");
    object_ = getAttribute(u"object");
    keyProp_ = getAttribute(u"keyprop");
    via_ = getAttribute(u"via");
    collection_ = flagAttribute(u"collection");
    clearAttributes();
}

CMetaRelationship::~CMetaRelationship() {
    for (CMetaKey* k : keys_) delete k;
}

void CMetaRelationship::resolve(int) {
    // Must come before the keys, whose child side reads childObject_.
    childObject_ = model()->getObject(object_.c_str());
    if (childObject_ == nullptr) {
        CBstr message;
        message.Format(u"Relationship [%s] Child Object [%s] does not exist", name_.c_str(),
                       object_.c_str());
        throw CoreLibrary::XError(4874, message);
    }
    // Passes 0 whatever pass is running, since keys skip any other number.
    for (CMetaKey* k : keys_) k->resolve(0);
}

CMetaKey* CMetaRelationship::getKey(int index) const {
    if (static_cast<unsigned>(index) >= keys_.size()) {
        throw CoreLibrary::XError(4869, u"Relationship key index out of range");
    }
    return keys_[index];
}

}  // namespace Brenmoor::MetaLibrary
