// Fuzz target: the forward-only XML writer (CForwardOnlyXML) and the minimal reader
// (CSAXContentHandler) on what it writes.
//
// The input drives the writer: elements opened and closed, attributes (text and typed
// values) and content, in any order the writer's contract allows (attributes before
// content and children, no attribute twice in one element). Checked: the output,
// wrapped in one element, loads as an XML document holding the elements in order with
// their attributes and text; and the minimal reader finds the same start and end
// tags, with every attribute value decoded back to what was written (characters XML
// forbids as U+FFFD).
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Com/Com.h"
#include "Platform/Xml/Xml.h"
#include "Plinth/CForwardOnlyXML.h"
#include "Plinth/CSAXContentHandler.h"
#include "fuzz/FuzzSupport.h"

using Brenmoor::CoreLibrary::CBstr;
using Brenmoor::CoreLibrary::CForwardOnlyString;
using Brenmoor::CoreLibrary::CForwardOnlyXML;
using Brenmoor::CoreLibrary::CSAXAttributes;
using Brenmoor::CoreLibrary::CSAXContentHandler;
using Brenmoor::Fuzz::InputReader;
using Brenmoor::Platform::XmlDocument;
using Brenmoor::Platform::XmlNode;

namespace {

const char16_t* const kNames[] = {u"A", u"b", u"Item", u"x.y", u"n-2", u"_z", u"caf\u00e9"};
const char16_t* const kAttributes[] = {u"v", u"ID", u"das_state", u"w-1", u"\u00e9t"};

struct Attribute {
    std::u16string name;
    std::u16string value;  // as the writer writes it, before escaping
};

struct Element {
    std::u16string name;
    std::size_t depth;
    std::vector<Attribute> attributes;
    std::u16string text;
    bool startTagEnded = false;  // content or a child came
    bool hasChild = false;
};

// What the writer makes of a text: the characters XML forbids become U+FFFD.
std::u16string Cleaned(const std::u16string& s) {
    std::u16string out = s;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char16_t c = out[i];
        const bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
        if (high && i + 1 < out.size() && out[i + 1] >= 0xDC00 && out[i + 1] <= 0xDFFF) {
            ++i;
        } else if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || high || low ||
                   c == 0xFFFE || c == 0xFFFF) {
            out[i] = 0xFFFD;
        }
    }
    return out;
}

// The input's text up to its first NUL: the writer takes terminated texts.
std::u16string Terminated(std::string_view bytes) {
    const std::u16string text = Brenmoor::Fuzz::WideText(bytes);
    return text.substr(0, text.find(u'\0'));
}

// A parser's view of written content: line ends become "\n". (Attribute values keep
// theirs: the writer writes tab, line feed and carriage return there as references.)
std::u16string Parsed(const std::u16string& s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c == u'\r') {
            c = u'\n';
            if (i + 1 < s.size() && s[i + 1] == u'\n') ++i;
        }
        out += c;
    }
    return out;
}

// The writer chain and the model of what it wrote, in document order.
struct Session {
    CForwardOnlyString buffer;
    CForwardOnlyXML root;
    std::vector<CForwardOnlyXML*> writers;  // open writers; [0] is the root
    std::vector<std::size_t> open;          // the element of writers[i + 1]
    std::vector<Element> elements;
    std::vector<std::pair<bool, std::size_t>> events;  // start or end, element

    Session() {
        root.SetBuffer(&buffer);
        writers.push_back(&root);
    }
    Element* Current() { return open.empty() ? nullptr : &elements[open.back()]; }
    // The writer's InsertNode and CloseNode close every open descendant first.
    void CloseDownTo(std::size_t level) {
        while (open.size() > level) {
            events.emplace_back(false, open.back());
            open.pop_back();
            writers.pop_back();
        }
    }
    void Insert(const char16_t* name) {
        // Inserts go to the innermost open writer, whose earlier children are closed.
        if (Element* parent = Current()) parent->startTagEnded = parent->hasChild = true;
        CForwardOnlyXML* child = writers.back()->InsertNode(name);
        FUZZ_CHECK(child != nullptr, "an open writer inserts");
        elements.push_back({name, open.size(), {}, {}});
        events.emplace_back(true, elements.size() - 1);
        open.push_back(elements.size() - 1);
        writers.push_back(child);
    }
    bool MayAddAttribute(const std::u16string& name) {
        Element* e = Current();
        if (e == nullptr || e->startTagEnded) return false;
        for (const Attribute& a : e->attributes)
            if (a.name == name) return false;
        return true;
    }
    void AddText(InputReader& in) {
        const char16_t* name = kAttributes[in.Byte() % std::size(kAttributes)];
        const std::u16string value = Terminated(in.Chunk());
        if (!MayAddAttribute(name)) return;
        FUZZ_CHECK(writers.back()->AddAttribute(name, value.c_str()),
                   "a text attribute is written");
        Current()->attributes.push_back({name, Cleaned(value)});
    }
    void AddTyped(InputReader& in) {
        const char16_t* name = kAttributes[in.Byte() % std::size(kAttributes)];
        VARIANT v;
        VariantInit(&v);
        const std::string_view bytes = in.Chunk();
        std::memcpy(&v.dblVal, bytes.data(), std::min(bytes.size(), sizeof v.dblVal));
        v.vt = bytes.size() % 3 == 0 ? VT_I4 : bytes.size() % 3 == 1 ? VT_BOOL : VT_R8;
        if (v.vt == VT_BOOL) v.boolVal = v.boolVal != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        if (!MayAddAttribute(name)) return;
        VARIANT text;
        VariantInit(&text);
        const bool converts = VariantChangeType(&text, &v, 0, VT_BSTR) == S_OK;
        FUZZ_CHECK(writers.back()->AddAttribute(name, v) == converts,
                   "a typed attribute is written when it has a text");
        const std::u16string expected = v.vt == VT_BOOL ? (v.boolVal ? u"-1" : u"0")
                                        : converts      ? text.bstrVal
                                                        : u"";
        if (converts) Current()->attributes.push_back({name, expected});
        VariantClear(&text);
    }
    void SetValue(InputReader& in) {
        const std::u16string value = Terminated(in.Chunk());
        Element* e = Current();
        if (e == nullptr) return;
        FUZZ_CHECK(writers.back()->SetValue(value.c_str()), "content is written");
        e->startTagEnded = true;
        e->text += Cleaned(value);
    }
    void Close() {
        if (open.empty()) return;
        writers.back()->CloseNode();
        CloseDownTo(open.size() - 1);
    }
    std::u16string Finish() {
        root.CloseNode();
        CloseDownTo(0);
        return buffer.c_str() == nullptr ? u"" : std::u16string(buffer.c_str(), buffer.Length());
    }
};

