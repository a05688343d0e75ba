#include "ZORRuntime/CWebServerPath.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Brenmoor::ZORRuntime::DecodeRequestPath;
using Brenmoor::ZORRuntime::StaysInside;

TEST(CWebServerPath, RequestPathsDecodeOnceAndStayInside) {
    struct Case {
        const char16_t* sent;
        const char16_t* decoded;  // null: refused
    } cases[] = {
        {u"/shop/a%20b.asp?x=%2F", u"shop/a b.asp"},
        {u"/shop/caf%C3%A9.htm", u"shop/caf\u00e9.htm"},
        {u"/shop/%252e.htm", u"shop/%2e.htm"},  // once only
        {u"/shop/..%2fx", nullptr},
        {u"/shop/..%5Cx", nullptr},
        {u"/shop/x%00.asp", nullptr},
        {u"/shop/%zz", nullptr},
        {u"/shop/%4", nullptr},
        {u"", u""},
    };
    for (const Case& c : cases) {
        const auto decoded = DecodeRequestPath(c.sent);
        ASSERT_EQ(decoded.has_value(), c.decoded != nullptr);
        if (decoded) {
            EXPECT_EQ(std::u16string(decoded->c_str()), c.decoded);
        }
    }
    struct Inside {
        const char16_t* name;
        bool inside;
    } names[] = {
        {u"a\\b.asp", true},      {u"a\\..b.asp", true},     {u"..\\x", false},
        {u"a\\..\\..\\x", false}, {u"\\etc\\passwd", false}, {u"/etc/passwd", false},
        {u"c:\\x.asp", false},    {u"a/../x", false},
    };
    for (const Inside& n : names) EXPECT_EQ(StaysInside(n.name), n.inside);
}

}  // namespace
