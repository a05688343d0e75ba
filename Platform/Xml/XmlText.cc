// Text of the XML document layer: UTF-8 <-> UTF-16 at the libxml2 boundary, the xml
// serialiser and the text property's white-space rule.
#include <algorithm>
#include <cstring>

#include "Platform/Text/Text.h"
#include "Platform/Xml/XmlInternal.h"

namespace Brenmoor::Platform::XmlDetail {

// ---- UTF-8 <-> UTF-16 ----------------------------------------------------------------

std::string ToUtf8(std::u16string_view text) {
    // Names and most values are ASCII: copied without the general converter.
    std::string out(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] >= 0x80) return WideToUtf8(text);
        out[i] = static_cast<char>(text[i]);
    }
    return out;
}

// The serialiser decodes libxml2's UTF-8 as it escapes, in one pass over each text.
// Decodes one code point at p (< end); advances p. Malformed bytes give U+FFFD.
static char32_t Decode(const unsigned char*& p, const unsigned char* end) {
    unsigned char b = *p++;
    if (b < 0x80) return b;
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
    if (extra < 0 || end - p < extra) return 0xFFFD;
    char32_t c = b & (0x3F >> extra);
    for (int i = 0; i < extra; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0xFFFD;
        c = (c << 6) | (p[i] & 0x3F);
    }
    p += extra;
    return c;
}

static void Put(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

// Widens [p, end), which must be ASCII, onto out in one step.
static void PutAscii(std::u16string& out, const unsigned char* p, const unsigned char* end) {
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(end - p));
    for (char16_t* o = out.data() + at; p < end; ++p, ++o) *o = *p;
}

void AppendUtf8(std::u16string& out, std::string_view text) {
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char* run = p;
        while (p < end && *p < 0x80) ++p;
        PutAscii(out, run, p);
        if (p < end) Put(out, Decode(p, end));
    }
}

void AppendUtf8(std::u16string& out, const xmlChar* text) {
    if (text != nullptr) AppendUtf8(out, std::string_view(reinterpret_cast<const char*>(text)));
}

std::u16string FromUtf8(std::string_view text) { return Utf8ToWide(text); }

std::u16string FromUtf8(const xmlChar* text) {
    return text == nullptr ? std::u16string()
                           : FromUtf8(std::string_view(reinterpret_cast<const char*>(text)));
}

// ---- Serialiser ---------------------------------------------------------------------

namespace {

// What the serialiser does with each byte of a text: 0 copies it (ASCII), 1 decodes a
// character (UTF-8), 2 writes it specially.
struct Kinds {
    unsigned char text[256] = {}, attribute[256] = {};
    constexpr Kinds() {
        for (int b = 0x80; b < 256; ++b) text[b] = attribute[b] = 1;
        for (unsigned char b : {'&', '<', '>', '\n', '\r'}) text[b] = attribute[b] = 2;
        attribute[static_cast<unsigned char>('"')] = 2;
        attribute[static_cast<unsigned char>('\t')] = 2;
    }
};
constexpr Kinds kKinds{};

// Writes UTF-16 for the xml property or UTF-8 for bytes on the wire: the same text
// either way, without a round trip through the other form.
template <class Out>
class Writer {
public:
    Out out;

    void Node(xmlNodePtr n) {
        switch (n->type) {
            case XML_ELEMENT_NODE:
                Element(n);
                break;
            case XML_TEXT_NODE:
                Escaped(n->content, false);
                break;
            case XML_CDATA_SECTION_NODE:
                Add("<![CDATA[");
                Raw(n->content, true);
                Add("]]>");
                break;
            case XML_COMMENT_NODE:
                Add("<!--");
                Raw(n->content, true);
                Add("-->");
                break;
            case XML_PI_NODE:
                Add("<?");
                Utf8(n->name);
                if (n->content != nullptr && *n->content != 0) {
                    Add(' ');
                    Raw(n->content, true);
                }
                Add("?>");
                break;
            case XML_ENTITY_REF_NODE:
                Add('&');
                Utf8(n->name);
                Add(';');
                break;
            case XML_ATTRIBUTE_NODE:
                Attribute(reinterpret_cast<xmlAttrPtr>(n));
                break;
            case XML_DTD_NODE:
                Dtd(n);
                break;
            case XML_DOCUMENT_NODE:
                Document(reinterpret_cast<xmlDocPtr>(n));
                break;
            default:
                break;
        }
    }

