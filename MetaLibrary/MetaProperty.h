// CMetaProperty: one property of an object: its name, the column alias it is stored
// under, its data type code and flags, and its member id (from 1000, given by the
// owning object). Read-only after load.
#pragma once
#include "MetaLibrary/MetaElement.h"

namespace Brenmoor::MetaLibrary {

class CMetaProperty : public CMetaElement {
public:
    CMetaProperty(const Platform::XmlNode& element, CMetaElement* model);
    void resolve(int) override {}

    CBstr getName() const { return name_; }
    CBstr getAlias() const { return alias_; }
    LONG getDataType() const { return dataType_; }
    bool isPKey() const { return pkey_; }
    bool isIdentity() const { return identity_; }
    bool isNullable() const { return nullable_; }
    int getDispID() const { return dispId_; }
    void setDispID(int id) { dispId_ = id; }

private:
    CBstr name_;
    CBstr alias_;
    LONG dataType_;
    bool pkey_;
    bool identity_;
    bool nullable_;
    int dispId_ = 0;
};

}  // namespace Brenmoor::MetaLibrary
