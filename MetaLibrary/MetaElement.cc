/*
 * Gives the element classes their attribute store and the loader its ways of walking XML children.
 * A constructor copies the attributes in with readAttributes, and the getters then work on that
 * copy without the DOM. The child helpers skip text and comment nodes, so layout in a schema file
 * does not matter.
 */
#include "MetaLibrary/MetaElement.h"

#include "MetaLibrary/MetaModel.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::MetaLibrary {

CBstr CMetaElement::getAttribute(const WCHAR* name) const {
    auto it = attributes_.find(CBstr(name));
    // Looking up a missing name adds no entry, and the result does not tell it from an empty
    // attribute.
    return it == attributes_.end() ? CBstr() : it->second;
}

void CMetaElement::readAttributes(const Platform::XmlNode& element) {
    Platform::XmlNamedNodeMap attributes = element.attributes();
    for (LONG i = 0; i < attributes.length(); ++i) {
        Platform::XmlNode attribute = attributes.item(i);
        CBstr value(attribute.nodeValue().value_or(u"").c_str());
        // emplace never overwrites, so a second call for another element only fills in names still
        // absent.
        attributes_.emplace(CBstr(attribute.nodeName().c_str()), value);
    }
}

CBstr CMetaElement::trimmedAttribute(const WCHAR* name) const {
    CBstr value = getAttribute(name);
    value.Trim();
    return value;
}

bool CMetaElement::flagAttribute(const WCHAR* name) const {
    // Not trimmed, so "true " counts as false.
    return getAttribute(name).CompareNoCase(u"true") == 0;
}

// The cast is unchecked: the parent must really be a CMetaModel, or using the result is undefined.
CMetaModel* CMetaElement::model() const { return static_cast<CMetaModel*>(parent_); }

Platform::XmlNode NamedChild(const Platform::XmlNode& parent, const char16_t* name) {
    for (Platform::XmlNode child = parent.firstChild(); child; child = child.nextSibling()) {
        if (child.nodeType() == NODE_ELEMENT && child.nodeName() == name) return child;
    }
    return {};
}

std::vector<Platform::XmlNode> ElementChildren(const Platform::XmlNode& parent) {
    std::vector<Platform::XmlNode> children;
    for (Platform::XmlNode child = parent.firstChild(); child; child = child.nextSibling()) {
        if (child.nodeType() == NODE_ELEMENT) children.push_back(child);
    }
    return children;
}

std::vector<Platform::XmlNode> ElementChildrenOf(const Platform::XmlNode& parent,
                                                 const char16_t* name) {
    Platform::XmlNode child = NamedChild(parent, name);
    // An absent child and one without element children both give an empty list.
    return child ? ElementChildren(child) : std::vector<Platform::XmlNode>{};
}

size_t FoldedHash::operator()(const WCHAR* name) const {
    size_t hash = 14695981039346656037ull;  // FNV-1a
    for (const WCHAR* c = name; c != nullptr && *c != 0; ++c) {
        // Folding before mixing gives "Order" and "order" one hash, as FoldedEqual requires of
        // names it calls equal. Null hashes like the empty name.
        hash ^= Platform::ToLowerAscii(*c);
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace Brenmoor::MetaLibrary
