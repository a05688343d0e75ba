// The store: settings, sizes at the budget's limits, eviction and expiry as tables
// on an injected clock, counters, hash collisions, the bounded mutex, and a
// randomised run against a reference model.

#include "ZORMemory/CQueryResultCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "Platform/Com/Com.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/Text.h"
#include "Platform/Base/TestSupport.h"
#ifdef ZOREVENTLOG_LIBRARY
#include "EventLog/EventLogTestSupport.h"
#endif

namespace Brenmoor::ZORMemory {
namespace {

using CoreLibrary::CFileTime;
using CoreLibrary::CFileTimeSpan;

// Takes whole seconds only, narrowed to int; the longest span used here, a year of 31,536,000 s,
// still fits. Ticks are 100 ns, so Seconds(1) is 10,000,000 of them.
CFileTimeSpan Seconds(LONGLONG s) {
    CFileTimeSpan span;
    span.SetFileTimeSpan(0, 0, 0, static_cast<int>(s));
    return span;
}

// Merges the given values into the key: a value set earlier and not named in `lines` stays in
// force.
void SetSettings(const std::string& lines) {
    Platform::ImportRegistryText(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\QueryResultCache]\n" +
        lines + "\n");
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { CoInitialize(nullptr); }
    void TearDown() override { CoUninitialize(); }

    // A store on the test's clock, configured from `settings`.
    CQueryResultCache& Store(const std::string& settings = "") {
        // Empty settings leave the registry as it is. Configure then empties the store and zeroes
        // its counters, so the table tests can use the one store_ for case after case.
        if (!settings.empty()) SetSettings(settings);
        store_.Configure();
        return store_;
    }
    // Moves only the test's own time; the store sees it when it next asks its clock.
    void Advance(LONGLONG seconds) { now_ += Seconds(seconds).Ticks(); }

    void Put(const std::u16string& key, const std::u16string& value, CacheExpiry expiry = {}) {
        store_.Set(key.data(), key.size(), value.data(), value.size(), expiry);
    }
    // Not a passive look: a hit makes the entry the most recent and renews its sliding expiry, a
    // lookup raises the request counter, and an expired entry is released.
    std::optional<std::u16string> Find(const std::u16string& key) {
        std::u16string text;
        auto into = [&text](size_t bytes) -> void* {
            // The size is in bytes with the terminator: "value" arrives as 12 bytes, makes 6
            // characters here, and is 5 again after pop_back.
            text.resize(bytes / 2);  // with its terminator
            return text.data();
        };
        if (!store_.Get(key.data(), key.size(), into)) return std::nullopt;
        EXPECT_EQ(u'\0', text.back());
        text.pop_back();
        return text;
    }
    std::u16string Property(const WCHAR* name) {
        VARIANT v;
        VariantInit(&v);
        // A name the store does not know leaves the variant empty, so there is nothing to clear on
        // this path.
        if (!store_.GetProperty(name, &v)) return u"<none>";
        std::u16string text = v.vt == VT_BSTR ? std::u16string(v.bstrVal)
                                              : Platform::Utf8ToWide(std::to_string(v.lVal));
        VariantClear(&v);
        return text;
    }

