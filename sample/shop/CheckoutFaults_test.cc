// dora's Place order refused or cut short at each change it makes to the shop's data: the
// host killed just before that change, its disk full from that change on, or that one
// change refused (as a write is while another writer holds a compound file), with the data
// in a folder and in a compound file. What the checkout page tells her must be what
// happened, as her next pages find it in a fresh host with the disk whole again: her order
// placed (Orders lists it, and the lines it ordered are gone from her basket), or none
// (her basket is kept, to be ordered again). A host killed tells her nothing, and a page
// that could not read the outcome says so: what they left must be one of the two, never
// both or half.
//
// A host's start and a sign-in cost more than the Place order itself, so each is paid once
// a sweep, not once a change: every run places her order on a copy of the data of its own
// (the data access server pointed at that copy between requests), all in one host signed in
// once, with the checkout form read once; that host checks that each run made the clean
// run's changes, in order, up to the one faulted, so every fault lands where it is meant
// to whatever the runs before it did. Then one fresh host, which has read none of the
// copies, reads her pages on each. A killed host ends its run, so the kill sweep (it never
// differed, and the rules' own crash tests kill every change of a checkout) takes a seeded
// sample of the changes, a host each.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "FileLibrary/FileLibraryTesting.h"
#include "GroceryRules/testdata/FaultAtAChange.h"
#include "Platform/Base/ProcessTesting.h"
#include "Platform/Files/FileSystem.h"
#include "sample/shop/ShopPagesTesting.h"

namespace Brenmoor::ZORRuntime {
namespace {

using namespace Testing;
using Grocery::Testing::FaultAtAChange;
using Fault = FaultAtAChange::Fault;
namespace Process = Brenmoor::Testing;

// What the checkout page told the shopper of her order: nothing (the host was killed),
// placed, not placed, not known, or something else.
enum class Told { kNothing, kPlaced, kNotPlaced, kNotKnown, kOther };

Told TellOf(const std::string& page) {
    if (Has(page, "Your order could not be placed; your basket is kept.")) return Told::kNotPlaced;
    if (Has(page, "We could not tell whether your order was placed")) return Told::kNotKnown;
    if (Has(page, "is placed")) return Told::kPlaced;
    return Told::kOther;
}

const char* NameOf(Told told) {
    switch (told) {
        case Told::kNothing:
            return "nothing";
        case Told::kPlaced:
            return "placed";
        case Told::kNotPlaced:
            return "not placed";
        case Told::kNotKnown:
            return "not known";
        case Told::kOther:
            break;
    }
    return "something else";
}

struct Sweep {
    const char* name;
    bool compound;  // the data in a compound file, else in a folder
    Fault fault;
};

void PrintTo(const Sweep& sweep, std::ostream* out) { *out << sweep.name; }

// The changes a kill sweep samples, and its seed.
constexpr int kKillsSampled = 16;
constexpr unsigned kKillSeed = 88;

// What a host answers for one Place order: how many changes it made to the data, and
// whether they were the clean run's, in order, up to and including the one faulted.
struct Answer {
    long changes = -1;
    bool followed = false;
};

// A change of the log as the same change of another copy reads: its copy's folder and a
// temporary file's random part left out.
std::string Unplaced(const std::string& change, const std::string& copy) {
    static const std::regex random("\\.[0-9a-f]{16}\\.tmp");
    std::string text = change;
    for (std::size_t at; (at = text.find(copy)) != std::string::npos;) text.erase(at, copy.size());
    return std::regex_replace(text, random, ".tmp");
}

class CheckoutFaults : public ShopPagesBase, public ::testing::WithParamInterface<Sweep> {
protected:
    void SetUp() override {
        ShopPagesBase::SetUp();
        fs::create_directories(copies_);
        if (!GetParam().compound) return;
        FileLibrary::Testing::MakeCompound(pristine_.string());
        for (const fs::directory_entry& table :
             fs::directory_iterator(fs::path(SHOP_DATA) / "shop")) {
            std::ifstream in(table.path(), std::ios::binary);
            ASSERT_TRUE(FileLibrary::Testing::WriteWhole(
                pristine_.string(), Platform::Utf8ToWide(table.path().filename().string()),
                std::string(std::istreambuf_iterator<char>(in), {})));
        }
    }

    // The folder of copy `n` of the data; every change to it holds this.
    std::string CopyOf(long n) const { return (copies_ / std::to_string(n)).string() + "/"; }
    // The copy's data as the data access server finds it: the folder, or the compound file.
    fs::path DataOf(long n) const {
        return GetParam().compound ? fs::path(CopyOf(n)) / "shop.cf" : fs::path(CopyOf(n));
    }
    // Copy `n` made afresh from `from`, the data of the sample (a folder, or the compound
    // file made of it) or of a copy.
    void Fresh(long n, const fs::path& from) const {
        fs::remove_all(CopyOf(n));
        fs::create_directories(CopyOf(n));
        fs::copy(from, DataOf(n), fs::copy_options::recursive);
    }
    // The data access server of every host finds the shop's data in copy `n` from now on.
    void PointAt(long n) const {
        Platform::ImportRegistryText(
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\DCServer]\n"
            "\"shop\"=\"" +
            DataOf(n).string() + "\"\n");
    }

