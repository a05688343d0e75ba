// The table of VARTYPE names used by table property lines, and the integer-text
// test of the integer columns. Pure functions; thread-safe.
#pragma once

#include "Platform/Com/OleAuto.h"
#include "Platform/Base/Types.h"

namespace Brenmoor::CWCache {

// The VARTYPE whose name equals `name` exactly; VT_BSTR when none does.
VARTYPE VarTypeFromName(const char* name);
// The name of `type`, or null when the table does not name it.
const char* VarTypeName(VARTYPE type);

// Optional white space, an optional sign, at least one digit, then the end or
// white space: "  42", "-7" and "12 abc" are integers; "4x", "+", "" are not.
bool IsIntegerText(const char* text, int length);
bool IsIntegerText(const WCHAR* text, int length);

}  // namespace Brenmoor::CWCache
