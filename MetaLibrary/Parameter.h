// CParameter: one argument of a method or of a data access, as the schema file names it.
// Owned by its method or data access; read-only after load.
#pragma once
#include "MetaLibrary/MetaElement.h"

namespace Brenmoor::MetaLibrary {

class CParameter : public CMetaElement {
public:
    CParameter(const Platform::XmlNode& element, CMetaElement* model);
    void resolve(int) override {}

    CBstr getName() const { return name_; }
    // Kept as written (trimmed); the data access server tells "in" from "out".
    CBstr getDirection() const { return direction_; }
    LONG getDataType() const { return dataType_; }

private:
    CBstr name_;
    CBstr direction_;
    LONG dataType_;
};

// Builds one parameter from each element child, whatever its tag, in document order.
std::vector<CParameter*> ReadParameters(const Platform::XmlNode& element, CMetaElement* model);

}  // namespace Brenmoor::MetaLibrary