    void NsDecl(xmlNsPtr ns) {
        Add(ns->prefix == nullptr ? "xmlns" : "xmlns:");
        Utf8(ns->prefix);
        Add("=\"");
        Escaped(ns->href, true);
        Add('"');
    }

private:
    void Add(char c) { out += static_cast<typename Out::value_type>(c); }
    // ASCII text onto either form in one step.
    void Add(std::string_view ascii) {
        if constexpr (sizeof(typename Out::value_type) == 1) {
            out.append(ascii);
        } else {
            size_t at = out.size();
            out.resize(at + ascii.size());
            std::copy(ascii.begin(), ascii.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
    void Put(char32_t c) {
        if constexpr (sizeof(typename Out::value_type) == 2) {
            XmlDetail::Put(out, c);
        } else {
            PutUtf8(out, c);
        }
    }
    // Names and the like, as libxml2 holds them.
    void Utf8(const xmlChar* s) {
        if (s == nullptr) return;
        const auto* p = reinterpret_cast<const unsigned char*>(s);
        const auto* end = p + std::strlen(reinterpret_cast<const char*>(s));
        while (p < end) {
            const unsigned char* run = p;
            while (p < end && *p < 0x80) ++p;
            Add(std::string_view(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run)));
            if (p < end) Put(Decode(p, end));
        }
    }

    // Namespace declarations in force in the output, innermost last.
    std::vector<xmlNsPtr> scope_;

    void Document(xmlDocPtr d) {
        if (d->standalone != -1) {  // -1: the source had no XML declaration
            Add("<?xml version=\"");
            Utf8(d->version != nullptr ? d->version : BAD_CAST "1.0");
            Add('"');
            if (d->standalone >= 0)
                Add(d->standalone ? " standalone=\"yes\"" : " standalone=\"no\"");
            Add("?>\r\n");
        }
        for (xmlNodePtr c = d->children; c != nullptr; c = c->next) {
            Node(c);
            Add("\r\n");
        }
    }

    void Element(xmlNodePtr n) {
        size_t mark = scope_.size();
        Add('<');
        Name(n->ns, n->name);
        for (xmlNsPtr ns = n->nsDef; ns != nullptr; ns = ns->next) {
            Add(' ');
            NsDecl(ns);
            scope_.push_back(ns);
        }
        Declare(n->ns);
        for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) Declare(a->ns);
        for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
            Add(' ');
            Attribute(a);
        }
        if (n->children == nullptr) {
            Add("/>");
        } else {
            Add('>');
            for (xmlNodePtr c = n->children; c != nullptr; c = c->next) {
                if ((c->extra & kSpaceBefore) != 0) Add("\r\n");
                Node(c);
            }
            if ((n->extra & kSpaceAtEnd) != 0) Add("\r\n");
            Add("</");
            Name(n->ns, n->name);
            Add('>');
        }
        scope_.resize(mark);
    }

    // Adds a declaration for a namespace the output does not have in scope (the node's
    // own declaration may sit on an ancestor that is not being written).
    void Declare(xmlNsPtr ns) {
        if (ns == nullptr || ns->prefix == nullptr || xmlStrEqual(ns->prefix, BAD_CAST "xml"))
            return;
        for (auto it = scope_.rbegin(); it != scope_.rend(); ++it) {
            if (xmlStrEqual((*it)->prefix, ns->prefix)) {
                if (xmlStrEqual((*it)->href, ns->href)) return;
                break;
            }
        }
        Add(' ');
        NsDecl(ns);
        scope_.push_back(ns);
    }

