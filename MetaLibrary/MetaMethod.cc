/*
 * Fills a method from its XML element and owns the parameters built from its child elements,
 * deleting them with itself.
 */
#include "MetaLibrary/MetaMethod.h"

#include "MetaLibrary/DataType.h"

namespace Brenmoor::MetaLibrary {

CMetaMethod::CMetaMethod(const Platform::XmlNode& element, CMetaElement* model)
    : CMetaElement(model) {
    readAttributes(element);
    parameters_ = ReadParameters(element, model);
    progId_ = getAttribute(u"uuid");
    implName_ = getAttribute(u"implname");
    name_ = getAttribute(u"name");
    returnType_ = CDataType::GetType(trimmedAttribute(u"returntype").c_str());
    clearAttributes();
}

CMetaMethod::~CMetaMethod() {
    for (CParameter* p : parameters_) delete p;
}

CParameter* CMetaMethod::getParameter(int index) const {
    // The cast turns a negative index into a huge one, -1 into 4294967295, so one comparison
    // rejects both ends.
    return static_cast<unsigned>(index) < parameters_.size() ? parameters_[index] : nullptr;
}

}  // namespace Brenmoor::MetaLibrary
