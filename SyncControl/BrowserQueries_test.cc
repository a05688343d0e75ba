// The control's host queries, uploads and small members as a page calls them: from a
// real browser through the host program's bridge, the control in the host reaching the
// loopback test host and the sample shop's table files. Only what the way through a page
// adds is looked at here (values typed by the page, results and events as the page gets
// them, the host program itself); each member's own cases are the in-process tests'.
#include "SyncControl/PageRunTesting.h"

namespace Brenmoor::SyncControl::Testing {
namespace {

// The stored CustomerPostcodeStore of the customer ?id= as "StoreID:ZoneID:Postcode", or
// "none".
constexpr const char kPostcodePage[] =
    "<% var row = Server.CreateObject('Brenmoor.ZORObject');\n"
    "   row.Init('Shop', 'CustomerPostcodeStore');\n"
    "   var found = row.Load('[@CustomerID=' + Number(Request.QueryString('id')) + ']'); %>"
    "<%= found ? [row.StoreID, row.ZoneID, row.Postcode].join(':') : 'none' %>";

// A literal of `text` for an evaluated expression.
std::string Js(const std::string& text) { return json(text).dump(); }

std::string ErrorText(LONG code, const std::string& member, const std::string& description) {
    return "Error(" + std::to_string(Platform::Basic::ObjectError(code)) + ", TidewellControl." +
           member + ", " + description + ")";
}

class BrowserQueriesTest : public PageRunTest {
protected:
    void SetUp() override {
        PageRunTest::SetUp();
        if (HasFatalFailure()) return;
        WritePage("queries.htm", ControlPage());
        WritePage("postcode.asp", kPostcodePage);
    }

    // The pages' model Shop over the master data, beside the rig's models: the guest's
    // store is written there, and uploads and the local data check read it.
    std::string RegistryText() const override {
        return SyncCopyTest::RegistryText() +
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Models\\Shop]\n"
               "\"RepositoryPath\"=\"" SHOP_DATA "/shop.xml\"\n";
    }

    // Opens the control's page afresh and initialises its control for the shop, with
    // `values` added to the application's settings; the events so far are dropped.
    void Start(const std::string& values = "") {
        SetApplicationValues(
            "\"LoginApplication\"=\"login.asp\"\n\"Client_Revision_Schema\"=\"Shop\"\n" + values);
        Open("queries.htm");
        Evaluate("ctl.Init('shop'); events = []; true");
    }

    // What the page's call `write` did: "written", or the error it caught as
    // "Error(number, source, description)".
    json WriteOutcome(const std::string& write) {
        return Evaluate("(function () { try { " + write +
                        "; return 'written'; } catch (e) { return 'Error(' + e.number + ', ' + "
                        "e.source + ', ' + e.message + ')'; } })()");
    }

