// Message boxes in their headless form: the text goes to standard error and to the
// system log (as a warning under the caption), and the box answers at once with its
// default button (no one is there to press another).
//
// Types: MB_OK (answer IDOK), MB_YESNO (IDYES, or IDNO with MB_DEFBUTTON2); the icon
// bits are accepted and ignored. The owner window is accepted and ignored. Callable
// from any thread.
#pragma once

#include "Platform/Base/Types.h"

inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr UINT MB_DEFBUTTON2 = 0x00000100;
inline constexpr int IDOK = 1;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

PLATFORM_API int MessageBoxW(void* owner, LPCWSTR text, LPCWSTR caption, UINT type);
