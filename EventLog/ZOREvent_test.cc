// The component through the component model: settings, event lines, delivery, the
// append mutex and several processes writing at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <regex>
#include <thread>

#include "EventLog/CZOREvent.h"
#include "EventLog/EventLogFile.h"
#include "EventLog/EventLogTestSupport.h"
#include "EventLog/IZOREvent.h"
#include "Platform/Base/ProcessTesting.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Variant.h"
#include "Platform/Files/FileSystemFaults.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::EventLog {
namespace {

using Brenmoor::Testing::Spawn;
using Brenmoor::Testing::WaitChild;
using Testing::AfterTime;
using Testing::CapturedSystemLog;
using Testing::FileLogging;
using Testing::LogLines;
using Testing::SetSettings;

// An owned BSTR.
struct Text {
    // SysAllocString copies the characters, so the argument may go at once, and the copy is freed
    // with this object: a BSTR passed to a call as input stays the caller's.
    explicit Text(const WCHAR* text) : bstr(SysAllocString(text)) {}
    ~Text() { SysFreeString(bstr); }
    BSTR bstr;
};

// Each test of this fixture runs in its own TestEnvironment with the component registered and a
// new `logs` folder, and reaches the component by its ProgID. env_ is declared before logs_
// because logs_ is built from it.
class ZOREventTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        Testing::RegisterComponent();
        ::setenv("BRENMOOR_DEBUG_OUTPUT", (env_ / "debug.txt").c_str(), 1);
        std::filesystem::create_directories(logs_);
    }
    void TearDown() override { CoUninitialize(); }

    Platform::ComPtr<IZOREvent> Create() {
        Platform::ComPtr<IZOREvent> component;
        EXPECT_EQ(component.CreateInstance(kZOREventProgId), S_OK);
        return component;
    }
    // A new component takes each event. Category 0, number 9, user and computer are fixed, so with
    // type 1 and description x the line ends in 1,0,9,"Src","x","ann","PC".
    void Add(LONG type, const WCHAR* description, const WCHAR* source = u"Src") {
        Text user(u"ann"), computer(u"PC"), src(source), text(description);
        EXPECT_EQ(Create()->Add(user.bstr, computer.bstr, type, 0, 9, src.bstr, text.bstr), S_OK);
    }
    std::vector<std::string> Lines() const { return LogLines(logs_); }

    Brenmoor::Testing::TestEnvironment env_;
    std::filesystem::path logs_ = env_ / "logs";
};

TEST_F(ZOREventTest, AddAppendsOneLineToTheDaysFile) {
    SetSettings(FileLogging(logs_));
    Add(2, u"Disk, full\r\nnow");
    Add(0, u"");
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(logs_ / EventLogFileName(now)));
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"("\d\d-\d\d-\d{4}","\d\d:\d\d:\d\d",.*)")))
        << lines[0];
    // The line break inside the description comes out as a backslash and an n, which keeps the
    // event on one line; the comma needs no escape between the quotes.
    EXPECT_EQ(AfterTime(lines[0]), "2,0,9,\"Src\",\"Disk, full\\nnow\",\"ann\",\"PC\"");
    // An empty description is an empty field without quotes.
    EXPECT_EQ(AfterTime(lines[1]), "0,0,9,\"Src\",,\"ann\",\"PC\"");
}

// Neither "True" with a capital nor the number 1 counts as on: the switch is the string "true",
// letter for letter.
TEST_F(ZOREventTest, SwitchesAreOnOnlyForExactlyTrue) {
    SetSettings(FileLogging(logs_) + "\n\"LogFile\"=\"True\"");
    Add(1, u"not written");
    SetSettings("\"LogFile\"=dword:00000001");
    Add(1, u"not written either");
    EXPECT_TRUE(Lines().empty());
}

