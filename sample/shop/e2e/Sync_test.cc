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
    // page's own checks and the control's calls happen within the click. Returns the
    // event mark from before the click.
    std::uint64_t StartRun(const std::string& postcode) {
        Open("sync.asp");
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
// shop's actions off, other pages were served meanwhile, and the host received the
// guest's store choice.
TEST_F(SyncTest, ARunBringsTheHostsCatalogueIn) {
    Open("login.asp");
    Fill("input[name=user]", "nell");
    Fill("input[name=password]", "Sorrel");
    Click("Sign in");
    Click("Home");
    EXPECT_TRUE(Shows("Semi-skimmed milk 2 pints 1.25")) << Text();
    EXPECT_FALSE(Shows("0.50 off")) << Text();
    Shot("before");

    Call("Debugger.enable");
    const std::uint64_t started = StartRun("AB1 2XY");
    EXPECT_TRUE(Client().WaitForEvent("Debugger.paused", SessionId(), started, kPatience));
    Shot("running");
    Call("Debugger.disable");         // resumes the page
    WaitForLoad(started, "the run");  // Done reloads the page
    EXPECT_TRUE(Shows("Your shop is up to date.")) << Text() << Logs();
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

    const std::vector<std::string> received = Uploads();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_NE(received[0].find("remotesave"), std::string::npos) << received[0].substr(0, 200);
}

// A postcode that is not one never starts a run (it would become part of an object path
// and of the host's query), a postcode no store serves cancels the run, and a run without
// its host says so: the shop keeps its catalogue.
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
    const std::string outcome = OutcomeOfRun();
    EXPECT_TRUE(outcome.rfind("Error: ", 0) == 0 || outcome.find("failed") != std::string::npos)
        << outcome;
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
    ASSERT_TRUE(WaitUntil([&] {
        return Evaluate("document.getElementById('progress').textContent")
                   .get<std::string>()
                   .find("Receiving Response") != std::string::npos;
    })) << Text()
        << Logs();
    Evaluate("shopClick('Cancel')");
    EXPECT_EQ(OutcomeOfRun(), "The synchronisation was stopped; your shop is as it was.");
    EXPECT_EQ(Evaluate("document.getElementById('cancel').hidden"), true);
    Shot("cancelled");

    Platform::ImportRegistryText(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5]\n"
        "\"TransferDeadline\"=dword:00000003\n");
    StartRun("AB1 2XY");
    EXPECT_EQ(OutcomeOfRun(),
              "The synchronisation failed (Catalogue: Receiving Response: Transfer time limit "
              "(3 seconds) exceeded); your shop is as it was.");
    Shot("time-limit");
    EXPECT_TRUE(CatalogueShows("Semi-skimmed milk 2 pints 1.25")) << Text();

    const std::string source = fs::path(SHOP_PREPARE).parent_path().parent_path().parent_path();
    const std::regex sourceFile(source + "/[^\"\\s]*\\.(cc|h)\\b");
    std::smatch found;
    const std::string logs = Logs();
    EXPECT_FALSE(std::regex_search(logs, found, sourceFile)) << found.str();
}

}  // namespace
}  // namespace Brenmoor::Testing
