#include "Tidewell/CAttributeReader.h"

#include <algorithm>

namespace Brenmoor::Tidewell {

using CoreLibrary::CBstr;

bool CAttributeReader::read(const WCHAR* xml, const CBstr& element, const CBstr& attribute,
                            CBstr& value) {
    if (xml == nullptr) return false;
    element_ = element;
    attribute_ = attribute;
    found_ = false;
    parse(xml);
    if (found_) value = value_;
    return found_;
}

bool CAttributeReader::startElement(const WCHAR* name, int nameLength,
                                    const CoreLibrary::CSAXAttributes& attributes) {
    if (nameLength != element_.Length() || !std::equal(name, name + nameLength, element_.c_str()))
        return true;
    // A value whose character reference is refused is not a find: the parse goes on.
    found_ = attributes.getValueFromName(attribute_.c_str(), value_);
    return !found_;
}

}  // namespace Brenmoor::Tidewell
