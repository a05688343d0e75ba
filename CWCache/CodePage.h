// Narrow (ANSI code page) <-> wide (UTF-16) text for the table engine.
//
// The engine's narrow text is the system's single-byte ANSI code page, one
// byte per character, so a wide text of n units never needs more than n
// bytes. Both directions go through the platform's code page conversion.
// Thread-safe.
#pragma once

#include <string>

#include "Platform/Text/Text.h"
#include "Platform/Base/Types.h"

namespace Brenmoor::CWCache {

// n < 0: up to the terminating zero. A null text gives an empty result.
std::string ToNarrow(const WCHAR* text, int n = -1);
std::u16string ToWide(const char* text, int n = -1);

using Brenmoor::Platform::ToLowerAscii;

}  // namespace Brenmoor::CWCache
