// CMetaMethod: a business operation of an object, implemented by the COM class whose
// ProgID it names. Owns its parameters; its member id (from 2000) is given by the owning
// object. Read-only after load.
#pragma once
#include <vector>

#include "MetaLibrary/Parameter.h"

namespace Brenmoor::MetaLibrary {

class CMetaMethod : public CMetaElement {
public:
    CMetaMethod(const Platform::XmlNode& element, CMetaElement* model);
    ~CMetaMethod() override;
    void resolve(int) override {}

    CBstr getName() const { return name_; }
    // The ProgID of the implementing class.
    CBstr getUUID() const { return progId_; }
    CBstr getImplName() const { return implName_; }
    LONG getReturnType() const { return returnType_; }
    int getParameterCount() const { return static_cast<int>(parameters_.size()); }
    // Null outside 0 .. count - 1.
    CParameter* getParameter(int index) const;
    int getDispID() const { return dispId_; }
    void setDispID(int id) { dispId_ = id; }

private:
    std::vector<CParameter*> parameters_;
    int dispId_ = 0;
    CBstr name_;
    CBstr progId_;
    CBstr implName_;
    LONG returnType_;
};

}  // namespace Brenmoor::MetaLibrary
