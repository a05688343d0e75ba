// Fuzz target: loading an XML document (Platform/Xml, XmlDocument::loadXML).
//
// The input, read as text, is loaded twice, dropping and then keeping white-space-only
// text. Checked: a refused document is left empty with a parse error; a loaded one is
// walked whole (names, values, attributes, text), and its serialised form loads again
// and serialises to the same text.
#include <cstdint>
#include <string>

#include "Platform/Xml/Xml.h"
#include "fuzz/FuzzSupport.h"

using Brenmoor::Platform::XmlDocument;
using Brenmoor::Platform::XmlNode;

namespace {

// Reads every node below `node`; returns how many there were.
int Walk(const XmlNode& node) {
    int count = 1;
    (void)node.nodeName();
    (void)node.nodeValue();
    if (auto attributes = node.attributes()) {
        for (LONG i = 0; i < attributes.length(); ++i) {
            XmlNode attribute = attributes.item(i);
            FUZZ_CHECK(static_cast<bool>(attribute), "every listed attribute is there");
            const std::u16string name = attribute.nodeName();
            FUZZ_CHECK(static_cast<bool>(attributes.getNamedItem(name)),
                       "an attribute by its name");
        }
    }
    for (XmlNode child = node.firstChild(); child; child = child.nextSibling()) {
        FUZZ_CHECK(child.parentNode() == node, "a child knows its parent");
        count += Walk(child);
    }
    return count;
}

void Load(const std::u16string& text, bool preserveWhiteSpace) {
    XmlDocument document = XmlDocument::New();
    document.setPreserveWhiteSpace(preserveWhiteSpace);
    if (!document.loadXML(text)) {
        FUZZ_CHECK(document.parseError().errorCode < 0, "a refused document has a parse error");
        FUZZ_CHECK(!document.documentElement() && !document.hasChildNodes(),
                   "a refused document is left empty");
        return;
    }
    FUZZ_CHECK(document.parseError().errorCode == 0, "a loaded document has no parse error");
    FUZZ_CHECK(static_cast<bool>(document.documentElement()), "a loaded document has an element");
    Walk(document);
    (void)document.text();
    const std::u16string written = document.xml();
    XmlDocument again = XmlDocument::New();
    again.setPreserveWhiteSpace(preserveWhiteSpace);
    FUZZ_CHECK(again.loadXML(written), "written XML loads");
    FUZZ_CHECK(again.xml() == written, "written XML reads back to the same text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string text = Brenmoor::Fuzz::WideText(Brenmoor::Fuzz::Bytes(data, size));
    Load(text, false);
    Load(text, true);
    return 0;
}
