/*
 * Turns the path a client sent into a name that can be checked and compared. DecodeRequestPath
 * undoes the escapes, and StaysInside and FileKey let Platform::ConfineToBase judge the result
 * against a placeholder base folder. IsScriptSource expects a key made by FileKey, because it
 * compares in lower case only.
 */
#include "ZORRuntime/CWebServerPath.h"

#include "Platform/Files/Path.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::ZORRuntime {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<CoreLibrary::CBstr> DecodeRequestPath(std::u16string_view page) {
    page = page.substr(0, page.find(u'?'));
    if (!page.empty() && page.front() == u'/') page.remove_prefix(1);
    // Escapes stand for bytes, so decoding happens in UTF-8: "%C3%A9" must become two bytes before
    // they are read as one letter.
    const std::string raw = Platform::WideToUtf8(page);
    std::string decoded;
    decoded.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            decoded += raw[i];
            continue;
        }
        // Both digits must exist before they are read: "%20" gives 2 * 16 + 0 = 32, a blank, while
        // a closing "%2" is refused.
        const int high = i + 2 < raw.size() ? HexDigit(raw[i + 1]) : -1;
        const int low = high >= 0 ? HexDigit(raw[i + 2]) : -1;
        if (low < 0) return std::nullopt;
        const char c = static_cast<char>(high * 16 + low);
        if (c == '/' || c == '\\' || c == '\0') return std::nullopt;
        decoded += c;
        // With the loop's own step this passes all three characters, so "%2541" yields "%41" and
        // is not decoded again.
        i += 2;
    }
    return CoreLibrary::CBstr(Platform::Utf8ToWide(decoded).c_str());
}

bool StaysInside(const CoreLibrary::CBstr& name) {
    return Platform::ConfineToBase(u"base", name.c_str()).has_value();
}

std::optional<CoreLibrary::CBstr> FileKey(const CoreLibrary::CBstr& application,
                                          const CoreLibrary::CBstr& name) {
    // The one-letter base puts "a\" before the name; those two characters are cut off below, and
    // the application takes their place.
    const std::optional<std::u16string> confined = Platform::ConfineToBase(u"a", name.c_str());
    if (!confined) return std::nullopt;
    std::u16string key = std::u16string(application.c_str()) + u'\\' +
                         (confined->size() > 2 ? confined->substr(2) : std::u16string());
    while (!key.empty() && (key.back() == u'.' || key.back() == u' ')) key.pop_back();
    CoreLibrary::CBstr lower(key.c_str());
    lower.MakeLower();
    return lower;
}

bool IsScriptSource(const CoreLibrary::CBstr& key) {
    // Without a "\" ReverseFind gives -1, so the name starts at 0 and is the whole key.
    const std::u16string_view name =
        std::u16string_view(key.c_str())
            .substr(static_cast<std::size_t>(key.ReverseFind(u'\\') + 1));
    return name == u"global.asa" || name.ends_with(u".inc");
}

}  // namespace Brenmoor::ZORRuntime