    // prefix:name of an element or attribute.
    void Name(xmlNsPtr ns, const xmlChar* name) {
        if (ns != nullptr && ns->prefix != nullptr) {
            Utf8(ns->prefix);
            Add(':');
        }
        Utf8(name);
    }

    void Attribute(xmlAttrPtr a) {
        Name(a->ns, a->name);
        Add("=\"");
        for (xmlNodePtr t = a->children; t != nullptr; t = t->next) {
            if (t->type == XML_TEXT_NODE) Escaped(t->content, true);
        }
        Add('"');
    }

    void Dtd(xmlNodePtr n) {
        xmlBufferPtr buf = xmlBufferCreate();
        xmlNodeDump(buf, n->doc, n, 0, 0);
        Raw(xmlBufferContent(buf), true);
        xmlBufferFree(buf);
    }

    // Text with line ends written as CR LF when `lines`.
    void Raw(const xmlChar* s, bool lines) {
        if (s == nullptr) return;
        const auto* p = reinterpret_cast<const unsigned char*>(s);
        const auto* end = p + std::strlen(reinterpret_cast<const char*>(s));
        while (p < end) {
            unsigned char b = *p;
            if (b >= 0x80) {
                Put(Decode(p, end));
                continue;
            }
            ++p;
            if (lines && (b == '\n' || b == '\r')) {
                if (b == '\r' && p < end && *p == '\n') ++p;
                Add("\r\n");
            } else {
                Add(static_cast<char>(b));
            }
        }
    }

    void Escaped(const xmlChar* s, bool attribute) {
        if (s == nullptr) return;
        const unsigned char* kind = attribute ? kKinds.attribute : kKinds.text;
        const auto* p = reinterpret_cast<const unsigned char*>(s);
        const auto* end = p + std::strlen(reinterpret_cast<const char*>(s));
        while (p < end) {
            const unsigned char* run = p;
            while (p < end && kind[*p] == 0) ++p;
            Add(std::string_view(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run)));
            if (p == end) break;
            if (kind[*p] == 1) {
                Put(Decode(p, end));
                continue;
            }
            unsigned char b = *p++;
            switch (b) {
                case '&':
                    Add("&amp;");
                    break;
                case '<':
                    Add("&lt;");
                    break;
                case '>':
                    Add("&gt;");
                    break;
                case '"':
                    Add("&quot;");
                    break;
                case '\t':
                    Add("&#9;");
                    break;
                case '\n':
                    Add(attribute ? "&#10;" : "\r\n");
                    break;
                default:  // '\r'
                    if (attribute) {
                        Add("&#13;");
                    } else {
                        if (p < end && *p == '\n') ++p;
                        Add("\r\n");
                    }
            }
        }
    }
};

}  // namespace

template <class Out>
static Out Written(xmlNodePtr n, xmlNsPtr nsDecl) {
    Writer<Out> w;
    // A document's text is about as long as the text it was loaded from: one buffer of
    // that size (with room to spare, which costs nothing until it is written) instead
    // of a series of copies while it grows.
    if (n->type == XML_DOCUMENT_NODE && nsDecl == nullptr) {
        size_t estimate = DocOf(n)->textChars;
        w.out.reserve(estimate + estimate / 8);
    }
    if (nsDecl != nullptr) {
        w.NsDecl(nsDecl);
    } else {
        w.Node(n);
    }
    return std::move(w.out);
}

std::u16string Serialize(xmlNodePtr n, xmlNsPtr nsDecl) {
    return Written<std::u16string>(n, nsDecl);
}

std::string SerializeUtf8(xmlNodePtr n, xmlNsPtr nsDecl) { return Written<std::string>(n, nsDecl); }

// ---- The text property --------------------------------------------------------------

