// The shop brought up to date from the sample host through the synchronisation control,
// driven from the sync page in a real browser: a good run, and runs that must change
// nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <regex>

#include "Platform/Registry/Registry.h"
#include "sample/shop/e2e/ShopRun.h"

namespace Brenmoor::Testing {
namespace {

// Kept in the tab's session storage, which outlives the reload at Done: the lines of
// progress the page showed, whether the shop's actions were off meanwhile, and the
// status of a page fetched while the run was going. Then, at the first progress, the
// page stops in the debugger when a test has turned it on: Done cannot reload the page
// before the test has its picture.
constexpr const char* kWatchTheRun = R"(
sessionStorage.clear();
new MutationObserver(() => {
  const lines = [...document.querySelectorAll('#progress li')].map(li => li.textContent);
  if (lines.length === 0) return;
  sessionStorage.progress = JSON.stringify(lines);
  if (!sessionStorage.during && document.body.classList.contains('syncing')) {
    const clickable = [...document.querySelectorAll('button, input')].filter(e => !e.disabled)
                          .map(e => e.textContent || e.name);
    const other = new XMLHttpRequest();
    other.open('GET', 'default.asp', false);
    other.send();
    sessionStorage.during = JSON.stringify({enabled: clickable, page: other.status});
    debugger;  // with the debugger on, the page stops here for a picture of the run
  }
}).observe(document.body, {subtree: true, childList: true, characterData: true});
)";

class SyncTest : public ShopRun {
protected:
    // Starts a run for `postcode` from the sync page, watching it (kWatchTheRun); the
    // page's own checks happen within the click. Returns the event mark from before the
    // click.
    std::uint64_t StartRun(const std::string& postcode) {
        Open("sync.asp");
        // Synchronise is on once the control has answered the page's first calls.
        EXPECT_TRUE(WaitUntil([&] { return Evaluate("shopField('#start').disabled") == false; }))
            << Text();
        Fill("#postcode", postcode);
        Evaluate(kWatchTheRun);
        const std::uint64_t mark = Client().EventMark();
        // The click runs after this returns: the page may stop in it for a picture.
        Evaluate("setTimeout(() => shopClick('Synchronise'))");
        return mark;
    }
    // The page's message once the run it started has ended without a reload.
    std::string OutcomeOfRun() {
        std::string status;
        EXPECT_TRUE(WaitUntil([&] {
            const json said = Evaluate(
                "(s => !s || document.body.classList.contains('syncing') ? '' : s.textContent)"
                "(document.getElementById('status'))");
            status = said.is_string() ? said.get<std::string>() : "";
            return !status.empty();
        })) << Logs();
        return status;
    }
    // Waits until the run's first step receives the host's reply.
    void WaitUntilReceiving() {
        ASSERT_TRUE(WaitUntil([&] {
            return Evaluate("document.getElementById('progress').textContent")
                       .get<std::string>()
                       .find("Receiving Response") != std::string::npos;
        })) << Text()
            << Logs();
    }
    std::string Status() { return Evaluate("shopField('#status').textContent").get<std::string>(); }
    // The state of each step the page lists: done, failed, stopped...
    json StepStates() {
        return Evaluate("[...document.querySelectorAll('#progress li')].map(li => li.className)");
    }
    bool SyncCopyExists() const { return fs::exists(environment_ / "data_Sync"); }
    // Whether the sample host has received a request whose line or head holds `part`.
    bool HostReceived(const std::string& part) {
        return WebServer::Get(static_cast<std::uint16_t>(sampleHost_.port()), "/_host/requests")
                   .find(part) != std::string::npos;
    }
    bool CatalogueShows(const std::string& text) {
        Click("Home");
        return Shows(text);
    }
    // Sets the sample host's fault (Platform/TestHost/TestHost.h: mode and options).
    void Fault(const std::string& fault) {
        const std::string reply = WebServer::Get(static_cast<std::uint16_t>(sampleHost_.port()),
                                                 "/_host/fault?mode=" + fault);
        EXPECT_EQ(WebServer::StatusOf(reply), 200) << reply;
    }
    // The requests the sample host kept, a text each.
    std::vector<std::string> Uploads() const {
        std::vector<std::string> requests;
        for (const auto& entry : fs::directory_iterator(received_))
            requests.push_back(Contents(entry.path()));
        return requests;
    }
};

// nell, as a guest of the High Street store, brings the host's catalogue and her basket's
// promotions in: milk's new price, a new product and a new offer, shown by the shop's
// pages once the run's data is swapped in. The page showed the run's progress with the
// shop's actions off, other pages were served meanwhile, each step ends marked done with
// the whole bar full, and the host received the guest's store choice. Shoppers see no
// version or host text.
TEST_F(SyncTest, ARunBringsTheHostsCatalogueIn) {
    SignIn("nell", "Sorrel");
    Click("Home");
    EXPECT_TRUE(Shows("Semi-skimmed milk 2 pints 1.25")) << Text();
    EXPECT_FALSE(Shows("0.50 off")) << Text();
    Shot("before");

    Call("Debugger.enable");
    const std::uint64_t started = StartRun("AB1 2XY");
    EXPECT_TRUE(Client().WaitForEvent("Debugger.paused", SessionId(), started, kPatience));
    Shot("running");
    Call("Debugger.disable");  // resumes the page
    EXPECT_EQ(OutcomeOfRun(), "Your shop is up to date.") << Logs();
    EXPECT_FALSE(Shows("TidewellControl")) << Text();
    EXPECT_FALSE(Shows("Host:")) << Text();
    EXPECT_EQ(Evaluate("[...document.querySelectorAll('#progress li')].map(li => li.className + "
                       "':' + li.querySelector('progress').value)"),
              json({"done:100", "done:100", "done:100"}));
    EXPECT_EQ(Evaluate("shopField('#overall').value"), 100);
    const json progress =
        json::parse(Evaluate("sessionStorage.progress || '[]'").get<std::string>());
    EXPECT_FALSE(progress.empty()) << Logs();
    EXPECT_NE(progress.dump().find("Catalogue: "), std::string::npos) << progress.dump();
    EXPECT_EQ(json::parse(Evaluate("sessionStorage.during || '{}'").get<std::string>()),
              json({{"enabled", {"Cancel"}}, {"page", 200}}));
    Shot("done");

    Click("Home");
    EXPECT_TRUE(Shows("Semi-skimmed milk 2 pints 1.15")) << Text();
    EXPECT_TRUE(Shows("Oat milk 1 litre 1.80")) << Text();
    EXPECT_TRUE(Shows("Your basket: 0.50 off a basket of 5.00 or more")) << Text();
    Shot("new-catalogue");

    // Her milk lines keep the price they were added at; more milk makes a line at 1.15.
    Click("Semi-skimmed milk 2 pints");
    Fill("input[name=qty]", "2");
    Click("Add to basket");
    EXPECT_EQ(Evaluate("[...document.querySelectorAll('input[name=qty]')].map(e => e.value)"),
              json({"4", "3", "2"}));
    EXPECT_EQ(Evaluate("[...document.querySelectorAll('tr')].slice(1).map(r => "
                       "r.cells[2].innerText.trim() + ' ' + r.cells[4].innerText.trim())"),
              json({"1.25 each 2.50", "1.25 each 3.75", "1.15 each 2.30"}));
    Shot("milk-at-the-new-price");

    const std::vector<std::string> received = Uploads();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_NE(received[0].find("remotesave"), std::string::npos) << received[0].substr(0, 200);
}

// A postcode that is not one never starts a run (it would become part of an object path
// and of the host's query), nor does a postcode no store serves, and a run without its
// host says so: the shop keeps its catalogue.
TEST_F(SyncTest, RunsThatCannotGoAheadChangeNothing) {
    StartRun("AB1'] | //*");
    EXPECT_EQ(OutcomeOfRun(), "Please give a postcode such as AB1 2XY.");
    Shot("not-a-postcode");

    StartRun("ZZ9 9ZZ");
    EXPECT_EQ(OutcomeOfRun(), "Sorry, no store delivers to ZZ9 9ZZ yet.");
    Shot("unknown-postcode");

    ASSERT_EQ(::kill(sampleHost_.pid(), SIGTERM), 0);
    ASSERT_EQ(::waitpid(sampleHost_.pid(), nullptr, 0), sampleHost_.pid());
    StartRun("AB1 2XY");
    EXPECT_EQ(OutcomeOfRun(), "The chain's server could not be reached; your shop is as it was.");
    EXPECT_EQ(StepStates(), json({"stopped", "stopped"}));
    Shot("host-down");
    EXPECT_TRUE(CatalogueShows("Semi-skimmed milk 2 pints 1.25")) << Text();
    EXPECT_FALSE(CatalogueShows("Oat milk")) << Text();
    EXPECT_TRUE(Uploads().empty());
}

// A host that drips its reply a byte at a time, as a failing line would: Cancel on the
// page ends such a run at once, and a run left alone ends at the transfer's time limit
// with the reason on the page. Both leave the shop as it was, and the sync log names
// no source file of the machine that built the shop.
TEST_F(SyncTest, AStalledRunEndsByCancelOrAtItsTimeLimit) {
    // Only the synchronisation commands drip: the guest's login and the probe answer.
    Fault("drip&delay=2000&path=/sync/server.asp");
    StartRun("AB1 2XY");
    WaitUntilReceiving();
    Evaluate("shopClick('Cancel')");
    EXPECT_EQ(OutcomeOfRun(), "The synchronisation was stopped; your shop is as it was.");
    EXPECT_EQ(Evaluate("document.getElementById('cancel').hidden"), true);
    EXPECT_EQ(StepStates(), json({"stopped", "stopped"}));
    EXPECT_EQ(Evaluate("shopField('#progress').innerText"),
              "Catalogue: stopped\nYour store: stopped");
    Shot("cancelled");

    Platform::ImportRegistryText(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5]\n"
        "\"TransferDeadline\"=dword:00000003\n");
    StartRun("AB1 2XY");
    EXPECT_EQ(OutcomeOfRun(),
              "The synchronisation failed (Catalogue: Receiving Response: Transfer time limit "
              "(3 seconds) exceeded); your shop is as it was.");
    EXPECT_EQ(StepStates(), json({"failed", "stopped"}));
    Shot("time-limit");
    EXPECT_TRUE(CatalogueShows("Semi-skimmed milk 2 pints 1.25")) << Text();

