/*
 * Reads one property element's flags, names and data type into fields, trimming the text values;
 * the dispatch id stays 0 until the owning object numbers its members.
 */
#include "MetaLibrary/MetaProperty.h"

#include "MetaLibrary/DataType.h"

namespace Brenmoor::MetaLibrary {

CMetaProperty::CMetaProperty(const Platform::XmlNode& element, CMetaElement* model)
    : CMetaElement(model) {
    readAttributes(element);
    nullable_ = flagAttribute(u"nullable");
    identity_ = flagAttribute(u"identity");
    pkey_ = flagAttribute(u"pkey");
    name_ = trimmedAttribute(u"name");
    alias_ = trimmedAttribute(u"alias");
    dataType_ = CDataType::GetType(trimmedAttribute(u"datatype").c_str());
    clearAttributes();
}

}  // namespace Brenmoor::MetaLibrary
