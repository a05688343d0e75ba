/*
 * Looks for switches anywhere in a joined command line. Both lookups share one scan that offers
 * the text after each dash or slash; one accepts text that begins with the prefix, the other only
 * text equal to the word.
 */
#include "ZORRuntime/CommandLine.h"

#include "Platform/Text/Text.h"

namespace Brenmoor::ZORRuntime {
namespace {

constexpr std::u16string_view kVdir = u"VDIR:";

// Calls `found` with the rest of the line after each '-' or '/', in order, until it
// returns true.
template <typename Found>
bool EachSwitch(std::u16string_view line, Found found) {
    // The search resumes one character on, not after a whole word, so "--vdir:shop" offers
    // "-vdir:shop" first and "vdir:shop" next.
    for (size_t at = line.find_first_of(u"-/"); at != std::u16string_view::npos;
         at = line.find_first_of(u"-/", at + 1))
        if (found(line.substr(at + 1))) return true;
    return false;
}

}  // namespace

std::u16string JoinArguments(int argc, const char* const* argv) {
    std::u16string line;
    for (int i = 1; i < argc; ++i) line += (i > 1 ? u" " : u"") + Platform::Utf8ToWide(argv[i]);
    return line;
}

std::u16string ApplicationName(std::u16string_view line) {
    std::u16string name;
    EachSwitch(line, [&](std::u16string_view rest) {
        if (rest.size() < kVdir.size() || !Platform::EqualsNoCaseAscii(rest.substr(0, 5), kVdir))
            return false;
        name = rest.substr(kVdir.size());
        return true;
    });
    return name;
}

bool HasFinalSwitch(std::u16string_view line, std::u16string_view word) {
    return EachSwitch(
        line, [&](std::u16string_view rest) { return Platform::EqualsNoCaseAscii(rest, word); });
}

}  // namespace Brenmoor::ZORRuntime