    const std::string source = fs::path(SHOP_PREPARE).parent_path().parent_path().parent_path();
    const std::regex sourceFile(source + "/[^\"\\s]*\\.(cc|h)\\b");
    std::smatch found;
    const std::string logs = Logs();
    EXPECT_FALSE(std::regex_search(logs, found, sourceFile)) << found.str();
}

// SIGTERM (Ctrl-C in scripts/run) while a run waits on the host ends the runtime host and
// every process of its browser all the same.
TEST_F(SyncTest, SigtermDuringARunEndsTheHostAndItsBrowser) {
    Fault("hold&delay=1000&path=/sync/server.asp");
    StartRun("AB1 2XY");
    WaitUntilReceiving();
    TerminateTheHost();
}

// While a run lasts, an edit from another tab is refused with a sentence and changes
// nothing, and the sync page opened there says a run is going; once the run's data is
// swapped in, the basket is as it was (nothing was taken and then lost) and the same edit
// goes through.
TEST_F(SyncTest, AnEditDuringARunIsRefusedAndNothingIsLost) {
    SignIn("nell", "Sorrel");
    Open("basket.asp");
    const std::vector<std::string> before = Rows();
    Fault("hold&delay=1000&path=/sync/server.asp");
    const std::string editor = SessionId();
    UseTab(NewTab());
    StartRun("AB1 2XY");
    WaitUntilReceiving();
    Shot("run-in-other-tab");
    const std::string runner = SessionId();

    UseTab(editor);
    const std::string changeFirstLine =
        "(f => { f.querySelector('input[name=qty]').value = '9'; f.requestSubmit(); })"
        "(shopField('form[action=\"basket.asp\"] input[name=qty]').form)";
    std::uint64_t mark = Client().EventMark();
    Evaluate(changeFirstLine);
    WaitForLoad(mark, "the edit");
    EXPECT_TRUE(Shows("Your shop is being updated: try again in a moment.")) << Text();
    EXPECT_EQ(Evaluate("shopField('a').getAttribute('href')"), "/shop/");
    Shot("edit-refused");
    Open("sync.asp");
    EXPECT_TRUE(WaitUntil([&] {
        return Status() == "Your shop is being updated: try again in a moment.";
    })) << Text();
    EXPECT_EQ(Evaluate("shopField('#start').disabled"), true);
    Shot("sync-page-says-so");

    Fault("none");
    UseTab(runner);
    EXPECT_EQ(OutcomeOfRun(), "Your shop is up to date.") << Logs();
    UseTab(editor);
    Open("basket.asp");
    EXPECT_EQ(Rows(), before);
    mark = Client().EventMark();
    Evaluate(changeFirstLine);
    WaitForLoad(mark, "the edit after the run");
    EXPECT_NE(Rows(), before) << Text();
    EXPECT_FALSE(Shows("being updated")) << Text();
    Shot("edit-after-the-run");
}

