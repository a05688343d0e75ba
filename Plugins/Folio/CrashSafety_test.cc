// Writers killed at random points: a fresh process then finds every acknowledged file
// and property whole, the old version or the new one, never a torn one.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "Platform/Base/ProcessTesting.h"
#include "Plugins/Folio/FileTableTesting.h"

namespace Brenmoor::Folio::Testing {
namespace {

using namespace Brenmoor::Testing;

constexpr int kRoundsPerKind = 50;
constexpr unsigned kSeed = 20240611;

// The content of version v: its number first, then bytes that follow from it, over a
// length that changes from version to version (so a mix of two versions shows).
std::string Content(std::int32_t v) {
    std::string bytes = std::to_string(v) + ":";
    std::minstd_rand fill(static_cast<unsigned>(v) + 1);
    bytes.resize(500 + static_cast<std::size_t>(v) * 7919 % 20000);
    for (std::size_t i = bytes.find(':') + 1; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(fill());
    return bytes;
}

std::u16string PropertyText(std::int32_t v) {
    return Wide("P" + std::to_string(v) + std::string(v % 37, 'x'));
}

// The version a row or property text stands for; -1 when it is no whole version.
std::int32_t VersionOf(const std::string& content) {
    const std::int32_t v = std::atoi(content.c_str());
    return content == Content(v) ? v : -1;
}

std::int32_t PropertyVersion(const std::optional<std::u16string>& text) {
    if (!text || text->size() < 2) return -1;
    const std::int32_t v = std::atoi(Platform::WideToUtf8(text->substr(1)).c_str());
    return *text == PropertyText(v) ? v : -1;
}

struct Ack {
    char what;  // 'F' file, 'P' property
    std::int32_t version;
};

// Writes versions first, first + 1, ... of the file and the property, acknowledging
// each through `acks` once the table has returned. Runs until killed.
[[noreturn]] void Writer(const std::string& root, std::int32_t first, const Pipe<Ack>& acks) {
    ThroughConduit way;
    for (std::int32_t v = first;; ++v) {
        way.Update(root, u"f.bin", Content(v));
        acks.Send({'F', v});
        way.SetProperty(root, u"Ver", PropertyText(v));
        acks.Send({'P', v});
    }
}

// In a fresh process: the versions of the file and the property as found; -1 for one
// that is not whole, -2 for one the checker did not report.
std::pair<std::int32_t, std::int32_t> Check(const std::string& root) {
    Pipe<std::int32_t> found;
    const pid_t checker = Spawn([&] {
        ThroughConduit way;
        std::int32_t file = -1, property = -1;
        try {
            const auto row = way.Read(root, u"f.bin");
            if (row) file = VersionOf(row->data);
            property = PropertyVersion(way.GetProperty(root, u"Ver"));
        } catch (...) {
        }
        found.Send(file);
        found.Send(property);
        return 0;
    });
    EXPECT_EQ(WaitChild(checker, 60000), 0);
    const std::int32_t file = found.Receive(0, -2);
    return {file, found.Receive(0, -2)};
}

class CrashSafety : public ::testing::TestWithParam<const RootKind*> {
protected:
    void SetUp() override { LoadPlugin(conduit_); }
    void TearDown() override { conduit_.Shutdown(); }

    Brenmoor::Testing::TestEnvironment env_;
    Conduit::CConduit conduit_;
};

TEST_P(CrashSafety, KilledWritersLoseNothingAcknowledged) {
    const std::string root = GetParam()->make(env_.dir().path());
    Put(root, u"f.bin", Content(0));
    ThroughConduit().SetProperty(root, u"Ver", PropertyText(0));
    std::mt19937 random(kSeed);
    std::int32_t file = 0, property = 0;  // the versions found last
    int acknowledged = 0,
        inFlight = 0;  // writes acknowledged; kills that found none or a newer one
    for (int round = 0; round < kRoundsPerKind; ++round) {
        const std::int32_t first = (round + 1) * 100000;
        Pipe<Ack> acks;
        const pid_t writer = Spawn([&]() -> int { Writer(root, first, acks); });
        KillAfter(writer, std::chrono::microseconds(random() % 60000));
        std::int32_t acked[2] = {-1, -1};  // file, property
        for (const Ack& ack : acks.Drain()) acked[ack.what == 'F' ? 0 : 1] = ack.version;

        const auto [fileNow, propertyNow] = Check(root);
        // Each is the last acknowledged version or the one being written when the
        // writer died; without an acknowledgement, the one before the round or the
        // round's first.
        const auto allowed = [first](std::int32_t before, std::int32_t acked, std::int32_t now) {
            if (acked < 0) return now == before || now == first;
            return now == acked || now == acked + 1;
        };
        ASSERT_TRUE(allowed(file, acked[0], fileNow))
            << GetParam()->name << " round " << round << ": file " << fileNow << " after "
            << acked[0];
        ASSERT_TRUE(allowed(property, acked[1], propertyNow))
            << GetParam()->name << " round " << round << ": property " << propertyNow << " after "
            << acked[1];
        file = fileNow;
        property = propertyNow;
        if (acked[0] >= 0) acknowledged += acked[0] - first + 1;
        if (fileNow != acked[0]) ++inFlight;
    }
    // Whatever temporary files the killed writers left, a listing shows the one file.
    std::vector<std::string> names;
    for (const Row& row : ThroughConduit().List(root)) names.push_back(row.name);
    EXPECT_EQ(names, std::vector<std::string>{"f.bin"});
}

INSTANTIATE_TEST_SUITE_P(Kinds, CrashSafety,
                         ::testing::Values(&kRootKinds[0], &kRootKinds[1], &kRootKinds[2]),
                         KindName);

}  // namespace
}  // namespace Brenmoor::Folio::Testing
