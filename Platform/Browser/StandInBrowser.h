// Tests and benchmarks only (header only, no test framework): StandInBrowser, a program
// that speaks the debugging protocol on the browser's pipe with answers a caller scripts,
// for what a real browser does too rarely to test (a slow answer, a slow exit, none).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace Brenmoor::Testing {

// Writes a stand-in browser program at `program` and makes it the browser the platform
// starts ($BRENMOOR_CHROMIUM) until the returned value goes. It answers every command
// with an empty result, and ends after answering Browser.close, unless one of `arms` takes
// the command first: bash case arms on its frame (the JSON text), which may call
// `reply '<result JSON>'`, `sleep` and `exit` and read $profile, the profile folder the
// program was started on.
class StandInBrowser {
public:
    StandInBrowser(const std::filesystem::path& program, const std::string& arms)
        : program_(program) {
        std::ofstream(program_) << R"(#!/bin/bash
for arg; do case $arg in --user-data-dir=*) profile=${arg#*=};; esac; done
reply() { printf '{"id":%s,"result":%s}\0' "$id" "$1" >&4; }
while IFS= read -r -d '' frame <&3; do
    [[ $frame =~ ^\{\"id\":([0-9]+) ]] && id=${BASH_REMATCH[1]}
    case $frame in
)" << arms << R"(
    *Browser.close*) reply '{}'; exit 0;;
    *) reply '{}';;
    esac
done
)";
        std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
        ::setenv("BRENMOOR_CHROMIUM", program_.c_str(), 1);
    }
    ~StandInBrowser() { ::unsetenv("BRENMOOR_CHROMIUM"); }
    StandInBrowser(const StandInBrowser&) = delete;
    StandInBrowser& operator=(const StandInBrowser&) = delete;

private:
    std::filesystem::path program_;
};

}  // namespace Brenmoor::Testing
