// Text helpers of the script page engine: the script engine's string bytes, and
// the encodings pages use (HTML, URL, form bodies).
//
// The script engine keeps strings in an extended UTF-8 in which a character
// outside the basic plane may appear either as one 4-byte sequence or as two
// 3-byte surrogate halves. ScriptToUtf8 and ScriptToWide accept both and give
// standard UTF-8 / UTF-16; anything undecodable becomes U+FFFD. Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Base/Types.h"

namespace Brenmoor::Platform {

PLATFORM_API std::string ScriptToUtf8(std::string_view text);
PLATFORM_API std::u16string ScriptToWide(std::string_view text);
// Text from outside (a request) as the script engine may take it: valid UTF-8,
// each undecodable byte U+FFFD. Raw bytes could otherwise read as the engine's
// internal (hidden) names.
PLATFORM_API std::string UntrustedToScript(std::string_view text);
// out += ScriptToUtf8(text), without a copy in the common case.
PLATFORM_API void AppendScriptText(std::string& out, std::string_view text);

// & < > " ' as character references.
PLATFORM_API std::string HtmlEncode(std::string_view text);
// Letters, digits and "-_.*" stay; a blank becomes '+'; every other byte %XX.
PLATFORM_API std::string UrlEncode(std::string_view text);
// '+' -> blank, %XX -> its byte (a malformed escape stays as written).
PLATFORM_API std::string UrlDecode(std::string_view text);

using NameValues = std::vector<std::pair<std::string, std::string>>;
// "a=1&b=2" -> {a,1},{b,2}, names and values URL-decoded; empty pieces skipped.
PLATFORM_API NameValues ParseUrlEncoded(std::string_view text);
// A Cookie header "a=1; b=2" -> {a,1},{b,2}, values URL-decoded.
PLATFORM_API NameValues ParseCookieHeader(std::string_view text);

}  // namespace Brenmoor::Platform
