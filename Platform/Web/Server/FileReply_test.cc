#include "Platform/Web/Server/FileReply.h"

#include <gtest/gtest.h>

namespace {

using Brenmoor::Platform::Web::EntityTag;
using Brenmoor::Platform::Web::FileConditions;
using Brenmoor::Platform::Web::FileStamp;
using Brenmoor::Platform::Web::PlanFileReply;

// A file of 100 bytes last changed at 2001-09-09 01:46:40.000000005 UTC, inode 0x1234 of
// device 0x803.
constexpr FileStamp kFile{100, 1'000'000'000, 5, 0x803, 0x1234};
constexpr const char* kDate = "Sun, 09 Sep 2001 01:46:40 GMT";
constexpr const char* kTag = "\"803-1234-3b9aca00.5-64\"";

// Each part of the stamp changes the ETag: a file rewritten within one second, or another
// file put in its place, is not the one a client's tag names.
TEST(FileReply, TheETagNamesTheFileAndItsTimeToTheNanosecond) {
    EXPECT_EQ(EntityTag(kFile), kTag);
    EXPECT_EQ(EntityTag({}), "\"0-0-0.0-0\"");
    const FileStamp others[] = {{99, 1'000'000'000, 5, 0x803, 0x1234},
                                {100, 1'000'000'001, 5, 0x803, 0x1234},
                                {100, 1'000'000'000, 6, 0x803, 0x1234},
                                {100, 1'000'000'000, 5, 0x804, 0x1234},
                                {100, 1'000'000'000, 5, 0x803, 0x1235}};
    for (const FileStamp& other : others) EXPECT_NE(EntityTag(other), kTag) << EntityTag(other);
}

TEST(FileReply, ConditionsAndRangesChooseTheReply) {
    struct Case {
        const char* name;
        FileConditions request;
        int status;
        long long offset, length;
        const char* contentRange;
    } cases[] = {
        {"plain", {}, 200, 0, 100, ""},
        {"its tag", {.ifNoneMatch = kTag}, 304, 0, 0, ""},
        {"its tag among others, weak",
         {.ifNoneMatch = "\"x\", W/\"803-1234-3b9aca00.5-64\""},
         304,
         0,
         0,
         ""},
        {"any tag", {.ifNoneMatch = " * "}, 304, 0, 0, ""},
        {"another tag", {.ifNoneMatch = "\"803-1234-3b9aca00.5-63\""}, 200, 0, 100, ""},
        {"its date", {.ifModifiedSince = kDate}, 304, 0, 0, ""},
        // A later date is no proof: the file may have been replaced by an older one.
        {"a later date", {.ifModifiedSince = "Mon, 01 Jan 2024 00:00:00 GMT"}, 200, 0, 100, ""},
        // The tag decides when both are sent.
        {"another tag, its date",
         {.ifNoneMatch = "\"x\"", .ifModifiedSince = kDate},
         200,
         0,
         100,
         ""},
        {"a range", {.range = "bytes=10-19"}, 206, 10, 10, "bytes 10-19/100"},
        {"a range past the end", {.range = "bytes=90-200"}, 206, 90, 10, "bytes 90-99/100"},
        {"an open range", {.range = "bytes=95-"}, 206, 95, 5, "bytes 95-99/100"},
        {"the last byte", {.range = "Bytes=99-99"}, 206, 99, 1, "bytes 99-99/100"},
        {"a range beyond the file", {.range = "bytes=100-"}, 416, 0, 0, "bytes */100"},
        {"a suffix", {.range = "bytes=-30"}, 200, 0, 100, ""},
        {"several ranges", {.range = "bytes=0-1,5-6"}, 200, 0, 100, ""},
        {"a backwards range", {.range = "bytes=9-1"}, 200, 0, 100, ""},
        {"another unit", {.range = "items=0-1"}, 200, 0, 100, ""},
        {"no numbers", {.range = "bytes=-"}, 200, 0, 100, ""},
        {"a signed number", {.range = "bytes=+1-2"}, 200, 0, 100, ""},
        {"a number too large", {.range = "bytes=99999999999999999999-"}, 200, 0, 100, ""},
        {"a range, its tag", {.range = "bytes=0-0", .ifRange = kTag}, 206, 0, 1, "bytes 0-0/100"},
        {"a range, its date", {.range = "bytes=0-0", .ifRange = kDate}, 206, 0, 1, "bytes 0-0/100"},
        // The file changed since the part the client holds: it gets the whole.
        {"a range, another tag", {.range = "bytes=0-0", .ifRange = "\"x\""}, 200, 0, 100, ""},
        {"a range, a weak tag",
         {.range = "bytes=0-0", .ifRange = "W/\"803-1234-3b9aca00.5-64\""},
         200,
         0,
         100,
         ""},
        {"a range, its tag unchanged", {.ifNoneMatch = kTag, .range = "bytes=0-0"}, 304, 0, 0, ""},
    };
    for (const Case& c : cases) {
        const auto part = PlanFileReply(kFile, c.request);
        EXPECT_EQ(part.status, c.status) << c.name;
        EXPECT_EQ(part.offset, c.offset) << c.name;
        EXPECT_EQ(part.length, c.length) << c.name;
        EXPECT_EQ(part.contentRange, c.contentRange) << c.name;
    }
    // An empty file has no byte to send in part.
    EXPECT_EQ(PlanFileReply({0, 0}, {.range = "bytes=0-"}).status, 416);
    EXPECT_EQ(PlanFileReply({0, 0}, {}).length, 0);
}

}  // namespace
