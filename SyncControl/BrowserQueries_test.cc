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

    // The event log's warnings of refused writes, in order (its daily file lies beside
    // the sync logs).
    std::vector<std::string> RefusalWarnings() const {
        std::vector<std::string> logged;
        for (const auto& entry : fs::directory_iterator(env_ / "logs")) {
            if (entry.path().filename().string().starts_with("Sync")) continue;
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);)
                if (line.find("was refused writing") != std::string::npos) logged.push_back(line);
        }
        return logged;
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
    EXPECT_EQ(Evaluate("ctl.SetM5Setting('PollCount', 42)"), json());
    EXPECT_EQ(Evaluate("ctl.GetM5Setting('PollCount')"), "42");
    // A number, not the text of one; and only the value is new, not a key of its name.
    const std::string product = "SOFTWARE\\Brenmoor Solutions\\Marlo5";
    HKEY key = nullptr;
    DWORD type = 0;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, product.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(key, "PollCount", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_NE(
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, (product + "\\PollCount").c_str(), 0, KEY_READ, &key),
        ERROR_SUCCESS);
    const std::string log = LogText();
    for (const char* line : {"GetSetting: Application Setting Missing = 5",
                             "SetM5Setting: M5 Setting PollCount set to value 42"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// The settings the launcher trusts to choose and check what it starts: a page still reads
// them, but its write fails with the control's error, leaves the value as it was and puts
// one warning in the event log. The registry takes a name in any case and up to a NUL;
// a name that only begins like one of them is written as any other.
TEST_F(BrowserQueriesTest, SettingsTheLauncherTrustsAreRefusedToPages) {
    Platform::ImportRegistryText(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5]\n"
        "\"LogFile\"=\"true\"\n\"Update_Public_Key\"=\"" +
        std::string(64, 'a') + "\"\n");
    Start("\"Application_Install_Directory\"=\"C:\\\\Shop\"\n");
    struct Case {
        const char* name;
        std::string write, read;
        const char* member;  // empty: written
        const char* logged;  // the setting the warning names
    };
    const std::string install = "ctl.GetSetting('Application_Install_Directory')";
    const Case cases[] = {
        {"the install folder", "ctl.SetSetting('Application_Install_Directory', 'C:\\\\Other')",
         install, "SetSetting", "setting Application_Install_Directory = \"C:\\Other\""},
        {"the install folder in another case",
         "ctl.SetSetting('APPLICATION_install_directory', 'C:\\\\Other')", install, "SetSetting",
         "setting APPLICATION_install_directory = "},
        {"the install folder before a NUL",
         "ctl.SetSetting('Application_Install_Directory\\u0000x', 'C:\\\\Other')", install,
         "SetSetting", "setting Application_Install_Directory = "},
        {"the update key", "ctl.SetM5Setting('Update_Public_Key', 7)",
         "ctl.GetM5Setting('Update_Public_Key')", "SetM5Setting",
         "setting Update_Public_Key = \"7\""},
        {"the parser", "ctl.SetM5Setting('msxml_progid', 7)", "ctl.GetM5Setting('MSXML_ProgID')",
         "SetM5Setting", "setting msxml_progid = \"7\""},
        {"a longer name", "ctl.SetSetting('Update_Public_Key2', 'mine')",
         "ctl.GetSetting('Update_Public_Key2')", "", ""},
    };
    std::vector<const Case*> refused;  // in the order of their warnings
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json before = Evaluate(c.read);
        const json outcome = WriteOutcome(c.write);
        if (*c.member == '\0') {
            EXPECT_EQ(outcome, "written");
            EXPECT_EQ(Evaluate(c.read), "mine");
            continue;
        }
        EXPECT_EQ(outcome, ErrorText(kSettingNotWritable, c.member,
                                     "The setting chooses or checks the program the launcher "
                                     "starts: a page cannot change it."));
        EXPECT_EQ(Evaluate(c.read), before);
        refused.push_back(&c);
    }
    EXPECT_EQ(Evaluate("ctl.GetSetting('Application_Install_Directory')"), "C:\\Shop");
    EXPECT_EQ(Evaluate("ctl.GetM5Setting('Update_Public_Key')"), std::string(64, 'a'));

    const std::vector<std::string> logged = RefusalWarnings();
    ASSERT_EQ(logged.size(), refused.size()) << ::testing::PrintToString(logged);
    for (std::size_t i = 0; i < logged.size(); ++i) {
        EXPECT_NE(logged[i].find(std::string("TidewellControl.") + refused[i]->member),
                  std::string::npos)
            << logged[i];
        EXPECT_NE(logged[i].find(refused[i]->logged), std::string::npos) << logged[i];
        EXPECT_NE(logged[i].find("of the application \"shop\""), std::string::npos) << logged[i];
    }
}

