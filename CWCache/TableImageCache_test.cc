#include "CWCache/TableImageCache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "CWCache/StatementTesting.h"
#include "Platform/Base/ProcessTesting.h"
#include "Platform/Files/FileSystem.h"

namespace Brenmoor::CWCache {
namespace {

namespace Fs = Brenmoor::Platform;

TableImage ImageOf(std::size_t size) { return std::make_shared<const std::string>(size, 'x'); }

TableImageVersion Version() { return {"dataitems", 3, 1, 2, 10, 100, 200}; }

TEST(TableImageCache, AnImageIsFoundOnlyAtTheVersionItWasStoredAt) {
    const struct {
        const char* what;
        std::function<void(TableImageVersion&)> change;
    } cases[] = {
        {"same version", [](TableImageVersion&) {}},
        {"other lock", [](TableImageVersion& v) { v.lockName = "other"; }},
        {"committed", [](TableImageVersion& v) { ++v.changeCount; }},
        {"other device", [](TableImageVersion& v) { ++v.device; }},
        {"renamed over", [](TableImageVersion& v) { ++v.inode; }},
        {"other size", [](TableImageVersion& v) { ++v.size; }},
        {"written", [](TableImageVersion& v) { ++v.modified; }},
        {"changed", [](TableImageVersion& v) { ++v.changed; }},
    };
    for (const auto& c : cases) {
        CTableImageCache cache(1000);
        const TableImage image = ImageOf(10);
        cache.Store("/t", Version(), image, true);
        TableImageVersion asked = Version();
        c.change(asked);
        EXPECT_EQ(cache.Find("/t", asked) == image, asked == Version()) << c.what;
        EXPECT_EQ(cache.Find("/u", Version()), nullptr) << c.what;
    }
}

TEST(TableImageCache, KeepsOnlySettledImagesWithinItsLimit) {
    CTableImageCache cache(1000);
    // Written in the tick of its reading: its change time may stay through a later write.
    cache.Store("/unsettled", Version(), ImageOf(10), false);
    EXPECT_EQ(cache.Find("/unsettled", Version()), nullptr);
    // Above a quarter of the limit: never kept.
    cache.Store("/large", Version(), ImageOf(251), true);
    EXPECT_EQ(cache.Find("/large", Version()), nullptr);
    EXPECT_EQ(cache.GetBytes(), 0u);

    // Over the limit the least recently found goes first.
    for (const char* path : {"/a", "/b", "/c", "/d"})
        cache.Store(path, Version(), ImageOf(250), true);
    ASSERT_NE(cache.Find("/a", Version()), nullptr);
    cache.Store("/e", Version(), ImageOf(250), true);
    EXPECT_EQ(cache.Find("/b", Version()), nullptr);
    for (const char* path : {"/a", "/c", "/d", "/e"})
        EXPECT_NE(cache.Find(path, Version()), nullptr) << path;
    EXPECT_EQ(cache.GetBytes(), 1000u);

    // A stored image replaces the path's entry; a dropped one is gone; holders keep theirs.
    const TableImage held = cache.Find("/a", Version());
    TableImageVersion next = Version();
    ++next.changeCount;
    cache.Store("/a", next, ImageOf(100), true);
    EXPECT_EQ(cache.Find("/a", Version()), nullptr);
    EXPECT_NE(cache.Find("/a", next), nullptr);
    cache.Drop("/a");
    EXPECT_EQ(cache.Find("/a", next), nullptr);
    EXPECT_EQ(held->size(), 250u);
    EXPECT_EQ(cache.GetBytes(), 750u);
}

class SharedTableReadTest : public Testing::StatementTest {
protected:
    std::string ItemsPath() const { return folder + "/Items"; }

    // Until the clock has left the tick of the table file's last change: a read
    // from then on may be kept.
    void WaitSettled() const {
        Fs::FileInfo info;
        ASSERT_EQ(Fs::FileSystem::Current()->GetInfo(ItemsPath(), &info), ERROR_SUCCESS);
        ASSERT_TRUE(Brenmoor::Testing::WaitUntil(
            [&] { return Fs::FileClockNow() > info.changedNanoseconds; }, std::chrono::minutes(2)));
    }

    // The rows of Items, read the way a relationship read does, and whether the
    // file was read for them.
    std::pair<std::vector<std::string>, bool> ReadItems() {
        CTableImageCache& cache = CTableImageCache::Shared();
        const std::uint64_t misses = cache.GetMisses();
        std::vector<std::string> rows =
            Select("SELECT Name, Price FROM Items WHERE Price > 0 ORDER BY Price");
        db.Close();  // the read hold goes, as at the end of a request
        return {rows, cache.GetMisses() != misses};
    }

