// Fuzz target: the Basic conversions of a text (Platform/Basic/Value.h).
//
// The input, read as text, goes through CBool, CInt, CLng, CDbl, CCur and CDate, and
// its two halves through the operators. Checked: a failure is the runtime's Error with
// one of the conversion's numbers (never another exception); a converted number writes
// as a text that converts back to it (CStr of a double, which keeps 15 digits, converts
// back to the same text); CInt and CLng agree where both convert.
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "Platform/Basic/Error.h"
#include "Platform/Basic/Value.h"
#include "Platform/Text/Text.h"
#include "fuzz/FuzzSupport.h"

using namespace Brenmoor::Platform::Basic;

namespace {

// The conversion's result, or nothing when it raised one of its errors.
template <class Convert>
auto Try(Convert convert) -> std::optional<decltype(convert())> {
    try {
        return convert();
    } catch (const Error& e) {
        const LONG n = e.Number();
        if (n != kOverflow && n != kTypeMismatch && n != kDivisionByZero && n != kInvalidUseOfNull)
            std::fprintf(stderr, "error %d: %s\n", static_cast<int>(n), e.what());
        FUZZ_CHECK(
            n == kOverflow || n == kTypeMismatch || n == kDivisionByZero || n == kInvalidUseOfNull,
            "a conversion raises overflow, type mismatch, division by zero or null");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        FUZZ_CHECK(false, "conversions raise only the runtime's Error");
    }
    return std::nullopt;
}

void CheckText(const std::u16string& text) {
    const Value value(text);
    Try([&] { return CBool(value); });
    const auto i = Try([&] { return CInt(value); });
    const auto l = Try([&] { return CLng(value); });
    if (i && l) FUZZ_CHECK(*i == *l, "CInt and CLng agree");
    if (l) FUZZ_CHECK(CLng(Value(CStr(Value(*l)))) == *l, "a long converts back from its text");
    if (const auto d = Try([&] { return CDbl(value); }); d && std::isfinite(*d)) {
        const std::u16string written = CStr(Value(*d));
        const auto again = Try([&] { return CDbl(Value(written)); });
        FUZZ_CHECK(again.has_value(), "a double's text converts");
        FUZZ_CHECK(CStr(Value(*again)) == written, "a double's text converts back to itself");
    }
    if (const auto c = Try([&] { return CCur(value); })) {
        FUZZ_CHECK(CCur(Value(CStr(Value(*c)))).Units() == c->Units(),
                   "a currency converts back from its text");
    }
    if (const auto date = Try([&] { return CDate(value); })) {
        const std::u16string written = CStr(Value::Date(*date));
        const auto again = Try([&] { return CDate(Value(written)); });
        FUZZ_CHECK(again.has_value(), "a date's text converts");
        FUZZ_CHECK(CStr(Value::Date(*again)) == written, "a date's text converts back to itself");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string text = Brenmoor::Fuzz::WideText(Brenmoor::Fuzz::Bytes(data, size));
    CheckText(text);
    const std::size_t half = text.find(u'|');
    if (half == std::u16string::npos) return 0;
    const Value left(text.substr(0, half)), right(text.substr(half + 1));
    Value (*const operators[])(const Value&, const Value&) = {
        &operator+, &operator-, &operator*, &operator/, &Concat, &Eq, &Lt, &Ge};
    for (const auto op : operators) {
        if (const auto result = Try([&] { return op(left, right); }))
            Try([&] { return CStr(*result); });
    }
    return 0;
}
