// The printf-style formatter, whose %s and %c take the format's own width.
//
// One engine serves wide and narrow formats. Conversions: d i (signed), u o x X
// (unsigned), e E f F g G a A (double), c (a character of the format's own width),
// C (a character of the other width), s (a string of the format's own width),
// S (a string of the other width), p (pointer: upper-case hexadecimal, 16 digits),
// and %% . Size prefixes: hh (char), h (short; on c/s: narrow), l (32-bit on
// integers; on c/s: wide), w (wide), ll and I64 (64-bit), I32 (32-bit), I, z, j, t
// (pointer-sized); F, L and N are accepted and ignored. So in a wide format %s and %ls
// are wide (const WCHAR*), %hs and %S narrow (const char*); %c and %lc take a wide
// character, %hc and %C a narrow one. Flags - + space # 0, a width and a precision,
// either of which may be * (an int argument). A null string prints "(null)".
// Narrow text in a wide format is converted with the ANSI code page, and the reverse.
//
// %n is refused: writing through an argument pointer is never done. A refused or
// malformed conversion (unknown letter, %n, a format ending inside a conversion)
// throws FormatError and nothing is produced. The output is measured exactly:
// there is no fixed buffer and no length limit other than memory.
//
// Thread-safe; depends on no locale.
#pragma once

#include <cstdarg>
#include <stdexcept>
#include <string>

#include "Platform/Base/Types.h"

namespace Brenmoor::Platform {

class PLATFORM_API FormatError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Throws FormatError (see above). A null format gives the empty text.
PLATFORM_API std::u16string FormatV(const WCHAR* format, va_list args);
PLATFORM_API std::u16string Format(const WCHAR* format, ...);
PLATFORM_API std::string FormatNarrowV(const char* format, va_list args);
PLATFORM_API std::string FormatNarrow(const char* format, ...);

}  // namespace Brenmoor::Platform