    Testing::TestEnvironment env_;
    LONGLONG now_ = 1'000'000'000'000;
    // The lambda reads now_ at each call, so Advance takes effect at once. The member stands after
    // now_ and env_ so that both exist before the store is built and outlive it.
    CQueryResultCache store_{[this] { return CFileTime() + CFileTimeSpan(LARGE_INTEGER{.QuadPart = now_}); }};
};

// Blocks are 4,096 bytes and a partial one counts: 65,536 bytes give 16, 5,000 give 2, and the 1
// GiB limit gives 262,144. A value of the wrong registry type counts as missing, as the last case
// shows.
TEST_F(StoreTest, SettingsTakeTheirDefaultsAndLimits) {
    struct Case {
        const char* settings;
        DWORD buffer, slots, lockTimeout;
        LONGLONG intervalMs;
        size_t blocks;
    } cases[] = {
        {"", 65536, 1, 10, 10000, 16},
        {"\"LockTimeout\"=dword:00000005\n\"SlotCount\"=dword:00000000", 65536, 1, 10, 10000, 16},
        {"\"LockTimeout\"=dword:0000ea60\n\"ExpireInterval\"=dword:00000064", 65536, 1, 10000, 100, 16},
        {"\"BufferSize\"=dword:00001388\n\"SlotCount\"=dword:00000002", 5000, 2, 10, 10000, 2},
        // Every value takes a block: more slots than blocks are never used.
        {"\"SlotCount\"=dword:ffffffff", 65536, 16, 10, 10000, 16},
        // Near 4 GiB the block count must not wrap to 0.
        {"\"BufferSize\"=dword:ffffffff", CQueryResultCache::kMaxBufferSize, 1, 10, 10000, 262144},
        {"\"BufferSize\"=\"text\"", 65536, 1, 10, 10000, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        // Deletes the key first, since an import only adds: without this the BufferSize of 5,000
        // from the fourth case would still hold in the fifth, which expects the default.
        Platform::ImportRegistryText(
            "REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\QueryResultCache]\n");
        CQueryResultCache& store = Store(c.settings);
        EXPECT_EQ(c.buffer, store.BufferSize());
        EXPECT_EQ(c.slots, store.SlotCount());
        EXPECT_EQ(c.lockTimeout, store.LockTimeout());
        // One millisecond is 10,000 ticks.
        EXPECT_EQ(c.intervalMs * 10000, store.ExpireInterval().Ticks());
        EXPECT_EQ(c.blocks, store.BlockCount());
    }
}

#ifdef ZOREVENTLOG_LIBRARY
TEST_F(StoreTest, MissingSettingsAreLoggedAsWarnings) {
    EventLog::Testing::RegisterComponent();
    std::filesystem::path logs = env_ / "logs";
    std::filesystem::create_directories(logs);
    // Logging has to be set up before Store, because the warnings are written while Configure
    // reads the settings.
    EventLog::Testing::SetSettings(EventLog::Testing::FileLogging(logs));
    Store("\"SlotCount\"=dword:00000002");
    std::string all;
    for (const std::string& line : EventLog::Testing::LogLines(logs)) all += line + "\n";
    for (const char* name : {"BufferSize", "LockTimeout", "ExpireInterval"})
        EXPECT_NE(std::string::npos,
                  all.find(std::string("No '") + name + "' entry for query result caching"))
            << all;
    // The one setting that was given must not be reported, which shows that the warnings go by
    // name.
    EXPECT_EQ(std::string::npos, all.find("No 'SlotCount'")) << all;
}
#endif

TEST_F(StoreTest, ValuesFitUpToTheBufferSize) {
    CQueryResultCache& store = Store();
    Put(u"fits", std::u16string(32767, u'v'));  // 65,536 bytes with the terminator
    ASSERT_TRUE(Find(u"fits"));
    EXPECT_EQ(32767u, Find(u"fits")->size());
    // Empties the store so that the count of 0 below can only mean that the oversized value was
    // not stored; otherwise "fits" would still hold a slot.
    store.Clear();
    // 32,768 characters and the terminator are 65,538 bytes, two more than the buffer holds.
    Put(u"too big", std::u16string(32768, u'v'));
    EXPECT_FALSE(Find(u"too big"));
    EXPECT_EQ(0u, store.Inspect().usedSlots);
}

struct Step {
    char op;  // 's' store, 'g' read, 'r' remove, 'c' clear
    const char16_t* key;
    size_t length = 1;  // of the stored value
};

// In the large-value case, 30,000 characters take 60,002 bytes, or 15 of the 16 blocks. Four small
// entries leave 12 free, and the read has put the order at b, c, d, a, so three evictions suffice
// and a survives. Sixteen slots keep the slot limit out of play.
TEST_F(StoreTest, EvictionTakesTheLeastRecentlyUsed) {
    struct Case {
        const char* name;
        const char* settings;
        std::vector<Step> steps;
        std::vector<const char16_t*> present, gone;
    } cases[] = {
        {"a read makes K1 recent", "\"SlotCount\"=dword:00000002",
         {{'s', u"K1"}, {'s', u"K2"}, {'g', u"K1"}, {'s', u"K3"}},
         {u"K1", u"K3"}, {u"K2"}},
        {"no read: the oldest goes", "\"SlotCount\"=dword:00000002",
         {{'s', u"K1"}, {'s', u"K2"}, {'s', u"K3"}}, {u"K2", u"K3"}, {u"K1"}},
        {"a large value frees as many blocks as it needs", "\"SlotCount\"=dword:00000010",
         {{'s', u"a"}, {'s', u"b"}, {'s', u"c"}, {'s', u"d"}, {'g', u"a"}, {'s', u"big", 30000}},
         {u"a", u"big"}, {u"b", u"c", u"d"}},
        {"storing a present key keeps it where it was", "\"SlotCount\"=dword:00000002",
         {{'s', u"K1"}, {'s', u"K2"}, {'s', u"K1"}, {'s', u"K3"}}, {u"K2", u"K3"}, {u"K1"}},
        {"a removed entry frees its slot", "\"SlotCount\"=dword:00000002",
         {{'s', u"K1"}, {'s', u"K2"}, {'r', u"K1"}, {'s', u"K3"}}, {u"K2", u"K3"}, {u"K1"}},
        {"keys differ by case", "\"SlotCount\"=dword:00000002",
         {{'s', u"abc"}, {'s', u"ABC"}}, {u"abc", u"ABC"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store(c.settings);
        for (const Step& step : c.steps) {
            if (step.op == 's') Put(step.key, std::u16string(step.length, u'x'));
            // Read only for its effect on the recency order; the result does not matter.
            if (step.op == 'g') Find(step.key);
            if (step.op == 'r') store_.Remove(step.key, std::char_traits<char16_t>::length(step.key));
        }
        // Look at the gone keys first: reading the present ones changes nothing then.
        for (const char16_t* key : c.gone) EXPECT_FALSE(Find(key)) << Platform::WideToUtf8(key);
        for (const char16_t* key : c.present) EXPECT_TRUE(Find(key)) << Platform::WideToUtf8(key);
    }
}

TEST_F(StoreTest, TheFirstValueOfAKeyStays) {
    Store();
    Put(u"k", u"first");
    Put(u"k", u"second");
    EXPECT_EQ(u"first", Find(u"k"));
}

// Each read is given in seconds after the one before it. An entry goes only when its span is
// exceeded, not when it is reached. In the last case the reads fall at 8, 16 and 21 s: the sliding
// span of 10 is never passed, but 21 exceeds the absolute 20. No Set follows the first, so it is
// the lookup and not the sweep that finds the entry expired.
TEST_F(StoreTest, ExpiryFollowsTheClock) {
    struct Case {
        const char* name;
        LONGLONG absolute, sliding;  // seconds; 0 for none
        std::vector<std::pair<LONGLONG, bool>> reads;  // seconds later, still there
    } cases[] = {
        {"no expiry", 0, 0, {{3600 * 24 * 365, true}}},
        {"sliding, read every 5 s", 0, 10, {{5, true}, {5, true}, {10, true}, {11, false}}},
        {"sliding, at exactly the span", 0, 10, {{10, true}}},
        {"absolute one hour", 3600, 0, {{3599, true}, {1, true}, {1, false}}},
        {"absolute is not extended by reads", 20, 0, {{10, true}, {10, true}, {1, false}}},
        {"absolute ends a sliding entry that is read", 20, 10,
         {{8, true}, {8, true}, {5, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store("\"SlotCount\"=dword:00000004");
        CacheExpiry expiry;
        expiry.hasAbsolute = c.absolute > 0;
        expiry.absolute = Seconds(c.absolute);
        expiry.hasSliding = c.sliding > 0;
        expiry.sliding = Seconds(c.sliding);
        Put(u"key", u"value", expiry);
        for (auto [later, there] : c.reads) {
            Advance(later);
            EXPECT_EQ(there, Find(u"key").has_value()) << "after " << later << " s more";
        }
    }
}

// Checked through Inspect because a Find of "short" would itself release it. At 5 s the entry is
// expired but the interval of 10,000 ms is not over, so both entries count. At 10 s the sweep runs
// before "third" is stored, leaving "other" and "third"; without it there would be three.
TEST_F(StoreTest, ExpiredEntriesAreSweptAtMostOncePerInterval) {
    CQueryResultCache& store = Store("\"SlotCount\"=dword:00000004\n\"ExpireInterval\"=dword:00002710");
    CacheExpiry expiry;
    expiry.hasSliding = true;
    expiry.sliding = Seconds(1);
    Put(u"short", u"v", expiry);
    Advance(5);
    Put(u"other", u"v");
    EXPECT_EQ(2u, store.Inspect().usedSlots) << "10 s have not passed since configuration";
    Advance(5);
    Put(u"third", u"v");
    EXPECT_EQ(2u, store.Inspect().usedSlots) << "the sweep released the expired entry";
}

TEST_F(StoreTest, CountersAndPeaks) {
    CQueryResultCache& store = Store("\"SlotCount\"=dword:00000004");
    Put(u"a", u"1");
    // With its terminator this is 10,002 bytes; "1" adds 4, which makes the peak of 10,006. Usage
    // counts bytes of values, not whole blocks.
    Put(u"b", std::u16string(5000, u'x'));
    Find(u"a");
    Find(u"missing");
    Find(u"c");
    EXPECT_EQ(u"3", Property(u"requestcount"));
    EXPECT_EQ(u"1", Property(u"HitCount"));
    EXPECT_EQ(u"10006", Property(u"PeakMemoryUsage"));
    EXPECT_EQ(u"2", Property(u"PEAKSLOTCOUNT"));
    EXPECT_EQ(u"<none>", Property(u"Other"));
    // Clear drops the entries but must leave the peaks standing.
    store.Clear();
    EXPECT_EQ(0u, store.Inspect().usedSlots);
    EXPECT_EQ(u"10006", Property(u"PeakMemoryUsage"));
    EXPECT_EQ(u"2", Property(u"PeakSlotCount"));
}

TEST_F(StoreTest, KeysWithTheSameHashStayApart) {
    // Two keys whose CRC-32 over UTF-16LE is 0xA4CE9887.
    ASSERT_EQ(KeyHash(u"k56948"), KeyHash(u"k11800004"));
    EXPECT_EQ(0xA4CE9887u, KeyHash(u"k56948"));
    CQueryResultCache& store = Store("\"SlotCount\"=dword:00000002");
    Put(u"k56948", u"first");
    Put(u"k11800004", u"second");
    EXPECT_EQ(u"first", Find(u"k56948"));
    EXPECT_EQ(u"second", Find(u"k11800004"));
    // Both entries sit under one hash, so Remove has to compare the key text too, or it could take
    // the wrong one.
    store.Remove(u"k56948", 6);
    EXPECT_FALSE(Find(u"k56948"));
    EXPECT_EQ(u"second", Find(u"k11800004"));
}

TEST_F(StoreTest, AHeldMutexIsWaitedForOnlyUpToTheTimeOut) {
    CQueryResultCache& store = Store("\"SlotCount\"=dword:00000002");
    Put(u"kept", u"v");
    std::atomic<int> stage{0};
    std::thread holder([&] {
        CoreLibrary::CCrossProcessLock lock(u"ZOR5_QueryResultCache");
        // If the lock cannot be had, stage stays 0 and the wait below reports it instead of the
        // test going on as if the mutex were held.
        if (!lock.Lock(Testing::kPatienceMs)) return;
        stage = 1;
        Testing::WaitUntil([&] { return stage == 2; });
        lock.Release();
    });
    // An expectation and not an assertion: returning here would destroy a thread that has not been
    // joined, which ends the process.
    EXPECT_TRUE(Testing::WaitUntil([&] { return stage == 1; }));
    Put(u"new", u"v");
    EXPECT_FALSE(Find(u"kept")) << "a lookup without the mutex finds nothing";
    store.Remove(u"kept", 4);  // returns after the time-out
    // Must come before join, as the holder keeps the mutex until it sees this; after join the
    // mutex is free for the lookups below.
    stage = 2;
    holder.join();
    EXPECT_TRUE(Find(u"kept"));
    EXPECT_FALSE(Find(u"new"));
}

// A plain reference of the store's rules: LRU order, whole 4,096-byte blocks, expiry
// tested on lookup and swept once per interval.
struct Model {
    struct Entry {
        std::u16string key, value;
        LONGLONG created, lastAccess, absolute, sliding;  // ticks; 0 = none
    };
    size_t slots, blocks;
    LONGLONG interval, lastSweep = 0;
    std::list<Entry> lru;  // least recent first

    // Rounds up with the terminator included: 2,047 characters are 4,096 bytes and one block,
    // 2,048 are 4,098 bytes and two.
    static size_t BlocksOf(const Entry& e) { return (e.value.size() * 2 + 2 + 4095) / 4096; }
    size_t FreeBlocks() const {
        size_t used = 0;
        for (const Entry& e : lru) used += BlocksOf(e);
        return blocks - used;
    }
    static bool Expired(const Entry& e, LONGLONG now) {
        return (e.sliding && now - e.lastAccess > e.sliding) ||
               (e.absolute && now - e.created > e.absolute);
    }
    void Sweep(LONGLONG now) {
        if (now - lastSweep < interval) return;
        lru.remove_if([&](const Entry& e) { return Expired(e, now); });
        lastSweep = now;
    }
    std::list<Entry>::iterator Lookup(const std::u16string& key, LONGLONG now) {
        auto it = std::find_if(lru.begin(), lru.end(), [&](const Entry& e) { return e.key == key; });
        // An expired entry is erased on sight, so a Set that follows can store the key anew. A
        // live one keeps its place and its access time; only Get changes those.
        if (it != lru.end() && Expired(*it, now)) {
            lru.erase(it);
            return lru.end();
        }
        return it;
    }
    void Set(Entry e, LONGLONG now) {
        Sweep(now);
        if (Lookup(e.key, now) != lru.end()) return;
        size_t needed = e.value.size() * 2 + 2;
        // Tested before evicting, or a value that can never fit would empty the list for nothing.
        if (needed > blocks * 4096) return;
        while ((lru.size() == slots || FreeBlocks() * 4096 < needed) && !lru.empty()) lru.pop_front();
        e.created = e.lastAccess = now;
        lru.push_back(e);
    }
    std::optional<std::u16string> Get(const std::u16string& key, LONGLONG now) {
        auto it = Lookup(key, now);
        if (it == lru.end()) return std::nullopt;
        it->lastAccess = now;
        // splice moves the node without copying it, so `it` is still valid for the return.
        lru.splice(lru.end(), lru, it);
        return it->value;
    }
};

TEST_F(StoreTest, RandomOperationsMatchTheReferenceModel) {
    CQueryResultCache& store =
        Store("\"SlotCount\"=dword:00000005\n\"BufferSize\"=dword:00006000\n\"ExpireInterval\"=dword:00000bb8");
    // Repeats the settings above: 5 slots, 0x6000 bytes as 6 blocks, 0xbb8 ms as 3 s, with the
    // last sweep at the time of Configure. The two must be changed together.
    Model model{5, 6, Seconds(3).Ticks(), now_, {}};
    // A fixed seed, so that a failing step comes up again when the test is rerun.
    std::mt19937 random(20261214);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    LONGLONG taken = now_;  // Remove works with the time the last Set or Get took
    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE(step);
        Advance(pick(3));
        // Twelve keys for five slots make hits, repeated stores and evictions all frequent.
        std::u16string key = u"key" + Platform::Utf8ToWide(std::to_string(pick(12)));
        int op = pick(10);
        if (op < 4) {
            // Lengths fall near 0, 2,100 or 4,200 characters, which take 1, 2 or 3 blocks, so
            // sometimes the slots run out first and sometimes the 6 blocks. About a third of the
            // entries get an absolute span of 1 to 8 s, and a third a sliding one of 1 to 5 s.
            Model::Entry e{key, std::u16string(static_cast<size_t>(pick(3)) * 2100 + pick(50),
                                               static_cast<char16_t>(u'a' + pick(26))),
                           0, 0, pick(3) == 0 ? Seconds(pick(8) + 1).Ticks() : 0,
                           pick(3) == 0 ? Seconds(pick(5) + 1).Ticks() : 0};
            CacheExpiry expiry{e.absolute != 0, LARGE_INTEGER{.QuadPart = e.absolute},
                               e.sliding != 0, LARGE_INTEGER{.QuadPart = e.sliding}};
            Put(key, e.value, expiry);
            model.Set(e, taken = now_);
        } else if (op < 9) {
            ASSERT_EQ(model.Get(key, taken = now_), Find(key));
        } else {
            store.Remove(key.data(), key.size());
            // Same order as in the store: the sweep comes first, then the lookup, both judged at
            // `taken` and not at now_.
            model.Sweep(taken);
            auto it = model.Lookup(key, taken);
            if (it != model.lru.end()) model.lru.erase(it);
        }
        // Compared after each step, so a difference shows at the step that caused it and not at
        // some later read.
        CQueryResultCache::State s = store.Inspect();
        ASSERT_EQ(model.lru.size(), s.usedSlots);
        // Each used slot has one entry in the hash map and one in the recency map; a release that
        // missed either would show here.
        ASSERT_EQ(s.usedSlots, s.hashEntries);
        ASSERT_EQ(s.usedSlots, s.hitEntries);
        ASSERT_EQ(5 - s.usedSlots, s.freeSlots);
        uint64_t bytes = 0;
        for (const auto& e : model.lru) bytes += e.value.size() * 2 + 2;
        // Usage is in bytes and free space in whole blocks, so they do not add up to the buffer
        // size: a value of 10 characters adds 22 to the one and takes 4,096 from the other.
        ASSERT_EQ(bytes, s.memoryUsage);
        ASSERT_EQ(model.FreeBlocks() * 4096, s.freeSpace);
    }
}

}  // namespace
}  // namespace Brenmoor::ZORMemory
