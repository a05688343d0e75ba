// Fuzz target: the command line of the host and the launcher (ZORRuntime/CommandLine.h).
//
// The input's NUL bytes split it into arguments. Checked: the joined line is the
// arguments with one blank between; an application name is what follows the first
// "VDIR:" switch to the end of the line; a final switch ends the line after '-' or '/'.
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Text/Text.h"
#include "ZORRuntime/CommandLine.h"
#include "fuzz/FuzzSupport.h"

using namespace Brenmoor::ZORRuntime;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments{"program"};
    const std::string_view bytes = Brenmoor::Fuzz::Bytes(data, size);
    for (std::size_t at = 0; at <= bytes.size();) {
        const std::size_t end = std::min(bytes.find('\0', at), bytes.size());
        arguments.emplace_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    std::vector<const char*> argv;
    std::u16string expected;
    for (const std::string& argument : arguments) {
        if (argv.size() > 1) expected += u' ';
        if (!argv.empty()) expected += Brenmoor::Platform::Utf8ToWide(argument);
        argv.push_back(argument.c_str());
    }
    const std::u16string line = JoinArguments(static_cast<int>(argv.size()), argv.data());
    FUZZ_CHECK(line == expected, "the arguments joined by blanks");

    const std::u16string name = ApplicationName(line);
    if (!name.empty()) {
        FUZZ_CHECK(line.size() >= name.size() + 6, "room for the switch");
        const std::size_t at = line.size() - name.size();
        FUZZ_CHECK(line.compare(at, name.size(), name) == 0, "the name ends the line");
        FUZZ_CHECK(Brenmoor::Platform::EqualsNoCaseAscii(line.substr(at - 5, 5), u"VDIR:") &&
                       (line[at - 6] == u'-' || line[at - 6] == u'/'),
                   "the name follows a VDIR: switch");
    }
    for (const std::u16string_view word : {u"RegServer", u"UnregServer"}) {
        if (!HasFinalSwitch(line, word)) continue;
        const std::size_t at = line.size() - word.size();
        FUZZ_CHECK(line.size() > word.size() &&
                       Brenmoor::Platform::EqualsNoCaseAscii(line.substr(at), word) &&
                       (line[at - 1] == u'-' || line[at - 1] == u'/'),
                   "a final switch ends the line");
    }
    return 0;
}