// The settings naming a folder or file of the system, and the host's address: a page
// still reads them, but every write fails with the control's error and its reason, in
// any case, up to a NUL and through either member, leaves every value as it was and puts
// one warning each in the event log. Names that only look like them are written.
TEST_F(BrowserQueriesTest, SettingsNamingFilesOrTheHostsAddressAreRefusedToPages) {
    const std::string files =
        "The setting names a folder or file that the system serves, loads, writes or replaces: "
        "a page cannot change it.";
    const std::string host =
        "The setting is part of the address of the chain's host, where logins, uploads and "
        "downloads go: a page cannot change it.";
    const std::pair<std::string, const std::string*> names[] = {
        {"HTTPServer_Virtual_Directory", &files},
        {"HTTPServer_Start_Url", &files},
        {"HTTPServer_Temp_Directory", &files},
        {"Repository_Path", &files},
        {"Media_WWWRoot_Path", &files},
        {"Media_Repository_Path", &files},
        {"Media_Software_Path", &files},
        {"Media_Pictures_Path", &files},
        {"DCServer", &files},
        {"EventLogPath", &files},
        {"RepositoryPath", &files},
        {"RepositoryFile", &files},
        {"StreamRepository", &files},
        {"PluginPath", &files},
        {"InternetCertificateAuthorities", &files},
        {"HostServer", &host},
        {"HostPort", &host},
        {"HostPortSecure", &host},
        {"HostApplication", &host},
        {"LoginApplication", &host},
    };
    Platform::ImportRegistryText(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5]\n"
        "\"LogFile\"=\"true\"\n");
    Start("\"HTTPServer_Virtual_Directory\"=\"C:\\\\Shop\"\n");
    // Both keys' values of every name as a page reads them.
    std::string list;
    for (const auto& [name, text] : names) list += (list.empty() ? "[" : ",") + Js(name);
    const std::string readAll =
        list + "].map(function (n) { return [ctl.GetSetting(n, '-'), ctl.GetM5Setting(n, '-')]; })";
    const json before = Evaluate(readAll);
    EXPECT_EQ(before[0][0], "C:\\Shop");                // HTTPServer_Virtual_Directory
    EXPECT_EQ(before[9][1], (env_ / "logs").string());  // EventLogPath
    EXPECT_EQ(before[15][0], "127.0.0.1");              // HostServer

    struct Write {
        std::string member, name;
    };
    std::vector<Write> refused;  // in the order of their warnings
    for (const auto& [name, text] : names) {
        std::string swapped = name;
        for (char& c : swapped) c = std::islower(c) ? std::toupper(c) : std::tolower(c);
        for (const Write& w : {Write{"SetSetting", name}, Write{"SetM5Setting", swapped},
                               Write{"SetSetting", name + '\0' + "x"}}) {
            const std::string call = "ctl." + w.member + "(" + Js(w.name) +
                                     (w.member == "SetSetting" ? ", 'C:\\\\Other')" : ", 7)");
            EXPECT_EQ(WriteOutcome(call), ErrorText(kSettingNotWritable, w.member, *text)) << call;
            refused.push_back(w);
        }
    }
    EXPECT_EQ(Evaluate(readAll), before);

    for (const char* write :
         {"ctl.SetSetting('HostPort2', 'mine')", "ctl.SetSetting('Media_WWWRoot', 'mine')",
          "ctl.SetM5Setting('Media__Path', 7)"})
        EXPECT_EQ(WriteOutcome(write), "written") << write;
    EXPECT_EQ(Evaluate("ctl.GetSetting('Media_WWWRoot')"), "mine");

    const std::vector<std::string> logged = RefusalWarnings();
    ASSERT_EQ(logged.size(), refused.size()) << ::testing::PrintToString(logged);
    for (std::size_t i = 0; i < logged.size(); ++i) {
        const std::string& name = refused[i].name;
        EXPECT_NE(logged[i].find("TidewellControl." + refused[i].member), std::string::npos)
            << logged[i];
        EXPECT_NE(logged[i].find("setting " + name.substr(0, name.find('\0')) + " = "),
                  std::string::npos)
            << logged[i];
    }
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
