/*
 * Tables of inputs and exact outputs pin down which bytes each encoder escapes, so a change to
 * either set of kept bytes shows up as a failing row.
 */
#include "Platform/Net/UrlEncode.h"

#include <gtest/gtest.h>

namespace Brenmoor::Platform {
namespace {

// The explicit length of 4 in the control character row keeps its leading zero byte, at which a
// plain literal would end.
TEST(EncodeUrlQueryValue, EscapesOnlyWhatBreaksAQueryValue) {
    struct Case {
        std::string_view in;
        const char* out;
    } cases[] = {
        {"[@ID=5][@Revision=3]", "[@ID=5][@Revision=3]"},
        {"sync/server.asp", "sync/server.asp"},
        {"[@Name='O''Neil']", "[@Name='O''Neil']"},
        {"a&model=Other", "a%26model=Other"},
        {"50% off#top", "50%25%20off%23top"},
        {"1+1", "1%2B1"},
        {std::string_view("\0\t\x1F\x7F", 4), "%00%09%1F%7F"},
        {"caf\xC3\xA9", "caf%C3%A9"},  // bytes >= 0x80, whatever their encoding
        {"\xE9\xFF", "%E9%FF"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(EncodeUrlQueryValue(c.in), c.out) << c.in;
}

// "=" and "/" are escaped here, though EncodeUrlQueryValue keeps them.
TEST(EncodeFormValue, KeepsOnlyLettersDigitsAndFourMarks) {
    struct Case {
        std::string_view in;
        const char* out;
    } cases[] = {
        {"AB1 2CD", "AB1+2CD"},
        {"a&b=c", "a%26b%3Dc"},
        {"-_.*~+#%/", "-_.*%7E%2B%23%25%2F"},
        {"caf\xC3\xA9", "caf%C3%A9"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(EncodeFormValue(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace Brenmoor::Platform
