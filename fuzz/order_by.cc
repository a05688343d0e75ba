// Fuzz target: order-by lists and the sorting of results (CWDAL/COrderByList.h,
// CWDAL/CXMLSort.h, CWDAL/CQuickSort.h) over the fixture schema's Product.
//
// The input is read as chunks: an order-by list, position conditions (an operator byte
// and a row number each), then a result text; its bytes also make an array that the
// merge sort orders. Checked: the list's items joined by ',' give its text again; a sort
// succeeds or says why (or raises the typing error 8973); a sorted result holds only
// elements of the input, unchanged but for namespace declarations, no more of them
// than the input has; the merge sort gives an ordered permutation that keeps equal
// entries in their order.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "CWDAL/COrderByList.h"
#include "CWDAL/CQuickSort.h"
#include "CWDAL/CXMLSort.h"
#include "CWDAL/ObjectXml.h"
#include "Platform/Text/Text.h"
#include "Platform/Xml/Xml.h"
#include "Plinth/CForwardOnlyString.h"
#include "Plinth/XAbcBase.h"
#include "fuzz/FixtureSchema.h"
#include "fuzz/FuzzErrors.h"

using namespace Brenmoor::Strata;
using Brenmoor::CoreLibrary::CBstr;

using Brenmoor::Fuzz::Of;

namespace {

void CheckList(const std::u16string& text) {
    const COrderByList list(text.c_str());
    std::u16string joined;
    for (int i = 0; i < list.size(); ++i) joined += (i > 0 ? u"," : u"") + Of(list.GetItem(i));
    const std::u16string given = text.substr(0, text.find(u'\0'));
    FUZZ_CHECK(joined == given || joined + u"," == given, "the items joined give the text");
}

void CheckMergeSort(const std::string& bytes) {
    std::vector<LONG> order(bytes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<LONG>(i);
    if (order.empty()) return;
    CQuickSort::sort(
        order.data(), 0, static_cast<LONG>(order.size() - 1),
        [](LONG a, LONG b, void* context) {
            const auto& keys = *static_cast<const std::string*>(context);
            return (keys[a] & 7) - (keys[b] & 7);
        },
        const_cast<std::string*>(&bytes));
    for (std::size_t i = 1; i < order.size(); ++i) {
        const int before = bytes[order[i - 1]] & 7, after = bytes[order[i]] & 7;
        FUZZ_CHECK(before < after || (before == after && order[i - 1] < order[i]),
                   "ordered, equal entries in their order");
    }
    std::vector<LONG> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < sorted.size(); ++i)
        FUZZ_CHECK(sorted[i] == static_cast<LONG>(i), "a permutation");
}

// A node as text without namespace declarations: the sort copies an element's text into
// a result whose root declares the prefixes again, so a prefix the input bound to
// another namespace is not what the copy is checked for.
std::u16string Undeclared(const Brenmoor::Platform::XmlNode& node) {
    if (node.nodeType() != NODE_ELEMENT) return node.xml();
    std::u16string text = u"<" + node.nodeName();
    Brenmoor::Platform::XmlNamedNodeMap attributes = node.attributes();
    for (LONG i = 0; i < attributes.length(); ++i) {
        const Brenmoor::Platform::XmlNode attribute = attributes.item(i);
        const std::u16string name = attribute.nodeName();
        if (name == u"xmlns" || name.starts_with(u"xmlns:")) continue;
        text += u" " + name + u"=\"" + attribute.text() + u"\"";
    }
    text += u">";
    for (auto child = node.firstChild(); child; child = child.nextSibling())
        text += Undeclared(child);
    return text + u"</" + node.nodeName() + u">";
}

// The elements named Product in a text, counted: the root's children, or with
// `anywhere` every one.
std::map<std::u16string, int> Products(const std::u16string& text, bool anywhere) {
    std::map<std::u16string, int> found;
    Brenmoor::Platform::XmlDocument document = Brenmoor::Platform::XmlDocument::New();
    if (!document.loadXML(text)) return found;
    std::vector<Brenmoor::Platform::XmlNode> pending{document.documentElement()};
    while (!pending.empty()) {
        const Brenmoor::Platform::XmlNode node = pending.back();
        pending.pop_back();
        for (auto child = node.firstChild(); child; child = child.nextSibling()) {
            if (child.nodeType() != NODE_ELEMENT) continue;
            if (child.nodeName() == u"Product") ++found[Undeclared(child)];
            if (anywhere) pending.push_back(child);
        }
    }
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Brenmoor::Fuzz::FixtureSchema();
    static const Brenmoor::MetaLibrary::CMetaObject& product =
        *Brenmoor::MetaLibrary::CSchemaSingleton::getModel(u"Shop")->getObject(u"Product");
    static const char16_t* const kOperators[] = {u"=", u"<", u">", u"<=", u">=", u"!=", u"~"};
    Brenmoor::Fuzz::InputReader in(Brenmoor::Fuzz::Bytes(data, size));
    const std::u16string orderBy = Brenmoor::Fuzz::WideText(in.Chunk());
    CPositionList positions;
    const std::string_view conditions = in.Chunk();
    for (std::size_t i = 0; i + 1 < conditions.size(); i += 2) {
        const std::u16string number = Brenmoor::Platform::Utf8ToWide(
            std::to_string(static_cast<unsigned char>(conditions[i + 1])));
        positions.emplace_back(kOperators[conditions[i] % std::size(kOperators)], number.c_str());
    }
    std::string rest;
    while (!in.AtEnd()) rest += static_cast<char>(in.Byte());
    const std::u16string xml = Brenmoor::Fuzz::WideText(rest);
    CheckList(orderBy);
    CheckMergeSort(rest);

    Brenmoor::CoreLibrary::CForwardOnlyString buffer(4096);
    Brenmoor::CoreLibrary::CForwardOnlyXML top;
    top.SetBuffer(&buffer);
    Brenmoor::CoreLibrary::CForwardOnlyXML* root = InsertObjectNode(&top, u"Products", kStateRead);
    CXMLSort sort;
    bool sorted = false;
    try {
        sorted = sort.sort(xml.c_str(), product, orderBy.c_str(), positions, root);
    } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
        Brenmoor::Fuzz::CheckClearError(e);
        FUZZ_CHECK(e.GetRootErrorNumber() == 8973, "a key that cannot be typed is 8973");
        return 0;
    }
    root->CloseNode();
    if (!sorted) {
        FUZZ_CHECK(sort.GetLastError().Length() > 0, "a failed sort says why");
        return 0;
    }
    std::map<std::u16string, int> given = Products(xml.substr(0, xml.find(u'\0')), true);
    if (given.empty()) return 0;  // no document the other parser reads
    for (const auto& [element, count] : Products(buffer.c_str(), false))
        FUZZ_CHECK(given[element] >= count, "only the input's elements, unchanged");
    return 0;
}
