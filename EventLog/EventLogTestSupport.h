// Helpers for the event log's tests only: settings, registration of the built
// component library, the lines of the event log folder and a captured system log.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Com/Com.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Base/Log.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Base/TestSupport.h"

namespace Brenmoor::EventLog::Testing {

// Sets values under the product key, given as registry-text lines such as
// "\"LogFile\"=\"true\"".
inline void SetSettings(const std::string& valueLines) {
    Platform::ImportRegistryText(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5]\n" + valueLines +
        "\n");
}

// The settings text that logs to files in `folder` (a native path) and nowhere else.
inline std::string FileLogging(const std::filesystem::path& folder) {
    std::string path = folder.string() + "/";
    return "\"LogFile\"=\"true\"\n\"EventLogPath\"=\"" + path + "\"";
}

// Registers the built ZOREventLog library into the test's own registry.
inline void RegisterComponent() {
    std::string detail;
    ASSERT_EQ(Platform::CallServerRegistration(ZOREVENTLOG_LIBRARY, false, &detail), S_OK)
        << detail;
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every line (CR LF removed) of every .log file in `folder`: a test that runs across
// midnight writes to two daily files.
inline std::vector<std::string> LogLines(const std::filesystem::path& folder) {
    std::vector<std::string> lines;
    if (!std::filesystem::exists(folder)) return lines;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".log") continue;
        std::string text = ReadFile(entry.path());
        std::size_t start = 0;
        for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos;
             start = end + 2)
            lines.push_back(text.substr(start, end - start));
        EXPECT_EQ(start, text.size()) << "a line of " << entry.path() << " has no CR LF";
    }
    return lines;
}

// The line without its date and time fields (which the test cannot fix).
inline std::string AfterTime(const std::string& line) {
    std::size_t first = line.find(',');
    std::size_t second = first == std::string::npos ? first : line.find(',', first + 1);
    return second == std::string::npos ? line : line.substr(second + 1);
}

// Captures the system log while it lives.
class CapturedSystemLog {
public:
    CapturedSystemLog() {
        messages().clear();
        previous_ = Platform::SetSystemLogSink(&Sink);
    }
    ~CapturedSystemLog() { Platform::SetSystemLogSink(previous_); }
    static std::vector<std::string>& messages() {
        static std::vector<std::string> captured;
        return captured;
    }

private:
    static void Sink(int, const std::string& message) { messages().push_back(message); }
    Platform::SystemLogSink previous_;
};

}  // namespace Brenmoor::EventLog::Testing
