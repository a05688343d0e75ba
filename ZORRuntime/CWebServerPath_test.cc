#include "ZORRuntime/CWebServerPath.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Brenmoor::ZORRuntime::DecodeRequestPath;
using Brenmoor::ZORRuntime::FileKey;
using Brenmoor::ZORRuntime::IsScriptSource;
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

// Every spelling of a file's name gives its one key, so a source is known however it is
// asked for.
TEST(CWebServerPath, FileKeysAndScriptSources) {
    struct Case {
        const char16_t* application;
        const char16_t* name;
        const char16_t* key;  // null: refused
        bool source;
    } cases[] = {
        {u"shop", u"shop.inc", u"shop\\shop.inc", true},
        {u"Shop", u"SHOP.INC", u"shop\\shop.inc", true},
        {u"shop", u".\\shop.inc. .", u"shop\\shop.inc", true},
        {u"shop", u"lib\\\\.\\Common.txt", u"shop\\lib\\common.txt", false},
        {u"shop", u"lib/common.txt", u"shop\\lib\\common.txt", false},
        {u"shop", u"Global.asa", u"shop\\global.asa", true},
        {u"shop", u"sub\\global.asa", u"shop\\sub\\global.asa", true},
        {u"", u"global.asa", u"\\global.asa", true},
        {u"shop", u"global.asa.htm", u"shop\\global.asa.htm", false},
        {u"shop", u"x.inc.asp", u"shop\\x.inc.asp", false},
        {u"shop", u"..\\shop.inc", nullptr, false},
    };
    for (const Case& c : cases) {
        const auto key = FileKey(c.application, c.name);
        ASSERT_EQ(key.has_value(), c.key != nullptr);
        if (key) {
            EXPECT_EQ(std::u16string(key->c_str()), c.key);
            EXPECT_EQ(IsScriptSource(*key), c.source);
        }
    }
}

}  // namespace
