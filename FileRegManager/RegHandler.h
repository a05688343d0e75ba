// The registry routines of the component (the module every class uses) and the
// settings class that pages' control reads and writes through.
//
// Configuration lives under HKEY_LOCAL_MACHINE\SOFTWARE\Brenmoor Solutions: product
// values under "Marlo5", per-application values under
// "CWRuntime\Applications\<application>". Reading never fails: a missing key or
// value, or a value of another type than text or 32-bit number, reads as empty text
// (a number as its decimal text). Readers open every key read-only, so a user who
// may not write the settings still reads them. Writing never creates a key; a write
// that does not happen (a missing key, a malformed key path, a value name the registry
// refuses) returns its status, and the class's members raise it, so that no caller
// takes an unwritten setting for written. A malformed key path is also written to the
// debugger output as a warning.
//
// Thread-safety: the functions share nothing but the calling thread's last status.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Registry/Registry.h"

namespace Brenmoor::FileRegManager {

namespace ModRegHandler {

// Below the maker's key: the value `name` of the key `key` ("Marlo5" for product values).
std::u16string ReadMakerKeyValue(std::u16string_view key, std::u16string_view name);
// Below the product key (the table store's "DCServer" key, for instance).
std::u16string ReadProductKeyValue(std::u16string_view key, std::u16string_view name);
// A value of an application's key; `runTimeSpelling` chooses the key spelling
// "CWRunTime" over "CWRuntime" (names compare without regard to case: the same key).
std::u16string ReadApplicationValue(std::u16string_view application, std::u16string_view name,
                                    bool runTimeSpelling = false);
// Reads `name` of the open key as text; leaves *text alone and returns the status on
// failure (-1 for a value of another type).
LONG QueryValue(HKEY key, std::u16string_view name, std::u16string* text);
// Set a value of an existing key named by its full path ("HKEY_LOCAL_MACHINE\...");
// ERROR_SUCCESS, else the failed call's status (ERROR_BAD_PATHNAME for a path that
// ParseKeyPath refuses).
LONG SetStringValue(std::u16string_view path, std::u16string_view name, std::u16string_view text);
LONG SetDWordValue(std::u16string_view path, std::u16string_view name, LONG number);
// Splits "HKEY_<root>\sub\key" into the root and the sub-key. False (and a warning
// "Incorrect Format:" with the path) for a path not starting with "HKEY_" or
// ending with '\'; a path without '\' is a root alone.
bool ParseKeyPath(std::u16string_view path, HKEY* root, std::u16string* subKey);
// The predefined key of a root name in exact case, null when unknown.
HKEY GetRootKey(std::u16string_view name);
// The status of the calling thread's last registry call.
LONG LastStatus();

}  // namespace ModRegHandler

}  // namespace Brenmoor::FileRegManager