    // Items with pear and kale, kept in the cache.
    void PrimeItems() {
        CreateItems({"('pear', 3, 'fruit')", "('kale', 1, 'veg')"});
        WaitSettled();
        ReadItems();
        const auto [rows, read] = ReadItems();
        ASSERT_EQ(rows, (std::vector<std::string>{"kale|1", "pear|3"}));
        ASSERT_FALSE(read);
    }
};

TEST_F(SharedTableReadTest, AnUnchangedTableIsReadFromTheFileOnce) {
    CreateItems({"('pear', 3, 'fruit')", "('kale', 1, 'veg')"});
    WaitSettled();
    EXPECT_TRUE(ReadItems().second);
    const std::uint64_t hits = CTableImageCache::Shared().GetHits();
    for (int i = 0; i < 3; ++i) {
        const auto [rows, read] = ReadItems();
        EXPECT_EQ(rows, (std::vector<std::string>{"kale|1", "pear|3"}));
        EXPECT_FALSE(read);
    }
    EXPECT_EQ(CTableImageCache::Shared().GetHits(), hits + 3);
    // A change reads the table into its own columns; the next read sees what it wrote.
    EXPECT_EQ(Run("UPDATE Items SET Price = 7 WHERE Name = 'kale'"), "");
    EXPECT_EQ(ReadItems().first, (std::vector<std::string>{"pear|3", "kale|7"}));
}

// A read of the whole table (as a change reads it) copies every column out at
// once: it takes a kept image, but without one it reads the file straight and
// keeps no image of its own.
TEST_F(SharedTableReadTest, AWholeTableReadTakesAKeptImageButKeepsNone) {
    CreateItems({"('pear', 3, 'fruit')", "('kale', 1, 'veg')"});
    WaitSettled();
    CTableImageCache& cache = CTableImageCache::Shared();
    const std::vector<std::string> whole{"pear|3|fruit", "kale|1|veg"};
    const auto readWhole = [&] {
        std::vector<std::string> rows = Select("SELECT * FROM Items");
        db.Close();
        return rows;
    };
    const std::size_t bytes = cache.GetBytes();
    EXPECT_EQ(readWhole(), whole);
    EXPECT_EQ(cache.GetBytes(), bytes);
    EXPECT_TRUE(ReadItems().second);
    const std::uint64_t hits = cache.GetHits();
    EXPECT_EQ(readWhole(), whole);
    EXPECT_EQ(cache.GetHits(), hits + 1);
}

TEST_F(SharedTableReadTest, EveryChangeOfTheTableIsSeenAtTheNextRead) {
    const std::vector<std::string> withLeek{"kale|1", "pear|3", "leek|4"};
    const struct {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> rows;
    } cases[] = {
        {"committed here",
         [this] { EXPECT_EQ(Run("INSERT INTO Items (Name, Price) VALUES ('leek', 4)"), ""); },
         withLeek},
        {"committed by another process",
         [] {
             const pid_t child = Brenmoor::Testing::Spawn([] {
                 CCWCacheInterface other;
                 if (other.OpenContainer(u"shop") != S_OK) return 1;
                 return Run("INSERT INTO Items (Name, Price) VALUES ('leek', 4)", other).empty()
                            ? 0
                            : 2;
             });
             EXPECT_EQ(Brenmoor::Testing::WaitChild(child), 0);
         },
         withLeek},
        {"renamed over",
         [this] {
             // Another table's file (the same rows, pear dearer) put in its place.
             std::filesystem::copy_file(ItemsPath(), folder + "/Saved");
             EXPECT_EQ(Run("UPDATE Items SET Price = 9 WHERE Name = 'pear'"), "");
             std::filesystem::copy_file(ItemsPath(), folder + "/Dearer");
             std::filesystem::rename(folder + "/Saved", ItemsPath());
             WaitSettled();
             ASSERT_EQ(ReadItems().first, (std::vector<std::string>{"kale|1", "pear|3"}));
             std::filesystem::rename(folder + "/Dearer", ItemsPath());
         },
         {"kale|1", "pear|9"}},
        {"written in place",
         [this] {
             // The same size: only the file's times tell.
             std::string bytes = ReadFile("Items");
             const size_t at = bytes.find("pear");
             ASSERT_NE(at, std::string::npos);
             std::fstream file(ItemsPath(), std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(static_cast<std::streamoff>(at));
             file.write("bear", 4);
         },
         {"kale|1", "bear|3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(ItemsPath());
        PrimeItems();
        c.change();
        EXPECT_EQ(ReadItems().first, c.rows);
    }
}

}  // namespace
}  // namespace Brenmoor::CWCache
