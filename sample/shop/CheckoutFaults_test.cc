// dora's Place order refused or cut short at each change it makes to the shop's data: the
// host killed just before that change, its disk full from that change on, or that one
// change refused (as a write is while another writer holds a compound file), with the data
// in a folder and in a compound file. What the checkout page tells her must be what
// happened, as her next pages find it in a fresh host with the disk whole again: her order
// placed (Orders lists it, and the lines it ordered are gone from her basket), or none
// (her basket is kept, to be ordered again). A host killed tells her nothing, and a page
// that could not read the outcome says so: what they left must be one of the two, never
// both or half.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>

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

class CheckoutFaults : public ShopPagesBase, public ::testing::WithParamInterface<Sweep> {
protected:
    void SetUp() override {
        ShopPagesBase::SetUp();
        if (!GetParam().compound) return;
        Platform::ImportRegistryText(
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\DCServer]\n"
            "\"shop\"=\"" +
            store_.string() + "\"\n");
    }

    // The sample's data afresh, where the case keeps it.
    void ResetData() {
        fs::remove_all(data_);
        if (!GetParam().compound) {
            fs::copy(fs::path(SHOP_DATA) / "shop", data_, fs::copy_options::recursive);
            return;
        }
        fs::remove(store_);
        FileLibrary::Testing::MakeCompound(store_.string());
        for (const fs::directory_entry& table :
             fs::directory_iterator(fs::path(SHOP_DATA) / "shop")) {
            std::ifstream in(table.path(), std::ios::binary);
            ASSERT_TRUE(FileLibrary::Testing::WriteWhole(
                store_.string(), Platform::Utf8ToWide(table.path().filename().string()),
                std::string(std::istreambuf_iterator<char>(in), {})));
        }
    }
    // The part of the path of every file the data's changes write.
    std::string DataFiles() const {
        return GetParam().compound ? store_.filename().string() : data_.string() + "/";
    }
    fs::path store_ = env_ / "shop.cf";  // the compound file of the data, when it is one

    // dora signs in to a host (a child process) and places her order in slot 1 as the
    // checkout page shows it, the host's changes to the data failing at the `at`-th of her
    // Place order (0: none); what the page told her. `changes`: how many changes to the data
    // the Place order made.
    Told PlaceOrder(long at, long* changes = nullptr) {
        const Fault fault = GetParam().fault;
        Process::Pipe<std::uint16_t> ports;
        Process::Pipe<> arm, armed, done;
        Process::Pipe<long> counted;
        const std::string within = DataFiles();
        const pid_t host = Process::Spawn([&] {
            FaultAtAChange disk(at, fault, within, false);
            Platform::ScopedFileSystem use(&disk);
            Serve([&](CWebServer& server) { Register(server); },
                  [&](std::uint16_t port) {
                      ports.Send(port);
                      if (arm.Receive(Process::kPatienceMs) != 'a') return;
                      disk.Arm();
                      armed.Send('a');
                      done.Receive(Process::kPatienceMs);
                      counted.Send(disk.Changes());
                  });
            return 0;
        });
        Browser b(ports.Receive(Process::kPatienceMs));
        EXPECT_TRUE(Has(b.Post("login.asp", "user=dora&password=Thyme"), "Welcome, dora"));
        const std::string form = b.CheckoutForm("1");
        arm.Send('a');
        EXPECT_EQ(armed.Receive(Process::kPatienceMs), 'a');
        Told told = Told::kNothing;
        std::string page;
        if (at > 0 && fault == Fault::kKill) {
            b.Unanswered("checkout.asp", form);
        } else {
            page = b.Post("checkout.asp", form);
            told = TellOf(page);
        }
        done.Send('d');
        if (changes) *changes = counted.Receive(Process::kPatienceMs, -1);
        const int ended = Process::WaitChild(host);
        EXPECT_TRUE(ended == 0 || (ended == Process::kSignalled && fault == Fault::kKill))
            << "host " << ended;
        if (told == Told::kOther) ADD_FAILURE() << "at change " << at << " the page said\n" << page;
        return told;
    }

    // What dora's pages show in a fresh host: "placed" (Orders lists her order placed, and
    // her basket is empty), "not placed" (no order listed, her basket kept and offered for
    // her order), else what they show of each.
    std::string Outcome() {
        Process::Pipe<std::uint16_t> ports;
        Process::Pipe<> done;
        const pid_t host = Process::Spawn([&] {
            Serve([&](CWebServer& server) { Register(server); },
                  [&](std::uint16_t port) {
                      ports.Send(port);
                      done.Receive(Process::kPatienceMs);
                  });
            return 0;
        });
        Browser b(ports.Receive(Process::kPatienceMs));
        b.Post("login.asp", "user=dora&password=Thyme");
        const std::string orders = b.Get("orders.asp"), checkout = b.Get("checkout.asp");
        done.Send('d');
        EXPECT_EQ(Process::WaitChild(host), 0);
        const bool placed = Has(orders, "<td>26</td><td>placed</td><td class=\"money\">32.95</td>");
        const bool listed = Has(orders, "<td>26</td>");
        const bool empty = Has(checkout, "Your basket is empty.");
        const bool kept = Has(checkout, "Red wine") && Has(checkout, "total 32.95");
        if (placed && empty && !kept) return NameOf(Told::kPlaced);
        if (!listed && kept && !empty) return NameOf(Told::kNotPlaced);
        return std::string("order ") +
               (placed   ? "placed"
                : listed ? "listed"
                         : "none") +
               ", basket " +
               (empty  ? "empty"
                : kept ? "kept"
                       : "neither");
    }
};

// Every change the Place order makes to the data, faulted in turn: 0 where what the page
// told and what her next pages show differ.
TEST_P(CheckoutFaults, ThePageTellsWhatHappened) {
    ResetData();
    long changes = 0;
    ASSERT_EQ(PlaceOrder(0, &changes), Told::kPlaced);
    ASSERT_EQ(Outcome(), NameOf(Told::kPlaced));
    ASSERT_GT(changes, 0);
    int differ = 0;
    std::map<std::string, int> seen;  // "told -> held": how often
    for (long at = 1; at <= changes; ++at) {
        ResetData();
        const Told told = PlaceOrder(at);
        const std::string outcome = Outcome();
        ++seen[std::string(NameOf(told)) + " -> " + outcome];
        const bool whole = outcome == NameOf(Told::kPlaced) || outcome == NameOf(Told::kNotPlaced);
        const bool toldNothing = told == Told::kNothing || told == Told::kNotKnown;
        if (toldNothing ? whole : outcome == NameOf(told)) continue;
        if (++differ <= 5)
            ADD_FAILURE() << "at change " << at << " of " << changes << " the page told "
                          << NameOf(told) << "; the shop holds: " << outcome;
    }
    std::string counts;
    for (const auto& [pair, count] : seen) counts += pair + ": " + std::to_string(count) + "; ";
    RecordProperty("changes", std::to_string(changes));
    RecordProperty("outcomes", counts);
    EXPECT_EQ(differ, 0) << "of " << changes << " changes; told -> held: " << counts;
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
