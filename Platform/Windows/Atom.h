// Global atoms: texts kept under 16-bit numbers, with the platform's names.
//
// The table belongs to the process (there is no table shared by every program here);
// an atom's text reaches another process with the message that carries the atom
// (Window.h). Texts are compared without regard to case (A-Z), keep the case of their
// first addition, and are counted: each GlobalAddAtomW of a present text adds one,
// each GlobalDeleteAtomW takes one away, and the atom goes at zero. Atoms run from
// 0xC000; a text may be up to kMaxAtomLength characters, so that a long application name
// passes whole. Thread-safe.
#pragma once

#include <string>

#include "Platform/Base/Types.h"
#include "Platform/Windows/Window.h"

inline constexpr int kMaxAtomLength = 32767;

// The text's atom, added or counted once more; 0 with the last error set for a null,
// empty or too long text, or a full table.
PLATFORM_API ATOM GlobalAddAtomW(LPCWSTR text);
// The atom of a present text, without counting; 0 when there is none.
PLATFORM_API ATOM GlobalFindAtomW(LPCWSTR text);
// Copies the atom's text (cut to size - 1 characters) and a NUL; the characters
// copied, 0 with the last error set for an unknown atom or no room.
PLATFORM_API UINT GlobalGetAtomNameW(ATOM atom, LPWSTR buffer, int size);
// Takes one count away; 0 on success, the atom itself when it is unknown.
PLATFORM_API ATOM GlobalDeleteAtomW(ATOM atom);

namespace Brenmoor::Platform {

// The whole text of an atom; false when the atom is unknown.
PLATFORM_API bool AtomText(ATOM atom, std::u16string* text);

}  // namespace Brenmoor::Platform
