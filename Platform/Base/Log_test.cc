/*
 * Exercises logging, debug output and the name queries through their public functions. The first
 * test installs Capture as the sink, so messages land in g_logged instead of syslog, and puts the
 * former sink back at its end. The second reads back the file the debug texts were written to. The
 * third asks for a size with a short or null buffer, then repeats the call with a buffer of that
 * size.
 */
#include "Platform/Base/Log.h"

#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "Platform/Base/TestSupport.h"
#include "Platform/Text/Text.h"

namespace {

// Global because the sink is a plain function pointer and can carry no state of its own.
std::vector<std::pair<int, std::string>> g_logged;
void Capture(int priority, const std::string& message) { g_logged.emplace_back(priority, message); }

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Log, ReportEventSendsTheSourceAndTextsAtThePriorityOfTheType) {
    auto previous = Brenmoor::Platform::SetSystemLogSink(Capture);
    g_logged.clear();
    HANDLE wide = RegisterEventSourceW(nullptr, u"Brenmoor Marlo.ZOREvent");
    HANDLE narrow = RegisterEventSourceA("", "Brenmoor Marlo.XAbcBase");
    ASSERT_NE(wide, nullptr);
    ASSERT_NE(narrow, nullptr);
    LPCWSTR two[] = {u"first", u"caf\u00e9"};
    LPCSTR one[] = {"na\xefve"};  // Windows-1252
    struct {
        WORD type;
        int priority;
    } cases[] = {{EVENTLOG_ERROR_TYPE, LOG_ERR},        {EVENTLOG_WARNING_TYPE, LOG_WARNING},
                 {EVENTLOG_INFORMATION_TYPE, LOG_INFO}, {EVENTLOG_SUCCESS, LOG_INFO},
                 {EVENTLOG_AUDIT_SUCCESS, LOG_NOTICE},  {EVENTLOG_AUDIT_FAILURE, LOG_WARNING}};
    for (const auto& c : cases) {
        // Emptied for each type, so entry 0 is this round's wide report and entry 1 its narrow
        // one.
        g_logged.clear();
        EXPECT_TRUE(ReportEventW(wide, c.type, 0, 7, nullptr, 2, 0, two, nullptr));
        EXPECT_TRUE(ReportEventA(narrow, c.type, 0, 0, nullptr, 1, 0, one, nullptr));
        ASSERT_EQ(g_logged.size(), 2u);
        EXPECT_EQ(
            g_logged[0],
            std::make_pair(c.priority, std::string("Brenmoor Marlo.ZOREvent: first caf\u00e9")));
        EXPECT_EQ(g_logged[1],
                  std::make_pair(c.priority, std::string("Brenmoor Marlo.XAbcBase: na\u00efve")));
    }
    EXPECT_TRUE(DeregisterEventSource(wide));
    EXPECT_TRUE(DeregisterEventSource(narrow));
    EXPECT_EQ(RegisterEventSourceW(u"\\\\server", u"x"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // The strings are valid, so the null handle alone makes this fail.
    EXPECT_FALSE(ReportEventW(nullptr, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, two, nullptr));
    Brenmoor::Platform::SetSystemLogSink(previous);
}

TEST(Log, DebugOutputGoesToTheNamedFileOnlyWhenSet) {
    Brenmoor::Testing::TestEnvironment env;
    const auto path = env / "debug.txt";
    OutputDebugStringW(u"dropped");  // unset: nowhere
    ::setenv("BRENMOOR_DEBUG_OUTPUT", path.c_str(), 1);
    OutputDebugStringW(u"one\r\n");
    OutputDebugStringA("caf\xe9");
    OutputDebugStringA(nullptr);
    // The second text follows the first directly, its byte E9 now UTF-8, and the null text added
    // nothing.
    EXPECT_EQ(ReadFile(path), "one\r\ncaf\u00e9");
    ::unsetenv("BRENMOOR_DEBUG_OUTPUT");
}

TEST(Log, NamesFollowTheBufferRules) {
    char host[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const std::u16string computer = Brenmoor::Platform::Utf8ToWide(host);

    // Room for the terminator alone, so a host name of even one character is too long.
    DWORD size = 1;
    WCHAR tiny[1];
    EXPECT_FALSE(GetComputerNameW(tiny, &size));
    EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(size, computer.size() + 1);
    // The failed call left the needed size, terminator included, so the second call fits exactly.
    std::u16string wide(size, u'\0');
    EXPECT_TRUE(GetComputerNameW(wide.data(), &size));
    EXPECT_EQ(size, computer.size());
    // `wide` still holds the terminator; c_str() makes the comparison stop there.
    EXPECT_EQ(wide.c_str(), computer) << "whole, however long";

    size = 0;
    EXPECT_FALSE(GetUserNameA(nullptr, &size));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::string user(size, '\0');
    EXPECT_TRUE(GetUserNameA(user.data(), &size));
    EXPECT_EQ(size, user.size()) << "with the terminator";
    EXPECT_FALSE(user.c_str()[0] == '\0');
    // The size pointer is checked before the buffer, so this gives the parameter error, not the
    // short-buffer one.
    EXPECT_FALSE(GetUserNameW(nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
