// CMetaRelationship and CMetaKey: a relationship leads from its parent object to a child
// object of the same model; its keys pair a property of one side with a property of the
// other (or with a column of the link table named by "via"). The relationship owns its
// keys; the objects belong to the model. Resolution finds the child object and works out
// each key's tables, columns and properties. Read-only after load.
#pragma once
#include <vector>

#include "MetaLibrary/MetaElement.h"

namespace Brenmoor::MetaLibrary {

class CMetaObject;
class CMetaRelationship;

enum KeySide : int { sideParent = 0, sideChild = 1, sideVia = 2, sideOther = 3 };

class CMetaKey : public CMetaElement {
public:
    CMetaKey(const Platform::XmlNode& element, CMetaElement* model, CMetaRelationship* relationship);
    // Pass 0 works out both sides; raises XError 4874 for a child side without a child
    // object and passes on 4869 for an unknown query id of the child.
    void resolve(int pass) override;

    bool isFromParent() const { return fromSide_ == sideParent; }
    CBstr getPKey() const { return fromProperty_; }
    CBstr getFKey() const { return toProperty_; }
    CBstr getPKeyTable() const { return fromTable_; }
    CBstr getFKeyTable() const { return toTable_; }
    CBstr getPKeyAlias() const { return fromAlias_; }
    CBstr getFKeyAlias() const { return toAlias_; }

private:
    void resolveSide(int side, const CBstr& attribute, const CBstr& queryId, CBstr* table,
                     CBstr* alias, CBstr* property) const;

    int fromSide_;
    int toSide_;
    CMetaRelationship* relationship_;
    CBstr toProperty_;
    CBstr fromProperty_;
    CBstr toTable_;
    CBstr fromTable_;
    CBstr toAlias_;
    CBstr fromAlias_;
};

class CMetaRelationship : public CMetaElement {
public:
    CMetaRelationship(const Platform::XmlNode& element, CMetaElement* model, CMetaObject* parent);
    ~CMetaRelationship() override;
    // Every pass: finds the child object (XError 4874 when there is none), then resolves
    // the keys.
    void resolve(int pass) override;

    CBstr getName() const { return name_; }
    // The child's query id; empty means its default query.
    CBstr getQueryName() const { return query_; }
    CBstr getKeyProp() const { return keyProp_; }
    CBstr getVia() const { return via_; }
    CBstr getObjectName() const { return object_; }
    CMetaObject* getChildObject() const { return childObject_; }
    CMetaObject* getParentObject() const { return parentObject_; }
    bool isCollection() const { return collection_; }
    int getKeyCount() const { return static_cast<int>(keys_.size()); }
    // Raises XError 4869 outside 0 .. count - 1.
    CMetaKey* getKey(int index) const;
    int getDispID() const { return dispId_; }
    void setDispID(int id) { dispId_ = id; }

private:
    std::vector<CMetaKey*> keys_;
    CMetaObject* parentObject_;
    CMetaObject* childObject_ = nullptr;
    int dispId_ = 0;
    CBstr name_;
    CBstr query_;
    CBstr object_;
    CBstr keyProp_;
    CBstr via_;
    bool collection_;
};

}  // namespace Brenmoor::MetaLibrary
