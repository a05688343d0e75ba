// The catch patterns, ReportError and exception tracing.
#include "Plinth/cwtry"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Base/Log.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Text/Text.h"
#include "Plinth/ErrorEventLog.h"
#include "Plinth/ExceptionTracing.h"

namespace Brenmoor::CoreLibrary {
namespace {

std::u16string Text(const CBstr& s) { return std::u16string(s.c_str()); }

// Captures what reaches the event-log seam and the system log.
struct Captured {
    // Static because the hooks are plain function pointers with no room for an object; the state
    // therefore lasts from test to test until SetUp clears it.
    static inline std::vector<std::u16string> events;
    static inline std::vector<std::string> systemLog;
    static inline bool componentAvailable = true;

    // Returning false stands for an event log that is not there, which makes ReportError fall back
    // to the system log. Source and description are stored as one string with a bar between them.
    static bool Logger(LONG category, LONG event, const WCHAR* source, const WCHAR* description) {
        if (!componentAvailable) return false;
        events.push_back(std::u16string(source) + u"|" + std::u16string(description));
        EXPECT_EQ(category, 0);
        EXPECT_EQ(event, 0);
        return true;
    }
    static void SystemLog(int, const std::string& message) { systemLog.push_back(message); }
};

// Redirects the event logger, the system log and the debugger output for each test, so the tests
// can check what one failure sends to each.
class CatchPatterns : public ::testing::Test {
protected:
    void SetUp() override {
        Captured::events.clear();
        Captured::systemLog.clear();
        Captured::componentAvailable = true;
        previousLogger_ = SetErrorEventLogger(&Captured::Logger);
        previousSink_ = Platform::SetSystemLogSink(&Captured::SystemLog);
        ::setenv("BRENMOOR_DEBUG_OUTPUT", (env_ / "debug.txt").c_str(), 1);
    }
    void TearDown() override {
        SetErrorEventLogger(previousLogger_);
        Platform::SetSystemLogSink(previousSink_);
    }
    std::string DebugOutput() const {
        // A file that was never written reads as an empty string, which is what the test with
        // tracing off relies on.
        std::ifstream in(env_ / "debug.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The thread's error information, taken (and so cleared).
    static std::pair<std::u16string, std::u16string> TakeErrorInfo() {
        std::u16string source, description;
        Platform::TakeErrorText(&source, &description);
        return {source, description};
    }

    Testing::TestEnvironment env_;
    ErrorEventLogger previousLogger_ = nullptr;
    Platform::SystemLogSink previousSink_ = nullptr;
};

// Operation 1 throws XError 770 with its chain R1 -> main and wraps it in its inner
// catch; operation 2's boundary wraps it again and reports it.
void Operation1() {
    // The frames are declared outside the try block because the catch macro still needs main, and
    // through it r1, after unwinding.
    CActivity r1("R1");
    CActivity main("main", &r1);
    r1.SetAction("step");
    try {
        main.SetAction("step");
        throw XError(770, u"Disk full", "op1.cc", 7, main);
    }
    // Wraps with the same chain the error was thrown with, so R1 and main appear twice in the
    // final description.
    CW_CATCH_INNER(main)
}

HRESULT Operation2() {
    CActivity r2("R2");
    HRESULT hr = S_OK;
    try {
        r2.SetAction("step");
        Operation1();
    }
    CW_CATCH_BOUNDARY(r2, hr)
    return hr;
}

TEST_F(CatchPatterns, NestedErrorDescriptionGolden) {
    // 770 is 0x302, and the boundary returns it as 0x80040000 + 0x302.
    EXPECT_EQ(Operation2(), static_cast<HRESULT>(0x80040302));
    // Three nested elements, from the inside out: the throw in Operation1, the wrap by its inner
    // catch, the wrap at Operation2's boundary. Only the innermost carries the message, while each
    // level ends with the chain of the layer that made it.
    const std::u16string expected =
        u"<Error class = \"XError\" >\r\n"
        u"<Error class = \"XError\" >\r\n"
        u"<Error class = \"XError\" >\r\n"
        u"Disk full at line 7 of file op1.cc\r\n"
        u"<Activity name=\"R1\" action=\"step\" />\r\n"
        u"<Activity name=\"main\" action=\"step\" />\r\n"
        u"</Error><Activity name=\"R1\" action=\"step\" />\r\n"
        u"<Activity name=\"main\" action=\"step\" />\r\n"
        u"</Error><Activity name=\"R2\" action=\"step\" />\r\n"
        u"</Error>";
    auto [source, description] = TakeErrorInfo();
    EXPECT_EQ(source, u"Brenmoor Marlo");
    EXPECT_EQ(description, expected);
    ASSERT_EQ(Captured::events.size(), 1u);
    EXPECT_EQ(Captured::events[0], u"XAbcBase|" + expected);
    EXPECT_TRUE(Captured::systemLog.empty());
}

// Plays the outermost layer of a component method: whatever doThrow throws ends as an HRESULT. The
// frame is passed in so that a test can wrap with it in an inner layer first.
template <typename Throw>
HRESULT Boundary(Throw doThrow) {
    CActivity root("CTest::Method()");
    CActivity main("main", &root);
    HRESULT hr = S_OK;
    try {
        doThrow(main);
    }
    CW_CATCH_BOUNDARY(main, hr)
    return hr;
}

TEST_F(CatchPatterns, BoundaryResults) {
    EXPECT_EQ(Boundary([](CActivity&) {}), S_OK);
    // The root number lands in the low bits: 0x2305 gives 0x80042305.
    EXPECT_EQ(Boundary([](CActivity&) { throw XError(0x2305, u"x"); }),
              static_cast<HRESULT>(0x80042305));
    // The _com_error's own HRESULT is not returned; the error is wrapped with 512, which is 0x200.
    EXPECT_EQ(Boundary([](CActivity&) { throw _com_error(E_INVALIDARG); }),
              static_cast<HRESULT>(0x80040200));
    // An XComError from an inner layer is an XAbcBase with root number 512.
    EXPECT_EQ(Boundary([](CActivity& f) {
                  try {
                      throw _com_error(E_FAIL);
                  }
                  CW_CATCH_INNER(f)
              }),
              static_cast<HRESULT>(0x80040200));
    EXPECT_EQ(Boundary([](CActivity&) { throw std::runtime_error("other"); }), E_UNEXPECTED);
    EXPECT_EQ(Boundary([](CActivity&) { throw 42; }), E_UNEXPECTED);
    EXPECT_EQ(Captured::events.size(), 5u);  // every failure was reported once
}

TEST_F(CatchPatterns, InnerLayerWrapsByKind) {
    CActivity frame("CInner::Step()");
    // Gives the class and root number of what leaves the inner catch, such as "XError/771". The
    // outer handler can take the base type because all three wrappers derive from XAbcBase.
    auto caught = [&](auto doThrow) -> std::string {
        try {
            try {
                doThrow();
            }
            CW_CATCH_INNER(frame)
        } catch (const XAbcBase& e) {
            return Platform::WideToUtf8(e.ExceptionClassName()) + "/" +
                   std::to_string(e.GetRootErrorNumber());
        }
        return "nothing";
    };
    EXPECT_EQ(caught([] { throw XError(771, u"x"); }), "XError/771");
    EXPECT_EQ(caught([] { throw _com_error(E_FAIL); }), "XComError/512");
    EXPECT_EQ(caught([] { throw std::logic_error("x"); }), "XAssertError/512");
    try {
        try {
            throw std::logic_error("x");
        }
        CW_CATCH_INNER(frame)
    } catch (const XAbcBase& e) {
        std::u16string description = Text(e.GetSingleStringDescription());
        // The line number between the two checked parts is left out, as it would change with edits
        // to the test.
        EXPECT_NE(description.find(u"XAssertError::Code5 : "), std::u16string::npos);
        EXPECT_NE(description.find(u"Plinth/cwtry_test.cc\r\n"), std::u16string::npos);
    }
}

// A frame made at the catch from the step kept while running gives the error the
// same description as the frame opened at the start.
TEST_F(CatchPatterns, FrameMadeAtTheCatchMatchesTheFrameOpenedFirst) {
    const auto describe = [](auto body) {
        try {
            body();
        } catch (const XAbcBase& e) {
            return Text(e.GetSingleStringDescription());
        }
        return std::u16string();
    };
    const std::u16string eager = describe([] {
        CActivity frame("CField::Read");
        try {
            frame.SetAction("Seek");
            throw XError(770, u"x");
        }
        CW_CATCH_INNER(frame)
    });
    const std::u16string atTheCatch = describe([] {
        // Declared outside the try block so the handler can read it; it only points at a literal,
        // and no frame exists until something is thrown.
        const char* step = nullptr;
        try {
            step = "Seek";
            throw XError(770, u"x");
        }
        CW_CATCH_INNER_STEP("CField::Read", step)
    });
    // Needed because the comparison below would also hold for two empty strings.
    EXPECT_NE(eager.find(u"<Activity name=\"CField::Read\" action=\"Seek\" />"),
              std::u16string::npos);
    EXPECT_EQ(atTheCatch, eager);
}

TEST_F(CatchPatterns, ReportErrorFallsBackToTheSystemLogWithoutTheEventLog) {
    Captured::componentAvailable = false;
    XError(770, u"x").ReportError();
    auto [source, description] = TakeErrorInfo();
    EXPECT_EQ(source, u"Brenmoor Marlo");  // the error information is set all the same
    EXPECT_EQ(description, u"<Error class = \"XError\" >\r\nx\r\n</Error>");
    ASSERT_EQ(Captured::systemLog.size(), 2u);
    EXPECT_EQ(Captured::systemLog[0],
              "Brenmoor Marlo.XAbcBase: XAbcBase::ReportError failed to initialise the "
              "CWEventLogBridge.");
    EXPECT_EQ(Captured::systemLog[1],
              "Brenmoor Marlo.XAbcBase: <Error class = \"XError\" >\r\nx\r\n</Error>");

    SetErrorEventLogger(nullptr);  // no bridge installed at all
    XError(770, u"x").ReportError();
    // Two more lines, so a null logger takes the same path as one that returns false.
    EXPECT_EQ(Captured::systemLog.size(), 4u);
}

TEST_F(CatchPatterns, TracingOffSendsNothingToTheDebugger) {
    // Tracing cannot be turned off again once a thread has found it on, so this test has to run
    // before the one that turns it on.
    ASSERT_FALSE(IsExceptionTracingOn());
    XError(1, u"quiet").ReportError();
    EXPECT_EQ(DebugOutput(), "");
    EXPECT_EQ(Captured::events.size(), 1u);
}

void SetTracingValue(const WCHAR* value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Brenmoor Solutions\\Marlo5", 0,
                              nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminator, as REG_SZ data should: "on" gives (2 + 1)
    // * 2 = 6.
    ASSERT_EQ(
        RegSetValueExW(key, u"ExceptionTracing", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                       static_cast<DWORD>((Platform::WideLength(value) + 1) * sizeof(WCHAR))),
        ERROR_SUCCESS);
    RegCloseKey(key);
}

// The value takes effect when a thread starts, so a fresh thread is needed for each check. join
// comes before the return, so on is neither read early nor gone while the lambda writes it.
bool TracingSeenByANewThread() {
    bool on = false;
    std::thread([&] { on = IsExceptionTracingOn(); }).join();
    return on;
}

TEST_F(CatchPatterns, TracingTurnsOnOnlyForExactlyOnAtTheNextThreadStart) {
    // Wrong case, a trailing blank and an empty value all leave tracing off. These come before
    // "on", which cannot be undone.
    for (const WCHAR* value : {u"On", u"on ", u"ON", u""}) {
        SetTracingValue(value);
        EXPECT_FALSE(TracingSeenByANewThread());
    }
    SetTracingValue(u"on");
    EXPECT_TRUE(TracingSeenByANewThread());
    SetTracingValue(u"off");  // nothing turns it off again
    EXPECT_TRUE(TracingSeenByANewThread());

    // Every new exception traces itself; ReportError also sends the description.
    XError traced(3, u"t");
    EXPECT_EQ(DebugOutput(), "CON:XError<Error class = \"XError\" >\r\nt\r\n</Error>");
    ASSERT_EQ(Captured::systemLog.size(), 1u);
    EXPECT_EQ(Captured::systemLog[0],
              "Brenmoor Marlo.XError: XError tracing axception. Error message is as follows.  "
              "CON:XError<Error class = \"XError\" >\r\nt\r\n</Error>");
    traced.ReportError();
    // The output file accumulates: the text from construction, then the bare description without
    // the CON: prefix.
    EXPECT_EQ(DebugOutput(),
              "CON:XError<Error class = \"XError\" >\r\nt\r\n</Error>"
              "<Error class = \"XError\" >\r\nt\r\n</Error>");
}

}  // namespace
}  // namespace Brenmoor::CoreLibrary