void CheckDocument(const std::u16string& written, const std::vector<Element>& elements) {
    XmlDocument document = XmlDocument::New();
    document.setPreserveWhiteSpace(true);
    FUZZ_CHECK(document.loadXML(u"<fuzz>" + written + u"</fuzz>"), "written XML loads");
    std::vector<XmlNode> found;
    std::vector<XmlNode> pending{document.documentElement()};
    while (!pending.empty()) {  // document order, depth first
        XmlNode node = pending.back();
        pending.pop_back();
        found.push_back(node);
        std::vector<XmlNode> children;
        for (XmlNode c = node.firstChild(); c; c = c.nextSibling())
            if (c.nodeType() == NODE_ELEMENT) children.push_back(c);
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    FUZZ_CHECK(found.size() == elements.size() + 1, "every element written is loaded");
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const Element& e = elements[i];
        const XmlNode& node = found[i + 1];
        FUZZ_CHECK(node.nodeName() == e.name, "element names in order");
        FUZZ_CHECK(node.attributes().length() == static_cast<LONG>(e.attributes.size()),
                   "every attribute written is loaded");
        for (const Attribute& a : e.attributes)
            FUZZ_CHECK(node.getAttribute(a.name) == a.value, "attribute values");
        if (e.hasChild) continue;
        // Content is followed by the indentation of the closing tag.
        const std::u16string text =
            e.startTagEnded ? Parsed(u"\r\n" + e.text + std::u16string(e.depth, u' ')) : u"";
        FUZZ_CHECK(node.text() == text, "element text");
    }
}

class Reader : public CSAXContentHandler {
public:
    std::vector<std::pair<bool, std::u16string>> tags;
    std::vector<std::vector<Attribute>> attributes;

    bool startElement(const WCHAR* name, int nameLength, const CSAXAttributes& list) override {
        tags.emplace_back(true, std::u16string(name, nameLength));
        attributes.emplace_back();
        for (int i = 0; i < list.getLength(); ++i) {
            CBstr attribute, value;
            FUZZ_CHECK(list.getName(i, attribute) && list.getValue(i, value),
                       "written attributes decode");
            attributes.back().push_back({attribute.c_str(), value.c_str() ? value.c_str() : u""});
        }
        return true;
    }
    bool endElement(const WCHAR* name, int nameLength) override {
        tags.emplace_back(false, std::u16string(name, nameLength));
        return true;
    }
};

void CheckReader(const std::u16string& written, const Session& s) {
    Reader reader;
    FUZZ_CHECK(reader.parse(written.c_str()), "the reader reads written XML");
    FUZZ_CHECK(reader.tags.size() == s.events.size(), "one tag per event");
    std::size_t starts = 0;
    for (std::size_t i = 0; i < s.events.size(); ++i) {
        const auto& [start, index] = s.events[i];
        const Element& e = s.elements[index];
        FUZZ_CHECK(reader.tags[i] == std::make_pair(start, e.name), "tags in order");
        if (!start) continue;
        const std::vector<Attribute>& read = reader.attributes[starts++];
        FUZZ_CHECK(read.size() == e.attributes.size(), "attribute count");
        for (std::size_t a = 0; a < read.size(); ++a)
            FUZZ_CHECK(
                read[a].name == e.attributes[a].name && read[a].value == e.attributes[a].value,
                "attributes decode to what was written");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputReader in(Brenmoor::Fuzz::Bytes(data, size));
    Session s;
    for (int steps = 0; !in.AtEnd() && steps < 200; ++steps) {
        switch (in.Byte() % 5) {
            case 0:
                s.Insert(kNames[in.Byte() % std::size(kNames)]);
                break;
            case 1:
                s.AddText(in);
                break;
            case 2:
                s.AddTyped(in);
                break;
            case 3:
                s.SetValue(in);
                break;
            default:
                s.Close();
                break;
        }
    }
    const std::u16string written = s.Finish();
    CheckDocument(written, s.elements);
    CheckReader(written, s);
    return 0;
}
