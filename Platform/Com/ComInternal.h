// Internal to the component model's sources: HKEY_CLASSES_ROOT access.
//
// Values are read and written by key path under HKEY_CLASSES_ROOT, each call
// opening and closing its key; the registry itself is thread-safe.
#pragma once

#include <string>

#include "Platform/Base/Types.h"
#include "Platform/Com/Unknown.h"

namespace Brenmoor::Platform::ComDetail {

// The string value `name` (null: the default value) of HKEY_CLASSES_ROOT\path.
// Returns a Win32 code: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND for a missing key or
// value, ERROR_INVALID_DATA for a value that is not a string, ERROR_BADDB, ...
// Answers are kept while the registry's tree is unchanged (RegistryGeneration).
LONG ReadClassesString(const std::u16string& path, const WCHAR* name, std::u16string* value);
LONG WriteClassesString(const std::u16string& path, const WCHAR* name, const std::u16string& value);
// Deletes HKEY_CLASSES_ROOT\path with its subkeys; a missing key is no error.
LONG DeleteClassesTree(const std::u16string& path);

// "CLSID\{...}".
std::u16string ClassKey(REFCLSID clsid);

}  // namespace Brenmoor::Platform::ComDetail