static std::u16string Trimmed(const std::u16string& s) {
    auto ws = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; };
    size_t b = 0, e = s.size();
    while (b < e && ws(s[b])) ++b;
    while (e > b && ws(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The text and CDATA below `root` in document order. With `spaced`, one blank stands
// where white-space-only text was dropped at parse time (unless the text already ends
// in white space there), so that words the dropped text kept apart stay apart.
static std::u16string Collected(xmlNodePtr root, bool spaced) {
    std::u16string out;
    bool pending = false;
    auto gap = [&] {
        if (pending && !out.empty()) {
            char16_t last = out.back();
            if (last != u' ' && last != u'\t' && last != u'\n' && last != u'\r') out += u' ';
        }
        pending = false;
    };
    xmlNodePtr cur = root->children;
    while (cur != nullptr && cur != root) {
        if (spaced && HasExtra(cur) && (cur->extra & kSpaceBefore) != 0) pending = true;
        if (cur->type == XML_TEXT_NODE || cur->type == XML_CDATA_SECTION_NODE) {
            gap();
            AppendUtf8(out, cur->content);
        } else if (cur->type == XML_ELEMENT_NODE && cur->children != nullptr) {
            cur = cur->children;
            continue;
        }
        // Leave every finished element on the way up, noting white space at its end.
        while (cur != root && cur->next == nullptr) {
            cur = cur->parent;
            if (spaced && cur->type == XML_ELEMENT_NODE && (cur->extra & kSpaceAtEnd) != 0)
                pending = true;
        }
        if (cur != root) cur = cur->next;
    }
    return out;
}

std::u16string TextOf(xmlNodePtr n, xmlNsPtr nsDecl) {
    if (nsDecl != nullptr) return FromUtf8(nsDecl->href);
    bool preserve =
        DocOf(n)->preserveWhiteSpace || PreservesSpace(n->type == XML_DOCUMENT_NODE ? nullptr : n);
    switch (n->type) {
        case XML_TEXT_NODE:
            return preserve ? FromUtf8(n->content) : Trimmed(FromUtf8(n->content));
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            return FromUtf8(n->content);
        case XML_ATTRIBUTE_NODE: {
            std::u16string out;
            for (xmlNodePtr t = n->children; t != nullptr; t = t->next) AppendUtf8(out, t->content);
            return out;
        }
        case XML_ELEMENT_NODE:
        case XML_DOCUMENT_NODE:
            return preserve ? Collected(n, false) : Trimmed(Collected(n, true));
        default:
            return {};
    }
}

// ---- White space at parse time --------------------------------------------------------

static bool AllWhiteSpace(const xmlChar* s) {
    for (; s != nullptr && *s != 0; ++s) {
        if (!IsWhiteSpace(*s)) return false;
    }
    return true;
}

static int SpaceSetting(xmlNodePtr element) {  // 1 preserve, 0 default, -1 not set
    for (xmlAttrPtr a = element->properties; a != nullptr; a = a->next) {
        if (a->ns != nullptr && xmlStrEqual(a->name, BAD_CAST "space") &&
            xmlStrEqual(a->ns->href, XML_XML_NAMESPACE)) {
            return a->children != nullptr && xmlStrEqual(a->children->content, BAD_CAST "preserve")
                       ? 1
                       : 0;
        }
    }
    return -1;
}

static void DropIn(xmlNodePtr parent, bool preserve) {
    for (xmlNodePtr c = parent->children; c != nullptr;) {
        xmlNodePtr next = c->next;
        if (c->type == XML_ELEMENT_NODE) {
            int setting = c->properties != nullptr ? SpaceSetting(c) : -1;
            DropIn(c, setting < 0 ? preserve : setting == 1);
        } else if (c->type == XML_TEXT_NODE && !preserve && AllWhiteSpace(c->content)) {
            // Remember where it was: text and xml give a blank or a line break there.
            if (next != nullptr && HasExtra(next)) {
                XML_NODE_ADD_EXTRA(next, kSpaceBefore);
            } else if (next == nullptr && HasExtra(parent)) {
                XML_NODE_ADD_EXTRA(parent, kSpaceAtEnd);
            }
            xmlUnlinkNode(c);
            xmlFreeNode(c);
        }
        c = next;
    }
}

void DropWhiteSpaceText(xmlNodePtr root) { DropIn(root, false); }

}  // namespace Brenmoor::Platform::XmlDetail