// A sync page open in another browser (a shop session of its own) before a run starts
// follows it: while the run lasts it says the shop is being updated and offers no start,
// and once the run is over it offers Synchronise again.
TEST_F(SyncTest, ASyncPageOpenInAnotherBrowserFollowsARun) {
    const std::string runner = SessionId();
    const std::string watcher = NewBrowserTab();
    UseTab(watcher);
    Open("sync.asp");
    const auto startOffered = [&] { return Evaluate("shopField('#start').disabled") == false; };
    ASSERT_TRUE(WaitUntil(startOffered)) << Text();

    Fault("hold&delay=1000&path=/sync/server.asp");
    UseTab(runner);
    StartRun("AB1 2XY");
    WaitUntilReceiving();
    UseTab(watcher);
    EXPECT_TRUE(WaitUntil([&] {
        return Status() == "Your shop is being updated: try again in a moment.";
    })) << Text();
    EXPECT_EQ(Evaluate("shopField('#start').disabled"), true);
    Shot("other-browser-during-the-run");

    Fault("none");
    UseTab(runner);
    EXPECT_EQ(OutcomeOfRun(), "Your shop is up to date.") << Logs();
    UseTab(watcher);
    EXPECT_TRUE(WaitUntil([&] { return startOffered() && Status().empty(); })) << Text();
    Shot("other-browser-after-the-run");
}

