// Fuzz target: the attribute reader of the synchronisation (Tidewell/CAttributeReader.h).
//
// The input is read as chunks: the element name, the attribute name, then the XML
// (text). One reader reads the text twice. Checked: both reads agree (a reader keeps
// nothing from one read to the next); a failed read leaves the value as it was; a found
// value is what the document parser sees on the first such element, where that parser
// reads the text too (without a document type) and the value holds no character it
// normalises or replaces (one XML cannot carry).
#include <cstdint>
#include <string>

#include "Platform/Xml/Xml.h"
#include "Tidewell/CAttributeReader.h"
#include "fuzz/FuzzErrors.h"

using Brenmoor::CoreLibrary::CBstr;
using Brenmoor::Platform::XmlDocument;
using Brenmoor::Platform::XmlNode;

using Brenmoor::Fuzz::Of;

namespace {

// The first element named `element` in document order that carries `attribute`.
XmlNode FirstCarrying(const XmlNode& node, const std::u16string& element,
                      const std::u16string& attribute) {
    if (node.nodeType() == NODE_ELEMENT && node.nodeName() == element &&
        node.getAttribute(attribute))
        return node;
    for (XmlNode child = node.firstChild(); child; child = child.nextSibling())
        if (XmlNode found = FirstCarrying(child, element, attribute)) return found;
    return XmlNode();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Brenmoor::Fuzz::InputReader in(Brenmoor::Fuzz::Bytes(data, size));
    const std::u16string element = Brenmoor::Fuzz::WideText(in.Chunk());
    const std::u16string attribute = Brenmoor::Fuzz::WideText(in.Chunk());
    std::string rest;
    while (!in.AtEnd()) rest += static_cast<char>(in.Byte());
    const std::u16string xml = Brenmoor::Fuzz::WideText(rest);

    Brenmoor::Tidewell::CAttributeReader reader;
    CBstr first(u"unset"), second(u"unset");
    const bool found =
        reader.read(xml.c_str(), CBstr(element.c_str()), CBstr(attribute.c_str()), first);
    FUZZ_CHECK(found || Of(first) == u"unset", "a failed read leaves the value");
    FUZZ_CHECK(reader.read(xml.c_str(), CBstr(element.c_str()), CBstr(attribute.c_str()), second) ==
                       found &&
                   Of(second) == Of(first),
               "a second read gives the same");

    XmlDocument document = XmlDocument::New();
    // A document type may add default attributes the reader does not see, and namespace
    // declarations are no attributes to the document parser.
    if (!found || element.empty() || attribute.empty() || xml.find(u"<!") != std::u16string::npos ||
        attribute.rfind(u"xmlns", 0) == 0 || !document.loadXML(xml.substr(0, xml.find(u'\0'))))
        return 0;
    const XmlNode carrier = FirstCarrying(document, element, attribute);
    FUZZ_CHECK(static_cast<bool>(carrier), "the document parser finds the element too");
    const std::u16string value = Of(first);
    if (value.find_first_of(u"\t\r\n") == std::u16string::npos && Brenmoor::Fuzz::IsXmlText(value))
        FUZZ_CHECK(*carrier.getAttribute(attribute) == value, "both parsers read the same value");
    return 0;
}