TEST_F(ZOREventTest, SystemLogAndDebuggerGetTheLine) {
    SetSettings("\"LogWindowsEventLog\"=\"true\"\n\"LogDebugOut\"=\"true\"");
    CapturedSystemLog log;
    Add(1, u"careful");
    ASSERT_EQ(log.messages().size(), 1u);
    const std::string& message = log.messages()[0];
    EXPECT_EQ(message.rfind("Brenmoor Marlo.ZOREvent: Log entry \"", 0), 0u) << message;
    EXPECT_NE(message.find("1,0,9,\"Src\",\"careful\",\"ann\",\"PC\"\r\n"), std::string::npos);
    std::string debug = Testing::ReadFile(env_ / "debug.txt");
    EXPECT_EQ(AfterTime(debug), "1,0,9,\"Src\",\"careful\",\"ann\",\"PC\"\r\n");
    EXPECT_TRUE(Lines().empty());  // file logging is off
}

TEST_F(ZOREventTest, ExcludeEventsSuppressesTypesByLetter) {
    struct Case {
        const char* letters;
        std::vector<LONG> recorded;  // of the types 0, 1, 2, 3
    } cases[] = {
        {"WI", {2, 3}},     {"A", {0, 1, 2}},
        {"E", {0, 1, 3}},   {"w", {0, 1, 2, 3}},  // case-sensitive
        {"", {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(logs_);
        std::filesystem::create_directories(logs_);
        SetSettings(FileLogging(logs_) + "\n\"ExcludeEvents\"=\"" + c.letters + "\"");
        for (LONG type : {0, 1, 2, 3}) Add(type, u"e");
        std::vector<LONG> recorded;
        // What follows the time starts with the type, and stol stops at the first comma: 2,0,9
        // gives 2.
        for (const std::string& line : Lines()) recorded.push_back(std::stol(AfterTime(line)));
        EXPECT_EQ(recorded, c.recorded) << c.letters;
    }
}

TEST_F(ZOREventTest, AddVBEarlyAndLateBound) {
    SetSettings(FileLogging(logs_));
    Platform::ComPtr<IZOREvent> component = Create();
    Text source(u"Form1"), description(u"clicked");
    EXPECT_EQ(
        component->AddVB(EventTypeWarning, EventCategoryUser, 3, source.bstr, description.bstr),
        S_OK);
    // DispatchInvoke takes the arguments in declared order (type, category, number, source,
    // description), not reversed as in DISPPARAMS; the second line checked below, 2,0,4, shows
    // each in its place.
    VARIANT args[5];
    for (VARIANT& arg : args) VariantInit(&arg);
    args[0].vt = args[1].vt = args[2].vt = VT_I4;
    args[0].lVal = 2;
    args[1].lVal = 0;
    args[2].lVal = 4;
    args[3].vt = args[4].vt = VT_BSTR;
    args[3].bstrVal = SysAllocString(u"Script");
    args[4].bstrVal = SysAllocString(u"late");
    EXPECT_EQ(
        Platform::DispatchInvoke(component.Get(), u"addvb", DISPATCH_METHOD, args, 5, nullptr),
        S_OK);
    for (VARIANT& arg : args) VariantClear(&arg);
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(AfterTime(lines[0]), "1,4,3,\"Form1\",\"clicked\",\"VB\",\"Unknown\"");
    EXPECT_EQ(AfterTime(lines[1]), "2,0,4,\"Script\",\"late\",\"VB\",\"Unknown\"");
}

// Holds the append mutex on a thread of its own until released.
class MutexHolder {
public:
    // Waits until the mutex is held, for 10 s at most, so that what follows meets it taken. A
    // thread of its own is needed because a Win32 mutex lets its owning thread take it again.
    MutexHolder() {
        thread_ = std::thread([this] {
            HANDLE mutex = CreateMutexA(nullptr, FALSE, kAppendMutexName);
            WaitForSingleObject(mutex, INFINITE);
            SetEvent(held_);
            WaitForSingleObject(done_, 10000);
            ReleaseMutex(mutex);
            CloseHandle(mutex);
        });
        EXPECT_EQ(WaitForSingleObject(held_, 10000), WAIT_OBJECT_0);
    }
    // The thread must have ended before the handles it uses are closed.
    ~MutexHolder() {
        SetEvent(done_);
        thread_.join();
        CloseHandle(held_);
        CloseHandle(done_);
    }

private:
    HANDLE held_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE done_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread thread_;
};

TEST_F(ZOREventTest, MutexHeldElsewhereSendsTheLineToTheSystemLog) {
    SetSettings(FileLogging(logs_));
    CapturedSystemLog log;
    {
        // Add has to give up while the holder still has the mutex: the holder lets go only on
        // destruction or after 10 s, and a line written then would show up in Lines().
        MutexHolder holder;
        Add(2, u"blocked");
    }
    EXPECT_TRUE(Lines().empty());
    // The emergency report comes first and the event itself second, so a blocked event is moved,
    // not lost.
    ASSERT_EQ(log.messages().size(), 2u);
    EXPECT_EQ(log.messages()[0], "Brenmoor Marlo.CCWEvent: Failed to obtain mutex for log write.");
    EXPECT_NE(log.messages()[1].find("2,0,9,\"Src\",\"blocked\""), std::string::npos);
}

// A process that died holding the mutex leaves it abandoned: the next writer takes it,
// writes, and releases it for everybody else.
TEST_F(ZOREventTest, AbandonedMutexCountsAsObtainedAndIsReleased) {
    SetSettings(FileLogging(logs_));
    HANDLE keep = CreateMutexA(nullptr, FALSE, kAppendMutexName);  // keeps the object alive
    const pid_t child = Spawn([] {
        HANDLE mutex = CreateMutexA(nullptr, FALSE, kAppendMutexName);
        return WaitForSingleObject(mutex, 1000) == WAIT_OBJECT_0 ? 0 : 1;  // dies holding it
    });
    // The child must be gone before Add runs, since a mutex becomes abandoned only when its owner
    // ends.
    ASSERT_EQ(WaitChild(child), 0);
    CapturedSystemLog log;
    Add(2, u"after a crash");
    EXPECT_EQ(Lines().size(), 1u);
    EXPECT_TRUE(log.messages().empty());
    DWORD other = WAIT_FAILED;
    // Asked from another thread, because the test's own thread would get the mutex even if Add had
    // left it locked. The zero timeout allows no waiting, and WAIT_OBJECT_0 rather than
    // WAIT_ABANDONED means a regular release.
    std::thread([&] {
        other = WaitForSingleObject(keep, 0);
        ReleaseMutex(keep);
    }).join();
    EXPECT_EQ(other, WAIT_OBJECT_0);
    CloseHandle(keep);
}

TEST_F(ZOREventTest, ShortWriteIsReported) {
    SetSettings(FileLogging(logs_));
    HANDLE keep = CreateMutexA(nullptr, FALSE, kAppendMutexName);  // made before the faults
    CapturedSystemLog log;
    Platform::FaultInjectingFileSystem faults;
    Platform::ScopedFileSystem scope(&faults);
    // The first write fails with a full disk. One message is expected: unlike a missed mutex, a
    // short write does not send the event itself to the system log.
    faults.FailNth(Platform::FaultInjectingFileSystem::Op::Write, 1, ERROR_DISK_FULL);
    Add(2, u"lost");
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], "Brenmoor Marlo.CCWEvent: Event log entry truncated.");
    CloseHandle(keep);
}

