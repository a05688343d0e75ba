// Fuzz target: the SQL terms the data access server writes for plug-ins that take SQL
// (CWDAL/CSQLExpression.h).
//
// The input is read as chunks: a field name, an operator, a type code byte and a value
// text, converted as a store's value of that type is. Checked: a comparison writes the
// field, the operator ("=" when none) and the value; a quoted value is one literal that
// ends the term and reads back as the value's text, so no value can add SQL of its own;
// "contains" is one LIKE pattern of the same kind.
#include <cstdint>
#include <optional>
#include <string>

#include "CWDAL/CSQLExpression.h"
#include "CWDAL/ValueText.h"
#include "MetaLibrary/DataType.h"
#include "Plinth/XAbcBase.h"
#include "fuzz/FuzzErrors.h"

using namespace Brenmoor::Strata;
using namespace Brenmoor::MetaLibrary;

using Brenmoor::Fuzz::Of;

namespace {

// The text of the literal that starts `rest` ('...' with '' inside), and what follows
// it; nothing when `rest` does not start with one whole literal.
std::optional<std::pair<std::u16string, std::u16string>> Literal(const std::u16string& rest) {
    if (rest.empty() || rest[0] != u'\'') return std::nullopt;
    std::u16string text;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        if (rest[i] != u'\'') {
            text += rest[i];
        } else if (i + 1 < rest.size() && rest[i + 1] == u'\'') {
            text += u'\'';
            ++i;
        } else {
            return std::make_pair(text, rest.substr(i + 1));
        }
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Brenmoor::Fuzz::InputReader in(Brenmoor::Fuzz::Bytes(data, size));
    const std::u16string field = Brenmoor::Fuzz::WideText(in.Chunk());
    const std::u16string op = Brenmoor::Fuzz::WideText(in.Chunk());
    const LONG code = in.Byte() % dtObject;
    const std::u16string text = Brenmoor::Fuzz::WideText(in.Chunk());
    CVariant value;
    CBstr valueText;
    try {
        VARIANT v = CDataType::GetValueAsVariant(code, text.c_str());
        value = CVariant(&v, false);
        valueText = ValueText(value);
    } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
        Brenmoor::Fuzz::CheckClearError(e);
        return 0;
    } catch (const _com_error&) {
        return 0;  // a value without a text
    }
    const CBstr fieldText(field.c_str()), opText(op.c_str());
    CBstr statement;
    FUZZ_CHECK(CSQLCompare(CBstr(u"t"), fieldText, opText, value).Append(statement),
               "a comparison writes");
    const std::u16string written = Of(statement);
    const std::u16string head = Of(fieldText);
    FUZZ_CHECK(written.compare(0, head.size(), head) == 0, "the field first");
    const VARTYPE vt = value.Type();
    if (opText.CompareNoCase(u"contains") == 0) {
        const auto literal = Literal(written.substr(head.size() + 6));
        FUZZ_CHECK(written.compare(head.size(), 6, u" LIKE ") == 0 && literal &&
                       literal->first == u"%" + Of(valueText) + u"%" && literal->second == u" ",
                   "contains is one LIKE pattern of the value");
        return 0;
    }
    const std::u16string shownOp = opText.Length() > 0 ? Of(opText) : u"=";
    FUZZ_CHECK(written.compare(head.size(), shownOp.size(), shownOp) == 0, "then the operator");
    const std::u16string rest = written.substr(head.size() + shownOp.size());
    if (IsNullValue(value)) {
        FUZZ_CHECK(rest == u"null", "a null value is null");
    } else if (vt == VT_BSTR || vt == VT_DATE) {
        const auto literal = Literal(rest);
        FUZZ_CHECK(literal && literal->first == Of(valueText) && literal->second.empty(),
                   "a quoted value is one literal that ends the term");
    } else {
        FUZZ_CHECK(rest == Of(valueText) && rest.find(u'\'') == std::u16string::npos,
                   "a plain value is its text");
    }
    return 0;
}