// The page keeps running and painting while the control waits on a slow host for the
// guest's store, and Cancel then keeps the run from starting: no copy of the data stays,
// the shop is as it was, and nothing was uploaded. The host lets the login go only once
// the page has the cancel (it says it is stopping, or has stopped): a cancel that came
// after the login's answer would let the run start.
TEST_F(SyncTest, ThePagePaintsWhileTheHostIsSlowAndCancelStopsTheRun) {
    Fault("hold&delay=1000&path=/login.asp");
    StartRun("AB1 2XY");
    ASSERT_TRUE(WaitUntil([&] { return HostReceived("Action=LoginGuest"); })) << Logs();
    // Two frames painted while the host has not answered the control's call.
    EXPECT_EQ(Evaluate("new Promise(r => requestAnimationFrame(() => requestAnimationFrame("
                       "() => r(document.body.dataset.waiting || ''))))"),
              "store");
    EXPECT_EQ(Status(), "Finding the store that delivers to AB1 2XY...");
    Shot("waiting-for-the-host");
    Evaluate("shopClick('Cancel')");
    EXPECT_TRUE(WaitUntil([&] {
        return Status() == "Stopping the synchronisation..." ||
               Evaluate("document.body.classList.contains('syncing')") == false;
    })) << Text();
    Fault("none");
    EXPECT_EQ(OutcomeOfRun(), "The synchronisation was stopped; your shop is as it was.") << Logs();
    Shot("cancelled");
    EXPECT_FALSE(SyncCopyExists());
    EXPECT_TRUE(CatalogueShows("Semi-skimmed milk 2 pints 1.25")) << Text();
    EXPECT_TRUE(Uploads().empty());
}

