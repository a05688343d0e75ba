/*
 * Wraps raw pointers and lengths in string views for the platform's conversion, testing for null
 * first because measuring the length reads the text.
 */
#include "CWCache/CodePage.h"

#include <cstring>

namespace Brenmoor::CWCache {

std::string ToNarrow(const WCHAR* text, int n) {
    if (text == nullptr) return {};
    if (n < 0) n = static_cast<int>(std::char_traits<char16_t>::length(text));
    return Brenmoor::Platform::WideToNarrow(std::u16string_view(text, static_cast<size_t>(n)));
}

std::u16string ToWide(const char* text, int n) {
    if (text == nullptr) return {};
    if (n < 0) n = static_cast<int>(std::strlen(text));
    return Brenmoor::Platform::NarrowToWide(std::string_view(text, static_cast<size_t>(n)));
}

}  // namespace Brenmoor::CWCache
