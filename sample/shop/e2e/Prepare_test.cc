// The shop's installation script refuses what it cannot use before it writes anything:
// a second installation over a first would register everything twice and copy the
// sample data over data the shop has changed since.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Base/TestSupport.h"
#include "sample/shop/e2e/ShopRun.h"

namespace {

namespace fs = std::filesystem;
using Brenmoor::Testing::Contents;

// The status stays -1 when the shell could not be started or did not exit normally.
struct Outcome {
    int status = -1;
    std::string said;
};

// The arguments become part of a shell command line, so the caller does the quoting. Error output
// is merged in, because the refusals are looked for in the same text.
Outcome Prepare(const std::string& arguments) {
    Outcome outcome;
    FILE* run = ::popen(("bash '" SHOP_PREPARE "' " + arguments + " 2>&1").c_str(), "r");
    if (run == nullptr) return outcome;
    char buffer[4096];
    // Reads to the end before closing, so a script with much to say is not stopped by a full pipe.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, run)) > 0;)
        outcome.said.append(buffer, n);
    const int status = ::pclose(run);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

TEST(PrepareTest, WhatItCannotUseIsRefusedAndChangesNothing) {
    Brenmoor::Testing::TestEnvironment environment;
    const fs::path scratch = environment / "shop";
    fs::create_directories(scratch);
    const std::string build = "'" BUILD_DIR "' '" + scratch.string() + "' ";
    ASSERT_EQ(Prepare(build + "4000 4001").status, 0);
    const std::string registry = Contents(scratch / "registry/machine.reg");
    EXPECT_NE(registry.find("\"HostPort\"=\"4000\""), std::string::npos);
    // The second port is stored as a hexadecimal number: 4001 is 0xfa1.
    EXPECT_NE(registry.find("\"HTTPServer_Port\"=dword:00000fa1"), std::string::npos);
    // The shop has changed its data since.
    std::ofstream(scratch / "data/tblProduct", std::ios::app) << "changed";
    // Taken after the change, so copying the sample table again would lose the added word and show
    // up in the last comparison.
    const std::string data = Contents(scratch / "data/tblProduct");

    // Status 1 is for a folder already installed into, 2 for unusable arguments. The bad ports are
    // tried on that same installed folder and still give 2, so the arguments must be checked
    // first. The quotes around the port with a semicolon hand it to the script as one argument.
    for (const auto& [arguments, status, says] :
         std::vector<std::tuple<std::string, int, std::string>>{
             {build + "4000", 1, "already holds a registry"},
             {build + "0", 2, "0 is not a port"},
             {build + "65536", 2, "65536 is not a port"},
             {build + "4000 x", 2, "x is not a port"},
             {build + "'4000;touch x'", 2, "is not a port"},
             {build, 2, "usage"},
         }) {
        const Outcome outcome = Prepare(arguments);
        EXPECT_EQ(outcome.status, status) << arguments << "\n" << outcome.said;
        EXPECT_NE(outcome.said.find(says), std::string::npos) << arguments << "\n" << outcome.said;
    }
    EXPECT_EQ(Contents(scratch / "registry/machine.reg"), registry);
    EXPECT_EQ(Contents(scratch / "data/tblProduct"), data);
}

}  // namespace
