/*
 * Reads a method's parameters, one from each child element whatever its name, and hands them to
 * the caller, who must delete them.
 */
#include "MetaLibrary/Parameter.h"

#include "MetaLibrary/DataType.h"

namespace Brenmoor::MetaLibrary {

CParameter::CParameter(const Platform::XmlNode& element, CMetaElement* model)
    : CMetaElement(model) {
    readAttributes(element);
    name_ = trimmedAttribute(u"name");
    direction_ = trimmedAttribute(u"direction");
    dataType_ = CDataType::GetType(trimmedAttribute(u"datatype").c_str());
    clearAttributes();
}

std::vector<CParameter*> ReadParameters(const Platform::XmlNode& element, CMetaElement* model) {
    std::vector<CParameter*> parameters;
    try {
        for (const Platform::XmlNode& child : ElementChildren(element)) {
            parameters.push_back(new CParameter(child, model));
        }
    } catch (...) {
        // The vector would free only its pointers, so the parameters built before the failure are
        // deleted here.
        for (CParameter* p : parameters) delete p;
        throw;
    }
    return parameters;
}

}  // namespace Brenmoor::MetaLibrary
