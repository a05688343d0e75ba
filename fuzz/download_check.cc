// Fuzz target: the check of a downloaded text before anything local is removed for it
// (Tidewell/DownloadCheck.h).
//
// The input's first byte says collection or object; the rest, read as text, is the
// download. Checked: a refused text is XError 768; a text that passes and that the
// document parser also reads has one root, and every object element (the root's element
// children for a collection, else the root) carries das:state, one digit 0 to 7.
#include <cstdint>
#include <string>

#include "Platform/Xml/Xml.h"
#include "Plinth/XAbcBase.h"
#include "Tidewell/DownloadCheck.h"
#include "fuzz/FuzzErrors.h"

using Brenmoor::Platform::XmlDocument;
using Brenmoor::Platform::XmlNode;

namespace {

void CheckState(const XmlNode& element) {
    const std::optional<std::u16string> state = element.getAttribute(u"das:state");
    FUZZ_CHECK(state && state->size() == 1 && (*state)[0] >= u'0' && (*state)[0] <= u'7',
               "an object element carries a known das:state");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool collection = data[0] % 2 == 1;
    const std::u16string xml = Brenmoor::Fuzz::WideText(Brenmoor::Fuzz::Bytes(data + 1, size - 1));
    try {
        Brenmoor::Tidewell::CheckDownload(xml, collection);
    } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
        Brenmoor::Fuzz::CheckClearError(e);
        FUZZ_CHECK(e.GetRootErrorNumber() == 768, "a refused download is 768");
        return 0;
    }
    XmlDocument document = XmlDocument::New();
    // The checker reads to the first NUL, as the flows hand the text on.
    if (!document.loadXML(xml.substr(0, xml.find(u'\0')))) return 0;
    const XmlNode root = document.documentElement();
    FUZZ_CHECK(static_cast<bool>(root), "a passed text has a root");
    if (!collection) {
        CheckState(root);
        return 0;
    }
    for (XmlNode child = root.firstChild(); child; child = child.nextSibling())
        if (child.nodeType() == NODE_ELEMENT) CheckState(child);
    return 0;
}
