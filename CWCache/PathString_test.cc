/*
 * Checks the edge cases of CPathString and the widening done by CWString. The first test leads one
 * path through a chain of edits, so each expectation depends on the text left by the lines before
 * it.
 */
#include "CWCache/PathString.h"

#include <gtest/gtest.h>

#include <string>

#include "CWCache/WString.h"

namespace Brenmoor::CWCache {
namespace {

// Makes a missing buffer distinguishable from an empty text.
std::string Text(const CPathString& s) { return s.c_str() == nullptr ? "<null>" : s.c_str(); }

TEST(PathString, Operations) {
    CPathString none;
    EXPECT_EQ(none.c_str(), nullptr);
    EXPECT_EQ(none.GetLength(), 0);
    EXPECT_EQ(none.Compare("a"), -1);
    CPathString path("a:b:c");
    EXPECT_EQ(path.Find(":", 5), -1);
    EXPECT_EQ(path.Find(":", 2), 3);
    EXPECT_EQ(path.Replace(":", ""), 2);
    EXPECT_EQ(Text(path), "abc");
    EXPECT_EQ(path.GetLength(), 3);
    EXPECT_EQ(path.Replace("", "x"), 0);  // an empty search text must not loop
    // The length is 3, so the count becomes -1 and Mid returns an object that never got a buffer.
    EXPECT_EQ(Text(path.Mid(4)), "<null>");
    EXPECT_EQ(Text(path.Mid(1, 9)), "bc");
    EXPECT_EQ(Text(path.Left(2)), "ab");
    EXPECT_EQ(path.Insert(3, "d"), 4);  // at the length: appends
    EXPECT_EQ(path.Insert(9, "x"), 4);
    EXPECT_EQ(path.Delete(1, 2), 2);
    EXPECT_EQ(Text(path), "ad");
    path.Append("\\x.y");
    EXPECT_EQ(Text(path), "ad\\x.y");
    path = path;  // self-assignment keeps the text
    EXPECT_EQ(Text(path), "ad\\x.y");
    // 64 exceeds the capacity, so the old text is dropped and the length stays 0 until
    // RecalcLength.
    char* buffer = path.GetBuffer(64);
    std::snprintf(buffer, 64, "%s", "rewritten");
    path.RecalcLength();
    EXPECT_EQ(path.GetLength(), 9);
    EXPECT_EQ(Text(CPathString(u"caf\u00e9")), "caf\xE9");
}

TEST(WString, WidensByteByByteAndTerminates) {
    CWString text("a\x80");
    ASSERT_EQ(text.GetLength(), 2);
    EXPECT_EQ(text.c_str()[0], u'a');
    EXPECT_EQ(text.c_str()[1], u'\u0080');  // the byte's own value, not the code page's euro sign
    EXPECT_EQ(text.c_str()[2], 0);
    // Two characters and the terminator, at two bytes each.
    EXPECT_EQ(text.GetSize(), 6);
    text = static_cast<const char*>(nullptr);
    EXPECT_EQ(text.GetSize(), 0);
    EXPECT_EQ(text.c_str(), nullptr);
}

}  // namespace
}  // namespace Brenmoor::CWCache
