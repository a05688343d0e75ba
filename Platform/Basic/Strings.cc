/*
 * Changes case by a fixed distance of 0x20 between paired letters, without consulting a locale,
 * and trims and replaces by plain searches over the text.
 */
#include "Platform/Basic/Strings.h"

namespace Brenmoor::Platform::Basic {
namespace {

// Upper-case letters of A-Z and Latin-1 (U+00C0 to U+00DE but the multiplication sign).
bool IsUpper(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
}

// U+00DF and U+00FF stay out: neither has its capital 0x20 below, so UCase would turn them into
// unrelated characters.
bool IsLower(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7);
}

}  // namespace

std::u16string LCase(std::u16string_view text) {
    std::u16string result(text);
    for (char16_t& c : result) {
        if (IsUpper(c)) c = static_cast<char16_t>(c + 0x20);
    }
    return result;
}

std::u16string UCase(std::u16string_view text) {
    std::u16string result(text);
    for (char16_t& c : result) {
        if (IsLower(c)) c = static_cast<char16_t>(c - 0x20);
    }
    return result;
}

std::u16string Trim(std::u16string_view text) {
    const size_t first = text.find_first_not_of(u' ');
    // Empty or all-space text ends here, so both searches below find a character.
    if (first == std::u16string_view::npos) return {};
    return std::u16string(text.substr(first, text.find_last_not_of(u' ') - first + 1));
}

std::u16string Replace(std::u16string_view text, std::u16string_view find,
                       std::u16string_view with) {
    // An empty match would not move `from` forward, and the loop below would not end.
    if (find.empty()) return std::u16string(text);
    std::u16string result;
    size_t from = 0;
    for (size_t at; (at = text.find(find, from)) != std::u16string_view::npos;
         from = at + find.size()) {
        result.append(text.substr(from, at - from)).append(with);
    }
    return result.append(text.substr(from));
}

}  // namespace Brenmoor::Platform::Basic