TEST(LogEmergency, WritesOneEscapedLineOnlyWhenFileLoggingIsOn) {
    Brenmoor::Testing::TestEnvironment env;
    const std::filesystem::path logs = env / "logs";
    std::filesystem::create_directories(logs);
    SetSettings(FileLogging(logs));
    CapturedSystemLog log;
    // Written raw, this text would end its own line and add a second one that looks like a genuine
    // event.
    const std::string forged = "x\r\n\"01-01-2026\",\"00:00:00\",0,0,0,\"fake\"";

    LogEmergency(CEventLogSettings{}, forged);
    EXPECT_TRUE(LogLines(logs).empty());
    ASSERT_FALSE(log.messages().empty());
    EXPECT_EQ(log.messages().back(), "Brenmoor Marlo.CCWEvent: Add method emergency log");

    CEventLogSettings fileOn;
    fileOn.fileOn = true;
    LogEmergency(fileOn, forged);
    // The whole text sits between single quotes with the line break escaped, so the forged event
    // stays inside one line.
    EXPECT_EQ(LogLines(logs),
              std::vector<std::string>{"'x\\n\"01-01-2026\",\"00:00:00\",0,0,0,\"fake\"'"});
}

// Several processes log at once: every event lands once, as a whole line, in one file.
TEST_F(ZOREventTest, ProcessesAppendWholeLines) {
    SetSettings(FileLogging(logs_));
    // Six writers with 150 events each make 900 descriptions of the form process:event:padding,
    // such as 3:17:ppp, so each event can be told apart.
    constexpr int kProcesses = 6;
    constexpr int kEvents = 150;
    const std::string padding(3000, 'p');  // long lines tear easily if the lock fails
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(Spawn([&, p] {
            CoInitialize(nullptr);
            Platform::ComPtr<IZOREvent> component;
            if (FAILED(component.CreateInstance(kZOREventProgId))) return 2;
            for (int e = 0; e < kEvents; ++e) {
                std::u16string description = Platform::Utf8ToWide(
                    std::to_string(p) + ":" + std::to_string(e) + ":" + padding);
                Text text(description.c_str()), source(u"S"), user(u"u"), computer(u"c");
                component->Add(user.bstr, computer.bstr, 0, 0, e, source.bstr, text.bstr);
            }
            return 0;
        }));
    }
    for (pid_t child : children) EXPECT_EQ(WaitChild(child, 60000), 0) << "a writer failed";
    std::map<std::string, int> seen;
    // Matches up to and including the quote that opens the description; start + 6 below reaches
    // the same point, as ,"S"," has six characters.
    const std::regex head(R"("\d\d-\d\d-\d{4}","\d\d:\d\d:\d\d",0,0,\d+,"S",")");
    const std::string tail = ":" + padding + "\",\"u\",\"c\"";
    for (const std::string& line : Lines()) {
        const std::size_t start = line.find(",\"S\",\"");
        ASSERT_NE(start, std::string::npos) << line.substr(0, 80);
        ASSERT_TRUE(std::regex_match(line.substr(0, start + 6), head)) << line.substr(0, 80);
        // The second colon ends the key: in 3:17:ppp the key is 3:17, and from that colon on the
        // line must equal `tail`, so a torn or merged line fails.
        const std::size_t end = line.find(':', line.find(':', start + 6) + 1);
        ASSERT_NE(end, std::string::npos) << line.substr(0, 80);
        ASSERT_EQ(line.substr(end), tail) << line.substr(0, 80);
        ++seen[line.substr(start + 6, end - start - 6)];
    }
    // 900 different keys mean that none is lost; a count above 1 would be an event written twice.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kProcesses * kEvents));
    for (const auto& [event, count] : seen) EXPECT_EQ(count, 1) << event;
}