    // A customer's stored postcode as a page reads it.
    std::string Postcode(int customerId) {
        return Evaluate("fetch('/shop/postcode.asp?id=" + std::to_string(customerId) +
                        "').then(function (r) { return r.text(); })")
            .get<std::string>();
    }
};

TEST_F(BrowserQueriesTest, LoginsSendWhatThePageTypedAsOneValueEach) {
    Start();
    ASSERT_EQ(Postcode(345), "none");
    EXPECT_EQ(Evaluate("ctl.AuthenticateGuestOnServer('AB1 2CD')"),
              "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
    EXPECT_EQ(Postcode(345), "12:6:AB1 2CD");
    // No store serves the postcode: empty text, nothing stored (its reply's ids are 0).
    EXPECT_EQ(Evaluate("ctl.AuthenticateGuestOnServer('ZZ9')"), "");
    EXPECT_EQ(Postcode(0), "none");

    EXPECT_EQ(Evaluate("ctl.AuthenticateUserOnServer(" + Js("a&b=c") + ", " + Js("p w=&#\u00e9") +
                       ", false)"),
              "{1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809}");
    const std::string requests = Requests();
    EXPECT_TRUE(requests.find("GET /login.asp?postcode=AB1+2CD&Action=LoginGuest HTTP/1.1") !=
                std::string::npos)
        << requests;
    EXPECT_TRUE(requests.find("GET /login.asp?loginid=a%26b%3Dc&password=p+w%3D%26%23%C3%A9"
                              "&Action=LoginUser HTTP/1.1") != std::string::npos)
        << requests;
    EXPECT_EQ(Events(), std::vector<std::string>{});
    EXPECT_EQ(LogText().find("p w="), std::string::npos) << "the password stays out of the log";
}

TEST_F(BrowserQueriesTest, ASecureLoginGoesToHttpsOnTheSecurePort) {
    Brenmoor::Testing::TestHostProcess tls(true);
    ASSERT_GT(tls.port(), 0);
    Platform::ImportRegistryText(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5]\n"
        "\"InternetCertificateAuthorities\"=\"" +
        RegText(Brenmoor::Testing::TestHostProcess::Folder() + "/tls/cert.pem") + "\"\n");
    Start("\"HostPortSecure\"=\"" + std::to_string(tls.port()) + "\"\n");
    EXPECT_EQ(Evaluate("ctl.AuthenticateUserOnServer('alice', 'pw', true)"),
              "{1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809}")
        << ::testing::PrintToString(Events()) << LogText();
    EXPECT_EQ(Requests().find("LoginUser"), std::string::npos) << "nothing went to the plain port";
}

// The results are the page's values (text, true, false), and a reply the control cannot
// use is an Error event for the page's handler.
TEST_F(BrowserQueriesTest, RepliesBecomeThePagesValuesAndErrorEvents) {
    struct Case {
        const char* call;
        json result;
        std::string event;  // "" for none
    } const cases[] = {
        {"ctl.AuthenticateUserOnServer('noguid', '', false)", "",
         ErrorText(kInvalidServerResponse, "AuthenticateUserOnServer", "Invalid server response")},
        {"ctl.AuthenticateUserOnServer('notxml', '', false)", "",
         ErrorText(kFailedToConnect, "AuthenticateUserOnServer", "Failed to connect to server.")},
        {"ctl.HasRemoteData('Store/Products', \"[@Name='A&B #1']\", false)", true, ""},
        {"ctl.UpdateServerLastAddressID('mixed', 7)", true, ""},
        {"ctl.UpdateServerLastAddressID('failure', 7)", false, ""},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        Evaluate("events = []; true");
        EXPECT_EQ(Evaluate(c.call), c.result);
        EXPECT_EQ(Events(),
                  c.event.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.event});
    }
    EXPECT_NE(Requests().find("&XPath=[@Name='A%26B%20%231']&Collection=0 HTTP/1.1"),
              std::string::npos);
}

std::string Message(LONG status, LONG code, const std::string& text) {
    return "Message(up, " + std::to_string(status) + ", " + std::to_string(code) + ", " + text +
           ", 0, 0, 0)";
}

