#include "GroceryRules/SearchClause.h"

#include "Platform/Basic/Strings.h"

namespace Brenmoor::Grocery {
namespace {

using Platform::Basic::LCase;
using Platform::Basic::Replace;
using Platform::Basic::Trim;

constexpr std::u16string_view kQuote = u"&quot;";

// Quotes as data: a raw double quote is dropped, an apostrophe doubled.
std::u16string AsData(std::u16string_view text) {
    return Replace(Replace(text, u"\"", u""), u"'", u"''");
}

// Encoded quotes next to a keyword go; a pair around the whole text goes; the others
// separate phrases.
std::u16string NormaliseQuotes(std::u16string text) {
    static constexpr std::u16string_view kReplacements[][2] = {
        {u" and &quot;", u" and "}, {u" and&quot;", u" and "}, {u" not &quot;", u" not "},
        {u" not&quot;", u" not "},  {u" or &quot;", u" or "},  {u" or&quot;", u" or "},
        {u"&quot; and ", u" and "}, {u"&quot;and ", u" and "}, {u"&quot; not ", u" not "},
        {u"&quot;not ", u" not "},  {u"&quot; or ", u" or "},  {u"&quot;or ", u" or "},
    };
    for (const auto& [find, with] : kReplacements) text = Replace(text, find, with);
    if (text.starts_with(kQuote)) text.erase(0, kQuote.size());
    if (text.ends_with(kQuote)) text.erase(text.size() - kQuote.size());
    return Replace(text, kQuote, u" or ");
}

// Lower-cases the token in place; true for " and ", " not " and " or ".
bool IsKeyword(std::u16string& token) {
    token = LCase(token);
    return token == u" and " || token == u" not " || token == u" or ";
}

std::u16string FormatInflectional(std::u16string_view phrase) {
    return u"FORMSOF (INFLECTIONAL,\"" + AsData(phrase) + u"\")";
}

// The walk over the padded text's tokens (each with the space on either side).
class ClauseBuilder {
public:
    void Token(std::u16string token) {
        if (IsKeyword(token)) {
            Flush();
            appended_ = token == u" not " && previous_ != u" and " ? u" AND NOT " : token;
            result_ += appended_;
            previous_ = token;
            return;
        }
        std::u16string word = Trim(Replace(token, u"\"", u""));
        if (word.size() == 1) word += u"xyxz";
        if (word.empty()) return;
        phrase_ += u" " + word;
        previous_.clear();
        appended_.clear();
    }
    std::u16string Finish() {
        if (!Trim(phrase_).empty()) {
            Flush();
        } else if (!appended_.empty()) {
            result_.erase(result_.size() - appended_.size());  // a trailing keyword
        }
        return Trim(result_);
    }

private:
    void Flush() {
        if (!Trim(phrase_).empty()) result_ += FormatInflectional(Trim(phrase_));
        phrase_.clear();
    }

    std::u16string phrase_, result_, previous_, appended_;
};

}  // namespace

std::u16string FormatDynamicClause(std::u16string_view list) {
    return u"'\"" + Replace(AsData(list), u",", u"\" OR \"") + u"\"'";
}

std::u16string FormatSearchClause(std::u16string& search) {
    search = u" " + NormaliseQuotes(search) + u" ";
    ClauseBuilder builder;
    for (size_t start = 0; start + 1 < search.size();) {
        const size_t p = search.find(u' ', start);
        const size_t q = p == std::u16string::npos ? p : search.find(u' ', p + 1);
        if (q == std::u16string::npos) break;
        builder.Token(search.substr(p, q - p + 1));
        start = q;
    }
    return builder.Finish();
}

}  // namespace Brenmoor::Grocery
