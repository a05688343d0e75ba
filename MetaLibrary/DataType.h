// CDataType: the data type names of the schema files, their type codes, the VARTYPE in
// which values of each type travel, and the conversion of a text into such a value.
//
// Codes 0..16 ("integer" 0 ... "variant" 15, anything else 16). Static operations only;
// safe from any thread.
#pragma once
#include "Platform/Com/OleAuto.h"
#include "Platform/Base/Types.h"

namespace Brenmoor::MetaLibrary {

// Type codes, in the order of the type names.
enum DataTypeCode : LONG {
    dtInteger = 0, dtLong, dtUnsignedLong, dtString, dtBoolean, dtFloat, dtDouble, dtMoney,
    dtShort, dtUnsignedShort, dtByte, dtGuid, dtDate, dtCounter, dtObject, dtVariant, dtNone
};

// The text of no value of any type, as written.
inline constexpr const WCHAR* kNullText = u"null";

class CDataType {
public:
    // The code of a type name (A-Z folded, not trimmed); 16 for an unknown or null name.
    static LONG GetType(const WCHAR* name);
    // The VARTYPE of a code; VT_NULL for 16 and codes outside 0..16.
    static VARTYPE GetVarType(LONG code);
    // Whether a value text is the text of no value of any type, "null" in any letter case
    // (a null pointer is not).
    static bool IsNullText(const WCHAR* text);
    // A value of the type from text (null allowed); the caller owns the VARIANT.
    // The null text gives VT_EMPTY. A failed money or date conversion raises XError 4867.
    static VARIANT GetValueAsVariant(LONG code, const WCHAR* text);
    // The same for a literal a query quotes, which is text whatever it holds: the null
    // text is the string "null" (and for a number, a text without digits).
    static VARIANT GetLiteralAsVariant(LONG code, const WCHAR* text);
};

// Integer readings of attribute and value texts: leading white space and one sign,
// digits up to the first other character, no digits gives 0.
LONG ReadSignedDecimal(const WCHAR* text);
// Unsigned reading: a minus sign negates modulo 2^32; values above 4294967295 saturate.
DWORD ReadUnsignedDecimal(const WCHAR* text);

}  // namespace Brenmoor::MetaLibrary
