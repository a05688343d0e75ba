// Fuzz target: the row-number conditions of object paths (CWDAL/CPositionPredicate.h).
//
// The input is read as chunks: operator and value texts of conditions, then row
// numbers. Checked: the value is the text's leading decimal number (after white space and
// one sign; 0 without digits), held at LONG's bounds; each condition and a list of them
// hold for a row exactly as the operator says.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "CWDAL/CPositionPredicate.h"
#include "fuzz/FuzzSupport.h"

using namespace Brenmoor::Strata;

namespace {

// The leading decimal number of a text, held at LONG's bounds.
LONG Leading(const std::u16string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= 9 && text[i] <= 13))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    long long n = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        n = std::min(n * 10 + (text[i] - u'0'), 1LL << 40);
    n = negative ? -n : n;
    return static_cast<LONG>(std::clamp<long long>(n, std::numeric_limits<LONG>::min(),
                                                   std::numeric_limits<LONG>::max()));
}

bool Holds(const std::u16string& op, LONG value, LONG row) {
    if (op == u"=") return row == value;
    if (op == u"<") return row < value;
    if (op == u">") return row > value;
    if (op == u"<=") return row <= value;
    if (op == u">=") return row >= value;
    if (op == u"!=") return row != value;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Brenmoor::Fuzz::InputReader in(Brenmoor::Fuzz::Bytes(data, size));
    struct Condition {
        std::u16string op;
        LONG value;
    };
    std::vector<Condition> conditions;
    CPositionList list;
    for (int i = in.Byte() % 4; i > 0; --i) {
        const std::u16string op = Brenmoor::Fuzz::WideText(in.Chunk());
        const std::u16string value = Brenmoor::Fuzz::WideText(in.Chunk());
        list.emplace_back(op.c_str(), value.c_str());
        const std::u16string shownOp = op.substr(0, op.find(u'\0'));
        const std::u16string shownValue = value.substr(0, value.find(u'\0'));
        FUZZ_CHECK(list.back().GetValue() == Leading(shownValue), "the leading number");
        conditions.push_back({shownOp, Leading(shownValue)});
    }
    while (!in.AtEnd()) {
        LONG row = 0;
        for (int b = 0; b < 4; ++b)
            row = static_cast<LONG>(static_cast<std::uint32_t>(row) << 8 | in.Byte());
        bool all = true;
        for (std::size_t i = 0; i < conditions.size(); ++i) {
            const bool holds = Holds(conditions[i].op, conditions[i].value, row);
            all = all && holds;
        }
        std::size_t i = 0;
        for (const CPositionPredicate& condition : list) {
            FUZZ_CHECK(condition.Test(row) == Holds(conditions[i].op, conditions[i].value, row),
                       "a condition holds as its operator says");
            ++i;
        }
        FUZZ_CHECK(TestPositions(list, row) == all, "a list holds when every member does");
    }
    return 0;
}
