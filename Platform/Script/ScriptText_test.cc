// Request text as pages receive it: valid UTF-8 passes, every byte of a sequence that is
// no UTF-8 becomes one U+FFFD, so no spelling of a character but its own reaches a page.
#include "Platform/Script/ScriptText.h"

#include <gtest/gtest.h>

namespace Brenmoor::Platform {
namespace {

TEST(UntrustedToScript, EachByteOfABadSequenceIsOneReplacementCharacter) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    const struct {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"ASCII and a NUL", std::string("a<\0b", 4), std::string("a<\0b", 4)},
        {"two, three and four bytes", "\xC3\xB6\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xB6\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"overlong '<'", "\xC0\xBC", r + r},
        {"overlong '/'", "\xC0\xAF", r + r},
        {"overlong NUL", "\xC0\x80", r + r},
        {"overlong three bytes", "\xE0\x80\xAF", r + r + r},
        {"overlong four bytes", "\xF0\x80\x80\xBC", r + r + r + r},
        {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"lead F5", "\xF5\x80\x80\x80", r + r + r + r},
        {"cut short", "a\xE2\x82", "a" + r + r},
        {"lone continuation", "\x80x", r + "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UntrustedToScript(c.in), c.out) << c.name;
    }
}

}  // namespace
}  // namespace Brenmoor::Platform
