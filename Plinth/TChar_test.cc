/*
 * Checks conversion in both directions, and that a view is made once or, for the form already
 * held, is the caller's own pointer.
 */
#include "Plinth/TChar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Plinth/CBstr.h"

namespace Brenmoor::CoreLibrary {
namespace {

TEST(TChar, ConvertsWithTheAnsiCodePage) {
    _tchar_t narrow("\x80\xE9");
    // The conversion happens here; the later cast must return this same pointer.
    const WCHAR* wide = narrow;
    EXPECT_EQ(std::u16string(wide), u"\u20AC\u00E9");  // while CBstr widens byte by byte
    EXPECT_EQ(std::u16string(CBstr("\x80").c_str()), u"\u0080");
    EXPECT_EQ(narrow.size(), 2u);
    EXPECT_EQ(static_cast<const WCHAR*>(narrow), wide);  // made once and kept

    _tchar_t back(u"\u20AC\u00E9x");
    EXPECT_STREQ(static_cast<const char*>(back), "\x80\xE9x");
    EXPECT_EQ(back.size(), 3u);
}

TEST(TChar, HoldsTheTextItWasGivenAndNullStaysNull) {
    const char* text = "abc";
    _tchar_t held(text);
    EXPECT_EQ(static_cast<const char*>(held), text);
    // The casts pick the constructor, since a plain nullptr fits both pointer types.
    _tchar_t none(static_cast<const char*>(nullptr));
    EXPECT_EQ(static_cast<const WCHAR*>(none), nullptr);
    EXPECT_EQ(none.size(), 0u);
    _tchar_t noneWide(static_cast<const WCHAR*>(nullptr));
    EXPECT_EQ(static_cast<const char*>(noneWide), nullptr);
    // Unlike a null text, an empty one converts to a real, terminated string.
    _tchar_t empty(u"");
    EXPECT_STREQ(static_cast<const char*>(empty), "");
}

}  // namespace
}  // namespace Brenmoor::CoreLibrary
