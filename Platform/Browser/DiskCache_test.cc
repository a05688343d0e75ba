// The cache's entry files as a browser writes them, and files that do not read as one.
#include "Platform/Browser/DiskCache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Base/TestSupport.h"

namespace Brenmoor::Platform {
namespace {

namespace fs = std::filesystem;

// Lays out a cache folder inside a temporary directory that serves as the profile. The longer
// WriteEntry writes the magic and key length exactly as given, so a test can make them disagree
// with the file.
class DiskCacheTest : public ::testing::Test {
protected:
    fs::path Folder() const { return dir_.path() / "Default" / "Cache" / "Cache_Data"; }
    std::string Profile() const { return dir_.path().string(); }

    // An entry file: the header (magic, version 5, key length, key hash, padding), the
    // key, then a body.
    void WriteEntry(const std::string& name, const std::string& key, uint64_t magic,
                    uint32_t keyLength) {
        fs::create_directories(Folder());
        std::string bytes;
        // Lowest byte first, as EntryUrl reads them: put(5, 4) writes 05 00 00 00.
        const auto put = [&](uint64_t value, int count) {
            for (int i = 0; i < count; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
        };
        put(magic, 8);
        put(5, 4);
        put(keyLength, 4);
        put(0x1234, 4);
        put(0, 4);
        bytes += key + "<html>cached</html>";
        std::ofstream(Folder() / name, std::ios::binary) << bytes;
    }
    void WriteEntry(const std::string& hash, const std::string& url) {
        const std::string key = "1/0/_dk_http://127.0.0.1 http://127.0.0.1 " + url;
        // Goes first because this call creates the folder that the two streams below write into.
        WriteEntry(hash + "_0", key, kMagic, static_cast<uint32_t>(key.size()));
        for (const char* part : {"_1", "_s"}) std::ofstream(Folder() / (hash + part)) << "more";
    }
    bool Exists(const std::string& name) const { return fs::exists(Folder() / name); }

    static constexpr uint64_t kMagic = 0xfcfb6d1ba7725c30ULL;
    Testing::TempDir dir_;
};

// The three decoys all have "shop" in their URL, so one wrongly read as an entry would be listed
// and deleted.
TEST_F(DiskCacheTest, DeletesTheEntriesOfMatchingUrlsOnly) {
    WriteEntry("00000000000000a1", "http://127.0.0.1:8080/Shop/default.asp");
    WriteEntry("00000000000000b2", "http://127.0.0.1:8080/other/default.asp");
    // Not entries: a wrong magic number, a key longer than its file, a name of another kind.
    WriteEntry("00000000000000c3_0", "http://127.0.0.1/shop/x", kMagic + 1, 23);
    // The file has 24 + 23 + 19 = 66 bytes, far too few for a key of 1000.
    WriteEntry("00000000000000d4_0", "http://127.0.0.1/shop/y", kMagic, 1000);
    // Magic and length are right here (the URL has 23 characters), so only the missing "_0" keeps
    // it out.
    WriteEntry("index", "http://127.0.0.1/shop/z", kMagic, 23);

    EXPECT_EQ(CachedUrls(Profile()).size(), 2u);
    // Differs in case from "Shop" in the stored URL, so it matches only if both sides are folded.
    EXPECT_TRUE(DeleteCachedUrls(Profile(), "sHoP"));
    for (const char* part : {"_0", "_1", "_s"}) {
        EXPECT_FALSE(Exists(std::string("00000000000000a1") + part)) << part;
        EXPECT_TRUE(Exists(std::string("00000000000000b2") + part)) << part;
    }
    for (const char* kept : {"00000000000000c3_0", "00000000000000d4_0", "index"})
        EXPECT_TRUE(Exists(kept)) << kept;
    EXPECT_EQ(CachedUrls(Profile()),
              std::vector<std::string>{"http://127.0.0.1:8080/other/default.asp"});
}

// The folder is never created here; deleting still reports true, since nothing matched and so
// nothing failed.
TEST_F(DiskCacheTest, AProfileWithoutACacheHoldsNothing) {
    EXPECT_TRUE(CachedUrls(Profile()).empty());
    EXPECT_TRUE(DeleteCachedUrls(Profile(), "shop"));
}

}  // namespace
}  // namespace Brenmoor::Platform
