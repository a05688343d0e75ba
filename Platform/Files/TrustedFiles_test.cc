#include "Platform/Files/TrustedFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Platform/Base/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace Brenmoor::Platform;
using namespace std::string_literals;

// A path is taken whole: a NUL in it would end the walk early while a check reads on,
// so a climb after it (base + "/..\0") could name the folder above the base.
TEST(TrustedFiles, APathWithANulIsRefusedWhereverItIsGiven) {
    Brenmoor::Testing::TempDir dir;
    const std::string base = dir.str() + "/base";
    fs::create_directories(base + "/shop");
    std::string real = "untouched";
    std::string refusal;
    FileInfo info;
    const struct {
        std::string base;
        std::string path;
    } resolved[] = {
        {base, base + "/..\0"s},
        {base, base + "/shop\0/../.."s},
        {base + "\0/.."s, base + "\0/../shop"s},
    };
    for (const auto& c : resolved) {
        EXPECT_EQ(PassGate(c.path, GateUse::Look, &real, {c.base, true}, &info),
                  ERROR_INVALID_NAME);
        EXPECT_EQ(real, "untouched");
    }
    EXPECT_EQ(ResolveTrustedFile(base + "/shop\0/.."s, &real, &refusal), ERROR_INVALID_NAME);
    TrustedLocation location;
    EXPECT_EQ(location.Open(base + "/shop\0/.."s, &refusal), ERROR_INVALID_NAME);
    EXPECT_EQ(location.Path(), "");
    // Without the NUL the climb is seen.
    EXPECT_EQ(PassGate(base + "/..", GateUse::Look, &real, {base, true}, &info),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(LastGateRefusal(), base + "/.. leads outside " + base + " (to " + dir.str() + ")");
}

}  // namespace
