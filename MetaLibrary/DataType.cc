/*
 * Turns type names into codes and value texts into VARIANTs. Both public conversions pass through
 * ConvertUnder, which opens an activity, deals with the null text where it counts and hands the
 * rest to Convert, where a switch on the code picks the reading. Integers and booleans use the
 * decimal readers at the end, floats use ReadDouble, and money and dates go through FromText to
 * VariantChangeType. An integer or float text that cannot be read counts as 0, while a money or
 * date text that cannot be converted raises an error.
 */
#include "MetaLibrary/DataType.h"

#include <clocale>
#include <cstdlib>
#include <limits>
#include <string>

#include "Platform/Com/Variant.h"
#include "Plinth/CBstr.h"
#include "Plinth/cwtry"

namespace Brenmoor::MetaLibrary {
using CoreLibrary::CActivity;
using CoreLibrary::CBstr;
using CoreLibrary::XError;

namespace {

struct TypeName {
    const char16_t* name;
    LONG code;
};

// The code stands beside each name because "float" and "single" share 5 and "money" and "currency"
// share 7, so a position in the table is not a code. Names must be in lower case, since GetType
// folds the key before it compares.
constexpr TypeName kTypeNames[] = {
    {u"integer", 0}, {u"long", 1},        {u"unsignedlong", 2}, {u"string", 3},
    {u"boolean", 4}, {u"float", 5},       {u"single", 5},       {u"double", 6},
    {u"money", 7},   {u"currency", 7},    {u"short", 8},        {u"unsignedshort", 9},
    {u"byte", 10},   {u"guid", 11},       {u"date", 12},        {u"counter", 13},
    {u"object", 14}, {u"variant", 15},
};

// Indexed by type code, so it needs one entry for each code from 0 to 16, in the order of the
// enum. Unsigned types travel in the signed VARTYPE of the same width: code 2 is VT_I4 and code 9
// is VT_I2.
constexpr VARTYPE kVarTypes[] = {VT_I4, VT_I4,   VT_I4, VT_BSTR, VT_BOOL,     VT_R4,
                                 VT_R8, VT_CY,   VT_I2, VT_I2,   VT_UI1,      VT_BSTR,
                                 VT_DATE, VT_I4, VT_DISPATCH, VT_VARIANT, VT_NULL};

bool IsBlank(WCHAR c) { return c == u' ' || (c >= 9 && c <= 13); }

// Skips white space and one sign; true when the sign was '-'.
const WCHAR* SkipToDigits(const WCHAR* p, bool* negative) {
    while (IsBlank(*p)) ++p;
    *negative = *p == u'-';
    // At most one sign is taken: "--5" stops at the second '-', where ReadDigits finds no digit
    // and gives 0.
    if (*p == u'-' || *p == u'+') ++p;
    return p;
}

// The digits' value, saturated at `limit`.
unsigned long long ReadDigits(const WCHAR* p, unsigned long long limit) {
    unsigned long long value = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p) {
        value = value * 10 + static_cast<unsigned>(*p - u'0');
        // Clamping at each digit keeps the next product within 64 bits however long the text is.
        // Once clamped, the value stays at the limit, because ten times the limit exceeds it
        // again.
        if (value > limit) value = limit;
    }
    return value;
}

// A decimal floating-point reading of the text in the ANSI code page; characters that
// cannot take part in a number end the reading wherever they stand.
double ReadDouble(const WCHAR* text) {
    std::string narrow;
    for (const WCHAR* p = text; *p != 0; ++p) narrow += *p < 128 ? static_cast<char>(*p) : '?';
    // One "C" numeric locale for the process, made on first use: the reading must not
    // depend on the process locale, nor make a locale per number.
    static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    return strtod_l(narrow.c_str(), nullptr, c);
}

VARIANT FromText(VARTYPE target, const WCHAR* text) {
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_BSTR;
    source.bstrVal = SysAllocString(text);
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = VariantChangeType(&result, &source, 0, target);
    // Cleared before the result is tested, so the source string is freed on failure too.
    VariantClear(&source);
    if (FAILED(hr)) throw XError(4867, u"");
    return result;
}

VARIANT Make(VARTYPE vt) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    return v;
}

const char* StepName(LONG code) {
    switch (code) {
        case 0: case 1: return "Integer";
        case 2: case 13: return "Unsigned Long";
        case 3: return "String";
        case 4: return "Boolean";
        case 5: return "Float";
        case 6: return "Double";
        case 7: return "Money";
        case 8: return "Short";
        case 9: return "Unsigned Short";
        case 10: return "Byte";
        case 11: return "Guid";
        case 12: return "Date";
        default: return "";
    }
}