    // A host in a child process, its changes to the data through `disk` (disarmed until a
    // run arms it); `serving` runs on the child's main thread while it serves. The port.
    pid_t StartHost(Process::Pipe<std::uint16_t>& ports,
                    const std::function<void(FaultAtAChange&)>& serving) {
        return Process::Spawn([&] {
            FaultAtAChange disk(0, GetParam().fault, "", false);
            Platform::ScopedFileSystem use(&disk);
            Serve([&](CWebServer& server) { Register(server); },
                  [&](std::uint16_t port) {
                      ports.Send(port);
                      serving(disk);
                  });
            return 0;
        });
    }

    // dora signed in with browser `b`, on a copy of the sample's data of its own: the data
    // of every run is a copy of that copy as she left it, as if she had signed in on it.
    void SignIn(Browser& b) {
        Fresh(kSignedIn, GetParam().compound ? pristine_ : fs::path(SHOP_DATA) / "shop");
        PointAt(kSignedIn);
        EXPECT_TRUE(Has(b.Post("login.asp", "user=dora&password=Thyme"), "Welcome, dora"));
    }
    // Copy `n` made afresh as she left the data she signed in on.
    void Fresh(long n) const { Fresh(n, DataOf(kSignedIn)); }

    // dora's Place order in slot 1, in one host signed in once: first the clean run on copy
    // 0, unfaulted, which makes `*changes` changes to it; then, with `everyChange`, a run on
    // copy `at` for each of those changes `at`, the host's changes to that copy failing at
    // the `at`-th as the sweep says. What the page told her, by run.
    std::map<long, Told> PlaceOrders(bool everyChange, long* changes) {
        Process::Pipe<std::uint16_t> ports;
        Process::Pipe<long> asked;
        Process::Pipe<> armed, done;
        Process::Pipe<Answer> answered;
        const pid_t host = StartHost(ports, [&](FaultAtAChange& disk) {
            std::vector<std::string> clean;
            for (long at; (at = asked.Receive(Process::kPatienceMs, -1)) >= 0;) {
                disk.Arm(at, CopyOf(at));
                armed.Send('a');
                if (done.Receive(Process::kPatienceMs) != 'd') return;
                disk.Disarm();
                std::vector<std::string> log = disk.Log();
                for (std::string& change : log) change = Unplaced(change, CopyOf(at));
                if (at == 0) clean = log;
                const auto upTo = [&](const std::vector<std::string>& l) {
                    return std::vector<std::string>(
                        l.begin(), l.begin() + std::min<std::size_t>(l.size(), at));
                };
                answered.Send({static_cast<long>(log.size()),
                               at == 0 || (clean.size() >= static_cast<std::size_t>(at) &&
                                           upTo(log) == upTo(clean))});
            }
        });
        Browser b(ports.Receive(Process::kPatienceMs));
        SignIn(b);
        const std::string form = b.CheckoutForm("1");
        std::map<long, Told> told;
        for (long at = 0; at == 0 || (everyChange && at <= *changes); ++at) {
            Fresh(at);
            PointAt(at);
            asked.Send(at);
            EXPECT_EQ(armed.Receive(Process::kPatienceMs), 'a') << at;
            const std::string page = b.Post("checkout.asp", form);
            told[at] = TellOf(page);
            done.Send('d');
            const Answer run = answered.Receive(Process::kPatienceMs);
            if (at == 0) *changes = run.changes;
            EXPECT_TRUE(run.followed) << "at change " << at << " the run did not make the clean "
                                      << "run's changes up to it (" << run.changes << " made)";
            if (told[at] == Told::kOther)
                ADD_FAILURE() << "at change " << at << " the page said\n" << page;
        }
        asked.Send(-1);
        EXPECT_EQ(Process::WaitChild(host), 0);
        return told;
    }

    // dora's Place order on copy `at` in a host of its own, killed just before its `at`-th
    // change to the copy.
    void KilledAt(long at) {
        Process::Pipe<std::uint16_t> ports;
        Process::Pipe<long> asked;
        Process::Pipe<> armed, done;
        const pid_t host = StartHost(ports, [&](FaultAtAChange& disk) {
            const long point = asked.Receive(Process::kPatienceMs, -1);
            if (point < 0) return;
            disk.Arm(point, CopyOf(point));
            armed.Send('a');
            done.Receive(Process::kPatienceMs);
        });
        Browser b(ports.Receive(Process::kPatienceMs));
        SignIn(b);
        const std::string form = b.CheckoutForm("1");
        Fresh(at);
        PointAt(at);
        asked.Send(at);
        EXPECT_EQ(armed.Receive(Process::kPatienceMs), 'a') << at;
        b.Unanswered("checkout.asp", form);
        done.Send('d');
        EXPECT_EQ(Process::WaitChild(host), Process::kSignalled) << "killed at change " << at;
    }