// A file the file gate refuses is a warning in the event log (the core library's reporter
// sends it there); the event log refusing its own folder says so on standard error and in
// the system log, once, and never through itself again.
TEST_F(ZOREventTest, TheGatesRefusalsAreWarnedAndTheLogsOwnSaidInTheSystemLog) {
    SetSettings(FileLogging(logs_));
    const std::filesystem::path shared = env_ / "shared";
    std::filesystem::create_directories(shared);
    std::ofstream(shared / "data") << "x";
    ::chmod(shared.c_str(), 0777);
    std::string bytes;
    EXPECT_EQ(Platform::ReadWholeFile((shared / "data").string(), &bytes), ERROR_ACCESS_DENIED);
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    // rfind from position 0 yields 0 just when the text starts with the prefix; user and computer
    // after it are left open.
    EXPECT_EQ(AfterTime(lines[0]).rfind("1,0,0,\"Files\",\"" + (shared / "data").string() +
                                            " is refused: " + shared.string() +
                                            " is writable by every user (mode 0777)\",",
                                        0),
              0u)
        << lines[0];
    ::chmod(logs_.c_str(), 0777);
    // Capturing starts after the first refusal, so the single message below belongs to the log's
    // own folder.
    CapturedSystemLog log;
    Add(1, u"careful");
    EXPECT_EQ(Lines().size(), 1u);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_NE(log.messages()[0].find(" is refused: " + logs_.string() +
                                     " is writable by every user (mode 0777)"),
              std::string::npos)
        << log.messages()[0];
}

}  // namespace
}  // namespace Brenmoor::EventLog