VARIANT Convert(LONG code, const WCHAR* text) {
    const WCHAR* t = text != nullptr ? text : u"";
    bool empty = *t == 0;
    VARIANT v;
    VariantInit(&v);
    switch (code) {
        case 0: case 1:
            v = Make(VT_I4);
            v.lVal = empty ? 0 : ReadSignedDecimal(t);
            break;
        case 2: case 13:
            v = Make(VT_I4);
            // The bits are kept, not the number: 3000000000 arrives in lVal as -1294967296, and a
            // reader must cast it back to DWORD.
            v.lVal = empty ? 0 : static_cast<LONG>(ReadUnsignedDecimal(t));
            break;
        case 3: case 11:
            v = Make(VT_BSTR);
            // A null pointer gives a null string, while an empty text gives an allocated string of
            // length 0.
            v.bstrVal = text != nullptr ? SysAllocString(text) : nullptr;
            break;
        case 4: {
            v = Make(VT_BOOL);
            bool value = false;
            if (!empty) {
                CBstr s(t);
                // The words come first because as numbers both would read as 0. Any other text is
                // true when its leading number is not 0, so "5" is true and "yes" is false.
                if (s.CompareNoCase(u"true") == 0) value = true;
                else if (s.CompareNoCase(u"false") == 0) value = false;
                else value = ReadSignedDecimal(t) != 0;
            }
            v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        }
        case 5:
            v = Make(VT_R4);
            v.fltVal = empty ? 0.0f : static_cast<float>(ReadDouble(t));
            break;
        case 6:
            v = Make(VT_R8);
            v.dblVal = empty ? 0.0 : ReadDouble(t);
            break;
        case 7:
            // Empty text is kept away from the conversion, so it gives 0 instead of depending on
            // how an empty string converts.
            if (!empty) return FromText(VT_CY, t);
            v = Make(VT_CY);
            v.cyVal.int64 = 0;
            break;
        case 8:
            v = Make(VT_I2);
            // Out of range wraps instead of saturating: 70000 keeps its low 16 bits, 70000 - 65536
            // = 4464.
            v.iVal = empty ? 0 : static_cast<SHORT>(ReadSignedDecimal(t) & 0xFFFF);
            break;
        case 9:
            v = Make(VT_I2);
            v.iVal = empty ? 0 : static_cast<SHORT>(ReadUnsignedDecimal(t) & 0xFFFF);
            break;
        case 10:
            v = Make(VT_UI1);
            v.bVal = empty ? 0 : static_cast<BYTE>(ReadUnsignedDecimal(t) & 0xFF);
            break;
        case 12:
            if (!empty) return FromText(VT_DATE, t);
            // An empty date is tagged VT_R8, not VT_DATE, so code that looks at vt meets both tags
            // for type 12.
            v = Make(VT_R8);
            v.dblVal = 0.0;
            break;
        default:
            // Object, variant, none and unlisted codes leave v as VariantInit made it, which is
            // VT_EMPTY.
            break;
    }
    return v;
}

// The text read as a value of the type under the activity `frame`; the null text gives
// VT_EMPTY when `nullText` says it means no value.
VARIANT ConvertUnder(const char* frame, LONG code, const WCHAR* text, bool nullText) {
    CActivity activity(frame, &CoreLibrary::g_FileActivity);
    try {
        // Must come before Convert, which would read "null" as a string, as 0 or as a failing
        // date, depending on the code.
        if (nullText && CDataType::IsNullText(text)) return Make(VT_EMPTY);
        activity.SetAction(StepName(code));
        return Convert(code, text);
    }
    CW_CATCH_INNER(activity)
}

}  // namespace

LONG ReadSignedDecimal(const WCHAR* text) {
    if (text == nullptr) return 0;
    bool negative = false;
    const WCHAR* p = SkipToDigits(text, &negative);
    constexpr unsigned long long kMax = std::numeric_limits<LONG>::max();
    // The negative side reaches one further: "-2147483648" is read exactly, while "2147483648"
    // stops at 2147483647. The negation below is done in 64 bits because 2147483648 does not fit a
    // LONG.
    unsigned long long value = ReadDigits(p, negative ? kMax + 1 : kMax);
    return negative ? static_cast<LONG>(-static_cast<long long>(value)) : static_cast<LONG>(value);
}

DWORD ReadUnsignedDecimal(const WCHAR* text) {
    if (text == nullptr) return 0;
    bool negative = false;
    const WCHAR* p = SkipToDigits(text, &negative);
    auto value = static_cast<DWORD>(ReadDigits(p, 0xFFFFFFFFull));
    return negative ? 0u - value : value;
}

LONG CDataType::GetType(const WCHAR* name) {
    CBstr key = CoreLibrary::toLowerKey(name);
    for (const TypeName& t : kTypeNames) {
        if (key == t.name) return t.code;
    }
    return dtNone;
}

VARTYPE CDataType::GetVarType(LONG code) {
    return code >= 0 && code <= dtNone ? kVarTypes[code] : static_cast<VARTYPE>(VT_NULL);
}

bool CDataType::IsNullText(const WCHAR* text) {
    return text != nullptr && CBstr(text).CompareNoCase(kNullText) == 0;
}

VARIANT CDataType::GetValueAsVariant(LONG code, const WCHAR* text) {
    return ConvertUnder("CDataType::GetValueAsVariant", code, text, true);
}

VARIANT CDataType::GetLiteralAsVariant(LONG code, const WCHAR* text) {
    return ConvertUnder("CDataType::GetLiteralAsVariant", code, text, false);
}

}  // namespace Brenmoor::MetaLibrary
