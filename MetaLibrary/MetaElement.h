// CMetaElement: the base of every element of a data model read from a schema file.
//
// Each element keeps the attributes of its XML element (name as written -> value) until
// the class drops them, and a plain pointer to the model it belongs to (a model is its
// own parent). Elements own their children; the tree keeps no reference to the DOM.
// Built once at load, read-only afterwards: safe for concurrent reading.
//
// The helpers below are the loader's selection and reading rules, shared by the element
// classes.
#pragma once
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Xml/Xml.h"
#include "Plinth/CBstr.h"

namespace Brenmoor::MetaLibrary {
using CoreLibrary::CBstr;

class CMetaModel;

class CMetaElement {
public:
    explicit CMetaElement(CMetaElement* parent) : parent_(parent) {}
    virtual ~CMetaElement() = default;
    CMetaElement(const CMetaElement&) = delete;
    CMetaElement& operator=(const CMetaElement&) = delete;

    // Resolution passes 2, 1 and 0 run after the whole model is built.
    virtual void resolve(int pass) = 0;

    // The attribute's value (exact name), or the empty text.
    CBstr getAttribute(const WCHAR* name) const;
    CMetaElement* getParent() const { return parent_; }
    // Adds every attribute of the element; a name already present keeps its first value.
    void readAttributes(const Platform::XmlNode& element);
    void clearAttributes() { attributes_.clear(); }

protected:
    void setParent(CMetaElement* parent) { parent_ = parent; }
    // The attribute with white space trimmed at both ends.
    CBstr trimmedAttribute(const WCHAR* name) const;
    // True when the attribute equals "true" in any letter case.
    bool flagAttribute(const WCHAR* name) const;
    CMetaModel* model() const;

private:
    std::map<CBstr, CBstr> attributes_;
    CMetaElement* parent_;
};

// The first child element with that exact name; a null node when there is none.
Platform::XmlNode NamedChild(const Platform::XmlNode& parent, const char16_t* name);
// Every child that is an element, in document order.
std::vector<Platform::XmlNode> ElementChildren(const Platform::XmlNode& parent);
// The element children of the named child (none when it is absent).
std::vector<Platform::XmlNode> ElementChildrenOf(const Platform::XmlNode& parent,
                                                 const char16_t* name);

// Orders names with A-Z folded to lower case, so that an element is found by its name in
// any letter case without a lower-case copy of it (the maps hold the names in lower case,
// so their order is that of the copies).
struct FoldedLess {
    using is_transparent = void;
    bool operator()(const CBstr& a, const CBstr& b) const { return a.CompareNoCase(b.c_str()) < 0; }
    bool operator()(const CBstr& a, const WCHAR* b) const { return a.CompareNoCase(b) < 0; }
    bool operator()(const WCHAR* a, const CBstr& b) const { return b.CompareNoCase(a) > 0; }
};
template <typename T>
using FoldedMap = std::map<CBstr, T*, FoldedLess>;

// Hash and equality of names with A-Z folded, for look-ups by a name in any letter case.
struct FoldedHash {
    using is_transparent = void;
    size_t operator()(const CBstr& name) const { return (*this)(name.c_str()); }
    size_t operator()(const WCHAR* name) const;
};
struct FoldedEqual {
    using is_transparent = void;
    bool operator()(const CBstr& a, const CBstr& b) const {
        return a.CompareNoCase(b.c_str()) == 0;
    }
    bool operator()(const CBstr& a, const WCHAR* b) const { return a.CompareNoCase(b) == 0; }
    bool operator()(const WCHAR* a, const CBstr& b) const { return b.CompareNoCase(a) == 0; }
};

// Files `element` under `key` in `map` unless the key is taken; a dropped element is
// deleted. Returns the element kept, or null.
template <typename Map, typename T>
T* FileUnique(Map& map, const CBstr& key, T* element) {
    auto [it, inserted] = map.emplace(key, element);
    if (!inserted) {
        delete element;
        return nullptr;
    }
    return element;
}

template <typename Map>
void DeleteAll(Map& map) {
    for (auto& [key, element] : map) delete element;
    map.clear();
}

// The element at an index in key order; null outside 0 .. size - 1.
template <typename Map>
typename Map::mapped_type ElementAt(const Map& map, int index) {
    if (static_cast<unsigned>(index) >= map.size()) return nullptr;
    auto it = map.begin();
    std::advance(it, index);
    return it->second;
}

template <typename Map, typename K>
typename Map::mapped_type Find(const Map& map, const K& key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second;
}

}  // namespace Brenmoor::MetaLibrary
