// The command line of the host and the launcher: the "VDIR:" rule and the
// registration switches.
//
// Both programs see their command line as one text: the arguments after the
// program's name joined by single blanks, so "/vdir:shop -x" reads the same whether
// it came as one argument or two.
#pragma once

#include <string>
#include <string_view>

namespace Brenmoor::ZORRuntime {

// argv[1..argc-1] as UTF-16, joined by blanks.
std::u16string JoinArguments(int argc, const char* const* argv);

// The application name: at the first position that directly follows a '-' or '/'
// and begins with "VDIR:" (any case), everything after "VDIR:" to the end of the
// line, blanks and quotes included; empty when there is no such position.
std::u16string ApplicationName(std::u16string_view line);

// True when a position that directly follows a '-' or '/' starts `word` (any case)
// and the word runs to the end of the line ("RegServer", "UnregServer").
bool HasFinalSwitch(std::u16string_view line, std::u16string_view word);

}  // namespace Brenmoor::ZORRuntime