// An upload run started by the page: the object's XML reaches the host, and each answer
// of the host ends the run with the events the page's handlers get.
TEST_F(BrowserQueriesTest, UploadsEndWithTheEventsOfTheHostsAnswer) {
    struct Case {
        const char* name;
        const char* xpath;
        bool secure;
        std::vector<std::string> ending;  // the run's last events
    } const cases[] = {
        {"accepted",
         "[@CustomerID=1]",
         false,
         {Message(Done, Receiving, "Receiving Response"), Message(Done, saving, "Upload complete"),
          "Done"}},
        {"refused by the host",
         "[@CustomerID=2]",
         false,
         {Message(failed, saving, "Basket 9 is locked"), "Done"}},
        {"no such path",
         "[@CustomerID=3]",
         false,
         {Message(failed, Processing, "HTTP 404: Not Found"), "Fail", "Cancel"}},
        {"connection refused",
         "[@CustomerID=1]",
         true,
         {Message(failed, Processing, "Error [12029] Upload failed"), "Fail", "Cancel"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Control("reset");
        Start("\"HostPortSecure\"=\"1\"\n");  // nothing listens there
        Evaluate(std::string("ctl.AddAction('up', 2, 'Customer', ") + Js(c.xpath) + ", false, " +
                 (c.secure ? "true" : "false") + ", false, ''); ctl.StartSyncronisation(); true");
        // The run's last event; that nothing follows it is the control's own tests' to
        // show (a page cannot see that the run stopped).
        ASSERT_TRUE(WaitFor("events.indexOf(" + Js(c.ending.back()) + ") >= 0"))
            << ::testing::PrintToString(Events()) << LogText();
        const std::vector<std::string> events = Events();
        ASSERT_GE(events.size(), c.ending.size()) << ::testing::PrintToString(events);
        EXPECT_EQ(std::vector<std::string>(events.end() - c.ending.size(), events.end()), c.ending)
            << ::testing::PrintToString(events);
        EXPECT_EQ(events[0], Message(Busy, Sending, "Sending Request"));
        EXPECT_EQ(std::count(events.begin(), events.end(), "Fail"),
                  std::count(c.ending.begin(), c.ending.end(), "Fail"));
        if (c.secure) continue;  // nothing listened
        const std::string requests = Requests();
        const size_t post = requests.find(
            "POST /sync/server.asp?Command=remotesave&Model=Catalogue&Object=Customer&XPath=" +
            std::string(c.xpath) + "&collection=0&deep=0 HTTP/1.1");
        ASSERT_NE(post, std::string::npos) << requests;
        EXPECT_NE(requests.find("<Customer ", post), std::string::npos) << requests;
    }
}

TEST_F(BrowserQueriesTest, SettingsAndTheSoftwareUpdateFromThePage) {
    fs::create_directories(pages_ / "bin");
    std::ofstream(pages_ / "bin" / "Update.exe") << "update";
    Start("\"Application_Install_Directory\"=\"C:\\\\Shop\"\n");
    EXPECT_EQ(Evaluate("ctl.HasSoftwareUpdate()"), true);
    EXPECT_EQ(Evaluate("ctl.GetSetting('Missing', 5)"), "5");
    EXPECT_EQ(Evaluate("ctl.GetM5Setting('EventLogPath')"), (env_ / "logs").string());
    EXPECT_EQ(Evaluate("ctl.SetSetting('First_Run', 'True')"), json());
    EXPECT_EQ(Evaluate("ctl.GetSetting('First_Run')"), "True");
    Open("queries.htm");  // the next page's control
    EXPECT_EQ(Evaluate("ctl.Init('shop'); events"), json::array({"FirstRun"}));
    const std::string log = LogText();
    for (const char* line : {"GetSetting: Application Setting Missing = 5",
                             "SetSetting: Application Setting First_Run set to value True"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// A page writes one setting, First_Run (whether Init raises FirstRun, which the page
// clears once its first-run work is done), and only with a value Init reads. Every other
// value, of the application or of the product, is refused with the control's error in
// any case and up to a NUL, reads as before and gets one warning in the event log: those
// that made every later Init or synchronisation fail or stopped the event log, those
// that choose what runs, name a folder or file of the system or address the host, and
// any other name.
TEST_F(BrowserQueriesTest, PagesWriteFirstRunOnlyAndNothingThatBreaksLaterRunsOrTheLog) {
    const std::string application =
        "Pages may write only the setting First_Run of their application: the others decide "
        "what runs, what is served, synchronised or logged and where the customer's data "
        "goes, and an administrator sets them.";
    const std::string product =
        "Pages may write no product setting: each applies to every application and decides "
        "what runs, what is served, synchronised or logged and where the customer's data "
        "goes, and an administrator sets them.";
    const std::string names[] = {
        // made every later Init or synchronisation fail, or stopped the event log
        "MSXMLHTTP_ProgID", "MaxPackageBytes", "LogFile", "Update_Poll_Interval",
        "TransferDeadline", "ExcludeEvents",
        // chose or checked what the launcher starts
        "Application_Install_Directory", "Update_Public_Key", "MSXML_ProgID",
        // named a folder or file of the system
        "HTTPServer_Virtual_Directory", "HTTPServer_Start_Url", "HTTPServer_Temp_Directory",
        "Repository_Path", "Media_WWWRoot_Path", "Media_Pictures_Path", "DCServer", "EventLogPath",
        "RepositoryPath", "RepositoryFile", "StreamRepository", "PluginPath",
        "InternetCertificateAuthorities",
        // addressed the host
        "HostServer", "HostPort", "HostPortSecure", "HostApplication", "LoginApplication",
        // any other name, and names that only look like First_Run
        "Colour", "Media_WWWRoot", "First_Run2", "First_Ru"};
    Platform::ImportRegistryText(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5]\n"
        "\"LogFile\"=\"true\"\n");
    Start("\"HTTPServer_Virtual_Directory\"=\"C:\\\\Shop\"\n\"First_Run\"=\"False\"\n");
    // Both keys' values of every name, and of First_Run, as a page reads them.
    std::string list = "[\"First_Run\"";
    for (const std::string& name : names) list += "," + Js(name);
    const std::string readAll =
        list + "].map(function (n) { return [ctl.GetSetting(n, '-'), ctl.GetM5Setting(n, '-')]; })";
    const json before = Evaluate(readAll);
    EXPECT_EQ(before[0], json::array({"False", "-"}));  // First_Run
    EXPECT_EQ(before[3][1], "true");                    // LogFile
    EXPECT_EQ(before[10][0], "C:\\Shop");               // HTTPServer_Virtual_Directory

    struct Write {
        std::string member, name;
    };
    std::vector<Write> refused;  // in the order of their warnings
    const auto refuse = [&](const Write& w) {
        const std::string call = "ctl." + w.member + "(" + Js(w.name) +
                                 (w.member == "SetSetting" ? ", 'C:\\\\Other')" : ", 1)");
        EXPECT_EQ(WriteOutcome(call), ErrorText(kSettingNotWritable, w.member,
                                                w.member == "SetSetting" ? application : product))
            << call;
        refused.push_back(w);
    };
    for (const std::string& name : names) {
        std::string swapped = name;
        for (char& c : swapped) c = std::islower(c) ? std::toupper(c) : std::tolower(c);
        for (const Write& w : {Write{"SetSetting", name}, Write{"SetSetting", swapped},
                               Write{"SetSetting", name + '\0' + "x"}, Write{"SetM5Setting", name}})
            refuse(w);
    }
    refuse({"SetM5Setting", "First_Run"});  // an application's setting, not the product's
    EXPECT_EQ(Evaluate(readAll), before);

    // First_Run in any case and up to a NUL, with a value Init reads; any other value would
    // make every later Init fail, and is raised as Init would raise it.
    const struct {
        std::string write, outcome, value;
    } firstRun[] = {
        {"ctl.SetSetting('first_RUN', 'True')", "written", "True"},
        {"ctl.SetSetting('First_Run\\u0000x', '0')", "written", "0"},
        {"ctl.SetSetting('First_Run', 'maybe')", "Error(13, TidewellControl.SetSetting, ", "0"},
        {"ctl.SetSetting('First_Run', '')", "written", "-"},
        {"ctl.SetSetting('FIRST_RUN', 'true')", "written", "true"},
    };
    for (const auto& c : firstRun) {
        SCOPED_TRACE(c.write);
        EXPECT_EQ(WriteOutcome(c.write).get<std::string>().substr(0, c.outcome.size()), c.outcome);
        EXPECT_EQ(Evaluate("ctl.GetSetting('First_Run', '-')"), c.value);
    }
    // The next page's Init runs, and raises FirstRun.
    Open("queries.htm");
    EXPECT_EQ(Evaluate("ctl.Init('shop'); events"), json::array({"FirstRun"}));

    const std::vector<std::string> logged = RefusalWarnings();
    ASSERT_EQ(logged.size(), refused.size()) << ::testing::PrintToString(logged);
    for (std::size_t i = 0; i < logged.size(); ++i) {
        const std::string& name = refused[i].name;
        EXPECT_NE(logged[i].find("TidewellControl." + refused[i].member), std::string::npos)
            << logged[i];
        EXPECT_NE(logged[i].find("setting " + name.substr(0, name.find('\0')) + " = "),
                  std::string::npos)
            << logged[i];
        EXPECT_NE(logged[i].find("of the application \"shop\""), std::string::npos) << logged[i];
    }
}

// A page writes First_Run of the application the host served it from, whatever it gave
// Init: another application's value stays as it was, and a page whose application the
// host cannot tell (it sends no address) writes nothing.
TEST_F(BrowserQueriesTest, APageWritesFirstRunOfItsOwnApplicationWhateverInitWasGiven) {
    Platform::ImportRegistryText(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\CWRuntime\\"
        "Applications\\other]\n\"First_Run\"=\"False\"\n");
    Start("\"First_Run\"=\"False\"\n");
    // Each page: the application its control is given, then the values of First_Run
    // of "other" and "shop" that the next pages read.
    const struct {
        std::string init, value, other, shop;
    } writes[] = {
        {"other", "True", "False", "True"},
        {"SHOP", "0", "False", "0"},
    };
    const auto firstRunOf = [&](const std::string& application) {
        Open("queries.htm");
        return Evaluate("ctl.Init(" + Js(application) + "); ctl.GetSetting('First_Run', '-')");
    };
    for (const auto& w : writes) {
        Open("queries.htm");
        EXPECT_EQ(WriteOutcome("ctl.Init(" + Js(w.init) + "); ctl.SetSetting('First_Run', " +
                               Js(w.value) + ")"),
                  "written")
            << w.init;
        EXPECT_EQ(firstRunOf("other"), w.other) << w.init;
        EXPECT_EQ(firstRunOf("shop"), w.shop) << w.init;
    }
    std::string unnamed = ControlPage();
    unnamed.insert(unnamed.find("<head>") + 6, "<meta name=\"referrer\" content=\"no-referrer\">");
    WritePage("unnamed.htm", unnamed);
    Open("unnamed.htm");
    EXPECT_EQ(WriteOutcome("ctl.Init('shop'); ctl.SetSetting('First_Run', 'True')"),
              ErrorText(kSettingNotWritable, "SetSetting",
                        "Pages may write only the setting First_Run of their own application, "
                        "and the host did not name this page's application: it names it to the "
                        "control a page of it makes."));
    EXPECT_EQ(firstRunOf("shop"), "0");
}

// The check pauses the host's serving around its swap while the page's call still runs
// on the host's main thread: the call returns and the host serves on.
TEST_F(BrowserQueriesTest, LocalDataIsCheckedWhileTheHostPausesAndResumes) {
    const auto original = TreeContents(env_ / "shop");
    Start();
    EXPECT_EQ(Evaluate("ctl.HasLocalData('CustomerPostcodeStore', '[@CustomerID=999]', false)"),
              false);
    EXPECT_EQ(Events(), std::vector<std::string>{});
    EXPECT_EQ(Postcode(345), "none");  // served after the resume
    EXPECT_EQ(TreeContents(env_ / "shop"), original);
    EXPECT_FALSE(fs::exists(env_ / "shop_Sync"));
    // The host answered both: it paused, and serves again.
    const std::string log = LogText();
    for (const char* line : {"PostZORRuntime: Message 1536 Posted with return value 1",
                             "PostZORRuntime: Message 1537 Posted with return value 1"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// The page gets its answer, then the host program ends as its exit does.
TEST_F(BrowserQueriesTest, CloseZORRuntimeEndsTheHostProgram) {
    Start();
    EXPECT_EQ(Evaluate("ctl.CloseZORRuntime()"), true);
    const std::uint16_t port = program_->port();
    EXPECT_TRUE(Brenmoor::Testing::WaitUntil([&] {
        return Brenmoor::Testing::WebServer::Fetch(port, "GET / HTTP/1.0\r\n\r\n") ==
               "connect failed";
    })) << "the host still serves";
    EXPECT_EQ(program_->Stop(), 0) << program_->Errors();
}

}  // namespace
}  // namespace Brenmoor::SyncControl::Testing