    // What dora's pages show in one fresh host, on each copy of `points` in turn: "placed"
    // (Orders lists her order placed, and her basket is empty), "not placed" (no order
    // listed, her basket kept and offered for her order), else what they show of each.
    std::map<long, std::string> Outcomes(const std::vector<long>& points) {
        Process::Pipe<std::uint16_t> ports;
        Process::Pipe<> done;
        const pid_t host = StartHost(ports, [&](FaultAtAChange&) {
            while (done.Receive(Process::kPatienceMs) == 'n') {
            }
        });
        Browser b(ports.Receive(Process::kPatienceMs));
        SignIn(b);
        std::map<long, std::string> outcomes;
        for (const long at : points) {
            PointAt(at);
            const std::string orders = b.Get("orders.asp"), checkout = b.Get("checkout.asp");
            const bool placed =
                Has(orders, "<td>26</td><td>placed</td><td class=\"money\">32.95</td>");
            const bool listed = Has(orders, "<td>26</td>");
            const bool empty = Has(checkout, "Your basket is empty.");
            const bool kept = Has(checkout, "Red wine") && Has(checkout, "total 32.95");
            if (placed && empty && !kept)
                outcomes[at] = NameOf(Told::kPlaced);
            else if (!listed && kept && !empty)
                outcomes[at] = NameOf(Told::kNotPlaced);
            else
                outcomes[at] = std::string("order ") +
                               (placed   ? "placed"
                                : listed ? "listed"
                                         : "none") +
                               ", basket " +
                               (empty  ? "empty"
                                : kept ? "kept"
                                       : "neither");
            done.Send('n');
        }
        done.Send('d');
        EXPECT_EQ(Process::WaitChild(host), 0);
        return outcomes;
    }

    static constexpr long kSignedIn = -1;  // the copy of the sign-in
    fs::path copies_ = env_ / "copies";
    fs::path pristine_ = env_ / "shop.cf";  // the sample's data as a compound file
};

// Every change the Place order makes to the data faulted in turn (a sample of them killed):
// 0 where what the page told and what her next pages show differ.
TEST_P(CheckoutFaults, ThePageTellsWhatHappened) {
    const bool killed = GetParam().fault == Fault::kKill;
    long changes = 0;
    std::map<long, Told> told = PlaceOrders(!killed, &changes);
    ASSERT_EQ(told[0], Told::kPlaced);
    ASSERT_GT(changes, 0);
    std::vector<long> points(changes);
    std::iota(points.begin(), points.end(), 1);
    if (killed) {
        std::shuffle(points.begin(), points.end(), std::mt19937(kKillSeed));
        points.resize(std::min<std::size_t>(points.size(), kKillsSampled));
        std::sort(points.begin(), points.end());
        for (const long at : points) {
            KilledAt(at);
            told[at] = Told::kNothing;
        }
    }
    points.insert(points.begin(), 0);
    const std::map<long, std::string> outcomes = Outcomes(points);
    ASSERT_EQ(outcomes.at(0), NameOf(Told::kPlaced));
    int differ = 0;
    std::map<std::string, int> seen;  // "told -> held": how often
    for (const long at : points) {
        if (at == 0) continue;
        const std::string& outcome = outcomes.at(at);
        ++seen[std::string(NameOf(told[at])) + " -> " + outcome];
        const bool whole = outcome == NameOf(Told::kPlaced) || outcome == NameOf(Told::kNotPlaced);
        const bool toldNothing = told[at] == Told::kNothing || told[at] == Told::kNotKnown;
        if (toldNothing ? whole : outcome == NameOf(told[at])) continue;
        if (++differ <= 5)
            ADD_FAILURE() << "at change " << at << " of " << changes << " the page told "
                          << NameOf(told[at]) << "; the shop holds: " << outcome;
    }
    std::string counts;
    for (const auto& [pair, count] : seen) counts += pair + ": " + std::to_string(count) + "; ";
    RecordProperty("changes", std::to_string(changes));
    RecordProperty("outcomes", counts);
    EXPECT_EQ(differ, 0) << "of " << points.size() - 1 << " changes faulted of " << changes
                         << "; told -> held: " << counts;
}

INSTANTIATE_TEST_SUITE_P(Checkout, CheckoutFaults,
                         ::testing::Values(Sweep{"folder_killed", false, Fault::kKill},
                                           Sweep{"folder_full_from", false, Fault::kFullFrom},
                                           Sweep{"folder_refused_once", false, Fault::kFailOnce},
                                           Sweep{"compound_killed", true, Fault::kKill},
                                           Sweep{"compound_full_from", true, Fault::kFullFrom},
                                           Sweep{"compound_refused_once", true, Fault::kFailOnce}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Brenmoor::ZORRuntime
