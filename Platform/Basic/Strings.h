// The Basic-style runtime's text functions, on UTF-16 text.
//
// LCase and UCase change A-Z and the Latin-1 letters (as the platform's text
// comparison folds them); Trim removes spaces only (not tabs or line ends);
// Replace changes every occurrence, left to right, exactly and respecting case.
// Stateless and thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Base/Types.h"

namespace Brenmoor::Platform::Basic {

PLATFORM_API std::u16string LCase(std::u16string_view text);
PLATFORM_API std::u16string UCase(std::u16string_view text);
PLATFORM_API std::u16string Trim(std::u16string_view text);
// An empty `find` leaves the text as it is.
PLATFORM_API std::u16string Replace(std::u16string_view text, std::u16string_view find,
                                    std::u16string_view with);

}  // namespace Brenmoor::Platform::Basic