// The run starts only once the host has named the guest's store, whose choice the login
// stores and the run uploads: while the host holds the login's answer there is no copy of
// the data, nor has the run asked for anything (it would have done so before removing a
// copy), and once the host answers, the run goes through with that one upload.
TEST_F(SyncTest, TheRunStartsOnceTheHostHasNamedTheStore) {
    Fault("hold&delay=1000&path=/login.asp");
    StartRun("AB1 2XY");
    ASSERT_TRUE(WaitUntil([&] { return HostReceived("Action=LoginGuest"); })) << Logs();
    EXPECT_FALSE(SyncCopyExists());
    EXPECT_FALSE(HostReceived("RemoteLoad"));
    Fault("none");
    EXPECT_EQ(OutcomeOfRun(), "Your shop is up to date.") << Logs();
    const std::vector<std::string> received = Uploads();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_NE(received[0].find("Object=CustomerPostcodeStore"), std::string::npos)
        << received[0].substr(0, 200);
    EXPECT_NE(received[0].find("Postcode=\"AB1 2XY\""), std::string::npos) << received[0];
}

// A reload in the middle of a run ends it: the run's copy of the data goes, the shop
// keeps its data, and the sync page says the last run was stopped.
TEST_F(SyncTest, AReloadMidRunStopsTheRunAndThePageSaysSo) {
    Fault("hold&delay=1000&path=/sync/server.asp");
    StartRun("AB1 2XY");
    WaitUntilReceiving();
    EXPECT_TRUE(SyncCopyExists());
    Open("sync.asp");
    EXPECT_TRUE(WaitUntil([&] {
        return Status() ==
               "The last synchronisation was stopped before it finished; your shop is as it was.";
    })) << Text()
        << Logs();
    Shot("stopped-by-reload");
    EXPECT_TRUE(WaitUntil([&] { return !SyncCopyExists(); })) << Logs();
    Fault("none");
    EXPECT_TRUE(CatalogueShows("Semi-skimmed milk 2 pints 1.25")) << Text();
    EXPECT_TRUE(Uploads().empty());
}

// A postcode no store serves says that sentence every time, with a basket whose
// promotions would be downloaded too: no run starts once the host named no store, so no
// failure overtakes it.
TEST_F(SyncTest, ANoStorePostcodeIsSaidEveryTime) {
    SignIn("nell", "Sorrel");
    StartRun("ZZ9 9ZZ");
    EXPECT_EQ(OutcomeOfRun(), "Sorry, no store delivers to ZZ9 9ZZ yet.");
    Shot("no-store");
    for (int run = 1; run < 20; ++run) {
        Evaluate("shopClick('Synchronise')");  // the page sets its run going within the click
        ASSERT_EQ(OutcomeOfRun(), "Sorry, no store delivers to ZZ9 9ZZ yet.")
            << "run " << run << "\n"
            << Logs();
    }
    EXPECT_FALSE(SyncCopyExists());
    EXPECT_TRUE(Uploads().empty());
}

}  // namespace
}  // namespace Brenmoor::Testing
