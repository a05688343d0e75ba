// Fuzz target: the attributes of object elements and the das:state codec
// (CWDAL/ObjectXml.h).
//
// The input is read as values: a type code byte and a text each, converted as a store's
// value of that type is; each becomes an attribute of one object element. Checked: the
// element is XML the document parser reads (where every text is made of XML
// characters); each attribute converts back to its value (floating point values to one
// that writes the same text, unless fifteen digits round past the type's range; an
// empty date, the number 0, excepted); a null value writes no attribute; the das:state
// of every text is a commit type or refused with 8976.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CWDAL/ObjectXml.h"
#include "MetaLibrary/DataType.h"
#include "Platform/Text/Text.h"
#include "Platform/Xml/Xml.h"
#include "Plinth/CForwardOnlyString.h"
#include "Plinth/CVariant.h"
#include "Plinth/XAbcBase.h"
#include "fuzz/FuzzErrors.h"

using Brenmoor::CoreLibrary::CBstr;
using Brenmoor::CoreLibrary::CVariant;
using namespace Brenmoor::Strata;
using namespace Brenmoor::MetaLibrary;

namespace {

const LONG kCodes[] = {dtInteger, dtLong,   dtUnsignedLong, dtString, dtBoolean,
                       dtFloat,   dtDouble, dtMoney,        dtShort,  dtUnsignedShort,
                       dtByte,    dtGuid,   dtDate,         dtCounter};

struct Value {
    std::u16string name;
    LONG code;
    CVariant value;
    bool xmlText = true;  // a text XML can carry (no control character, no lone surrogate)
};

// The value a text of the type gives, or nothing when the conversion refuses it.
std::optional<CVariant> Typed(LONG code, const std::u16string& text) {
    try {
        VARIANT v = CDataType::GetValueAsVariant(code, text.c_str());
        return CVariant(&v, false);
    } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
        Brenmoor::Fuzz::CheckClearError(e);
        return std::nullopt;
    }
}

std::u16string Written(const std::vector<Value>& row) {
    Brenmoor::CoreLibrary::CForwardOnlyString buffer;
    CForwardOnlyXML root;
    root.SetBuffer(&buffer);
    CForwardOnlyXML* element = InsertObjectNode(&root, u"Product", kStateRead);
    for (const Value& v : row)
        AddPropertyAttribute(element, v.name.c_str(), *static_cast<const VARIANT*>(v.value));
    root.CloseNode();
    return buffer.c_str();
}

void CheckStates(const std::u16string& text) {
    try {
        const CommitType type = CommitTypeOfState(text.c_str());
        FUZZ_CHECK(type >= commitInsert && type <= commitNone, "a commit type");
    } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
        FUZZ_CHECK(e.GetRootErrorNumber() == 8976, "a bad das:state is 8976");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Brenmoor::Fuzz::InputReader in(Brenmoor::Fuzz::Bytes(data, size));
    std::vector<Value> row;
    bool xmlText = true;
    while (!in.AtEnd()) {
        const LONG code = kCodes[in.Byte() % std::size(kCodes)];
        const std::u16string text = Brenmoor::Fuzz::WideText(in.Chunk());
        CheckStates(text);
        std::optional<CVariant> value = Typed(code, text);
        if (!value) continue;
        const bool carried = value->Type() != VT_BSTR || Brenmoor::Fuzz::IsXmlText(text);
        xmlText = xmlText && carried;
        row.push_back({u"a" + Brenmoor::Platform::Utf8ToWide(std::to_string(row.size())), code,
                       *value, carried});
    }
    const std::u16string text = Written(row);
    Brenmoor::Platform::XmlDocument document = Brenmoor::Platform::XmlDocument::New();
    const bool parsed = document.loadXML(text);
    FUZZ_CHECK(parsed || !xmlText, "the element is XML");
    if (!parsed) return 0;
    const Brenmoor::Platform::XmlNode element = document.documentElement();
    for (const Value& v : row) {
        const auto attribute = element.getAttribute(v.name);
        const VARTYPE vt = v.value.Type();
        if (vt == VT_EMPTY || vt == VT_NULL) {
            FUZZ_CHECK(!attribute, "a null value writes no attribute");
            continue;
        }
        if (!attribute || !v.xmlText) continue;  // no text of its own, or none XML carries
        // An empty date is the number 0, which is written as such and read by no date.
        if (v.code == dtDate && vt == VT_R8) continue;
        const std::optional<CVariant> back = Typed(v.code, *attribute);
        FUZZ_CHECK(back.has_value(), "a written value converts back");
        if (vt == VT_R4 || vt == VT_R8) {
            // Fifteen digits round the largest values past the type's range: those read
            // back as infinite, a limit of the text form.
            const VARIANT& read = *static_cast<const VARIANT*>(*back);
            if (!std::isfinite(read.vt == VT_R4 ? read.fltVal : read.dblVal)) continue;
            FUZZ_CHECK(Written({{v.name, v.code, *back, true}}) == Written({v}),
                       "a floating point value writes the same text again");
        } else {
            if (!(*back == v.value))
                std::fprintf(stderr, "%s=%s\n", Brenmoor::Platform::WideToUtf8(v.name).c_str(),
                             Brenmoor::Platform::WideToUtf8(*attribute).c_str());
            FUZZ_CHECK(*back == v.value, "a written value converts back to itself");
        }
    }
    return 0;
}
