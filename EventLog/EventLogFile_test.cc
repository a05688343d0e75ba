/*
 * Runs event logging through the file gate's checks, once with the day's file as the object under
 * test and once with its folder. EventLogKind supplies the two halves of a row: make prepares a
 * root with settings and an existing log, and use logs a line and tells whether it arrived.
 */
#include "EventLog/EventLogFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "EventLog/EventLogTestSupport.h"
#include "Platform/Files/GateTesting.h"

namespace Brenmoor::EventLog {
namespace {

namespace fs = std::filesystem;
namespace Gate = Brenmoor::Testing::Gate;

// A row of the file gate's table (GateTesting.h): today's event log file, or its folder,
// appended to as every event line is. Served: the line is in the day's file.
Gate::Kind EventLogKind(bool folder) {
    Gate::Kind kind;
    kind.make = [folder](const std::string& root) {
        fs::create_directories(root + "/config");
        ::setenv("BRENMOOR_REGISTRY", (root + "/config").c_str(), 1);
        Testing::SetSettings(Testing::FileLogging(root + "/var/logs"));
        fs::create_directories(root + "/var/logs");
        SYSTEMTIME now;
        GetLocalTime(&now);
        const std::string file = root + "/var/logs/" + EventLogFileName(now);
        // The earlier line ends in CR LF because LogLines expects that of every line it reads.
        std::ofstream(file) << "an earlier line\r\n";
        // The returned path selects what the row is about, the folder or the file in it.
        return folder ? root + "/var/logs" : file;
    };
    kind.use = [](const std::string& root) {
        ::setenv("BRENMOOR_REGISTRY", (root + "/config").c_str(), 1);
        LogToFile("the gate's line\r\n");
        // LogToFile returns nothing, so success is found by reading the files back. LogLines
        // strips the CR LF, hence the comparison without it.
        for (const std::string& line : Testing::LogLines(root + "/var/logs"))
            if (line == "the gate's line") return true;
        return false;
    };
    kind.userData = true;
    return kind;
}

TEST(EventLogGate, EveryWayAnotherUserCouldChangeTheLogFileIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    Gate::CheckRow(EventLogKind(false));
}

TEST(EventLogGate, EveryWayAnotherUserCouldChangeTheLogFolderIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    Gate::CheckRow(EventLogKind(true));
}

}  // namespace
}  // namespace Brenmoor::EventLog
