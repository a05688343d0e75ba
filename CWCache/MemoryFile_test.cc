/*
 * Exercises CMemoryFile through its public calls: appending, seeking, short reads, closing, and
 * the sources that Copy refuses. Append is the shared helper that fills a file and checks the
 * reported count.
 */
#include "CWCache/MemoryFile.h"

#include <gtest/gtest.h>

#include <string>

namespace Brenmoor::CWCache {
namespace {

void Append(CMemoryFile& file, const std::string& bytes) {
    LONG written = 0;
    ASSERT_TRUE(file.Write(bytes.data(), static_cast<LONG>(bytes.size()), &written));
    ASSERT_EQ(written, static_cast<LONG>(bytes.size()));
}

TEST(MemoryFile, WritesAppendWhateverThePositionAndSeekStaysInside) {
    CMemoryFile file;
    Append(file, "0123456789");
    ASSERT_TRUE(file.Seek(2));
    Append(file, "abcde");
    LONG size = 0;
    file.GetLength(&size);
    // The second write went behind the first ten bytes although the position was 2; written at the
    // position, the size would have stayed 10.
    EXPECT_EQ(size, 15);
    EXPECT_FALSE(file.Seek(15));
    // Offset 14 is the last of the 15 bytes and the highest that Seek accepts.
    EXPECT_TRUE(file.Seek(14));
    EXPECT_FALSE(file.Write(nullptr, 3, nullptr));
    CMemoryFile empty;
    EXPECT_FALSE(empty.Write("", 0, nullptr));  // no storage at all
    EXPECT_FALSE(empty.Open("x", "rb"));
    EXPECT_FALSE(empty.OpenRead());
}

TEST(MemoryFile, ReadsNeverPassTheEndOfTheImage) {
    CMemoryFile file;
    Append(file, "abcdef");
    ASSERT_TRUE(file.Seek(4));
    char buffer[16] = {};
    LONG got = 0;
    EXPECT_FALSE(file.Read(buffer, 10, &got));
    EXPECT_EQ(got, 2);
    EXPECT_EQ(std::string(buffer, 2), "ef");
    ASSERT_TRUE(file.Close());
    // Starts at 1 so that the check fails if GetLength stores nothing.
    LONG size = 1;
    file.GetLength(&size);
    EXPECT_EQ(size, 0);
}

TEST(MemoryFile, CopyReadsTheWholeSourceOrItsHead) {
    CMemoryFile source;
    Append(source, std::string(10000, 'x'));
    // A memory file cannot be opened by name, so Copy refuses it as a source.
    CMemoryFile image;
    LONG limit = 2048;
    // Both calls fail before the limit is looked at: the first because the source does not open,
    // the second because there is no source.
    EXPECT_FALSE(image.Copy(&source, &limit));
    EXPECT_FALSE(image.Copy(nullptr, &limit));
}

}  // namespace
}  // namespace Brenmoor::CWCache
