// The invariant text forms of automation values (see Variant.h) and the
// Var*FromStr / VarBstrFrom* / comparison functions built on them.
#include "Platform/Com/VariantText.h"

#include <charconv>
#include <cstdio>
#include <string>

#include "Platform/Com/Currency.h"
#include "Platform/Com/Decimal.h"
#include "Platform/Com/DecimalText.h"
#include "Platform/Text/Time.h"
#include "Platform/Com/Variant.h"

using Brenmoor::Platform::VariantFromText;
using Brenmoor::Platform::VariantToText;

namespace {

// Both bounds are day counts from 1899-12-30, which is day 0; IsValidDate applies them.
constexpr double kMinDate = -657434.0;  // 0100-01-01
constexpr double kEndDate = 2958466.0;  // 10000-01-01, excluded

// Widens each byte to one UTF-16 unit, so the text must be plain ASCII. An empty text still gives
// an allocated BSTR of length 0, and *out is written only once the allocation has succeeded.
HRESULT Give(std::string_view ascii, BSTR* out) {
    BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(ascii.size()));
    if (b == nullptr) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < ascii.size(); ++i) b[i] = static_cast<unsigned char>(ascii[i]);
    *out = b;
    return S_OK;
}

template <class Int>
std::string IntegerText(Int v) {
    // The longest 64-bit value, "-9223372036854775808", takes 20 characters. to_chars writes no
    // terminator, so the end pointer it returns sets the length of the string.
    char buffer[24];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
}

// %G-like: 7 or 15 significant digits, exponent form for very large or small.
std::string FloatText(double v, bool single) {
    char buffer[64];
    // A float arrives widened to double and is narrowed back without loss, so the 7 digits are
    // taken from the float itself: 0.1f gives "0.1". to_chars ignores the C locale, which keeps
    // the point a "." everywhere.
    const auto end =
        single ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(v),
                               std::chars_format::general, 7)
               : std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 15);
    std::string text(buffer, end.ptr);
    for (char& c : text) {
        if (c == 'e') c = 'E';
    }
    // Negative zero would otherwise keep its sign in the text.
    return text == "-0" ? "0" : text;
}

std::string CurrencyText(CY cy) {
    DECIMAL d;
    VarDecFromCy(cy, &d);
    std::string text = Brenmoor::Platform::DecimalToText(d);
    // Strips the zeros at the end, then a point left bare: "12.5000" becomes "12.5", and
    // "100.0000" becomes "100." and then "100". The point stops the erase from eating the zeros of
    // the whole part.
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
}

HRESULT DateText(DATE date, ULONG flags, std::string* out) {
    SYSTEMTIME st;
    // The range is checked before the conversion, so a day outside years 100 to 9999 is an
    // overflow and *out stays untouched.
    if (!Brenmoor::Platform::IsValidDate(date) || !VariantTimeToSystemTime(date, &st))
        return DISP_E_OVERFLOW;
    // Day 0 stands for "no date", so 0.25 gives "06:00:00" while 1.25 gives "1899-12-31 06:00:00".
    bool hasDate = !(st.wYear == 1899 && st.wMonth == 12 && st.wDay == 30);
    // The last condition makes the value 0 come out as "00:00:00" instead of an empty text.
    bool hasTime = st.wHour != 0 || st.wMinute != 0 || st.wSecond != 0 || !hasDate;
    // The flags override what the value suggests; when both are set, the time flag wins.
    if ((flags & VAR_TIMEVALUEONLY) != 0) {
        hasDate = false;
        hasTime = true;
    } else if ((flags & VAR_DATEVALUEONLY) != 0) {
        hasDate = true;
        hasTime = false;
    }
    char buffer[32];
    int n = 0;
    if (hasDate)
        n = std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u", st.wYear, st.wMonth, st.wDay);
    if (hasTime) {
        // Appends after the n characters of the date, or at the start when n is still 0. The full
        // form is 19 characters, well within the buffer.
        n += std::snprintf(buffer + n, sizeof buffer - n, "%s%02u:%02u:%02u", hasDate ? " " : "",
                           st.wHour, st.wMinute, st.wSecond);
    }
    out->assign(buffer, n);
    return S_OK;
}

// Reads the digits of one field (min..max of them) at text[*at].
bool Field(std::u16string_view text, std::size_t* at, std::size_t minDigits, std::size_t maxDigits,
           int* value) {
    std::size_t n = 0;
    *value = 0;
    // Stops after maxDigits even if more digits follow, leaving them for the caller's next check:
    // in "12345-01-01" the year reads 1234 and the "5" then fails as a separator. The small limits
    // also keep the int from overflowing.
    while (*at < text.size() && n < maxDigits && text[*at] >= u'0' && text[*at] <= u'9') {
        *value = *value * 10 + (text[(*at)++] - u'0');
        ++n;
    }
    return n >= minDigits;
}

// Steps over c only when it is there; on a mismatch *at does not move, so a caller can use this to
// test for an optional part.
bool Expect(std::u16string_view text, std::size_t* at, char16_t c) {
    if (*at >= text.size() || text[*at] != c) return false;
    ++*at;
    return true;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Returns a view into the same characters, so the result lives only as long as the caller's text.
// Line breaks are not blanks here and stay.
std::u16string_view Trim(std::u16string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The month must already be known to be 1 to 12, since it indexes the table. 2000 is a leap year,
// 1900 is not.
int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// "YYYY-MM-DD", "YYYY-MM-DD hh:mm[:ss]" or "hh:mm[:ss]".
HRESULT ParseDate(std::u16string_view text, SYSTEMTIME* st) {
    // The result starts at 1899-12-30, so a text with only a time becomes a pure day fraction. The
    // third SYSTEMTIME member is the day of the week and is left 0; the day of the month comes
    // fourth.
    text = Trim(text);
    *st = SYSTEMTIME{1899, 12, 0, 30, 0, 0, 0, 0};
    std::size_t at = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // A time never holds a "-", so a single one anywhere means the text must begin with a date.
    const bool hasDate = text.find(u'-') != std::u16string_view::npos;
    if (hasDate) {
        // The year needs exactly four digits, but month and day may have one: "2024-1-5" is
        // accepted.
        if (!Field(text, &at, 4, 4, &year) || !Expect(text, &at, u'-') ||
            !Field(text, &at, 1, 2, &month) || !Expect(text, &at, u'-') ||
            !Field(text, &at, 1, 2, &day)) {
            return DISP_E_TYPEMISMATCH;
        }
        // The month tests must come before DaysInMonth, which would otherwise read outside its
        // table.
        if (year < 100 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
            return DISP_E_TYPEMISMATCH;
        }
        *st = SYSTEMTIME{static_cast<WORD>(year),
                         static_cast<WORD>(month),
                         0,
                         static_cast<WORD>(day),
                         0,
                         0,
                         0,
                         0};
        if (at == text.size()) return S_OK;
        // "2024-01-05x" is refused here. The skip that follows needs no bounds test: Trim removed
        // trailing blanks, so another character must come after these.
        if (!IsBlank(text[at])) return DISP_E_TYPEMISMATCH;
        while (IsBlank(text[at])) ++at;
    }
    if (!Field(text, &at, 1, 2, &hour) || !Expect(text, &at, u':') ||
        !Field(text, &at, 1, 2, &minute)) {
        return DISP_E_TYPEMISMATCH;
    }
    // Seconds may be missing, but a second colon demands them: "10:30" is read, "10:30:" is not.
    if (Expect(text, &at, u':') && !Field(text, &at, 1, 2, &second)) return DISP_E_TYPEMISMATCH;
    // Anything left over is refused, so "10:30 PM" is a mismatch, as is "24:00".
    if (at != text.size() || hour > 23 || minute > 59 || second > 59) return DISP_E_TYPEMISMATCH;
    st->wHour = static_cast<WORD>(hour);
    st->wMinute = static_cast<WORD>(minute);
    st->wSecond = static_cast<WORD>(second);
    return S_OK;
}

HRESULT DateFromText(std::u16string_view text, ULONG flags, DATE* out) {
    SYSTEMTIME st;
    HRESULT hr = ParseDate(text, &st);
    if (FAILED(hr)) return hr;
    // Dropping the date means moving to day 0: "2024-05-01 06:00" gives 0.25. With
    // VAR_DATEVALUEONLY the same text gives midnight of that day.
    if ((flags & VAR_TIMEVALUEONLY) != 0) {
        st.wYear = 1899;
        st.wMonth = 12;
        st.wDay = 30;
    } else if ((flags & VAR_DATEVALUEONLY) != 0) {
        st.wHour = st.wMinute = st.wSecond = 0;
    }
    DATE date;
    if (!SystemTimeToVariantTime(&st, &date)) return DISP_E_TYPEMISMATCH;
    *out = date;
    return S_OK;
}

// Only A-Z in text is folded, so `lower` must be passed in lower case already.
bool EqualsIgnoringCase(std::u16string_view text, std::u16string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i] >= u'A' && text[i] <= u'Z' ? text[i] + 32 : text[i];
        if (c != lower[i]) return false;
    }
    return true;
}

HRESULT BoolFromText(std::u16string_view text, VARIANT_BOOL* out) {
    const std::u16string_view word = Trim(text);
    if (EqualsIgnoringCase(word, u"true") || EqualsIgnoringCase(word, u"false")) {
        *out = EqualsIgnoringCase(word, u"true") ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    DECIMAL d;
    const HRESULT hr = Brenmoor::Platform::DecimalFromText(text, &d);
    if (hr == DISP_E_OVERFLOW) {  // a number too large for DECIMAL is not 0
        *out = VARIANT_TRUE;
        return S_OK;
    }
    // Only the 96-bit magnitude is tested next, so scale and sign do not matter: "0.00" is false
    // and "0.5" is true.
    if (FAILED(hr)) return hr;
    *out = (d.Hi32 | d.Lo64) != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Runs a text conversion into a scratch VARIANT and hands out its value.
template <class T, class Take>
HRESULT FromStr(const OLECHAR* strIn, VARTYPE vt, T* out, Take take) {
    // strIn becomes a string view by scanning for its terminator, so null has to be caught before
    // that.
    if (strIn == nullptr || out == nullptr) return E_INVALIDARG;
    VARIANT v;
    VariantInit(&v);
    const HRESULT hr = VariantFromText(strIn, vt, &v);
    // *out keeps its old value on failure. The scratch VARIANT needs no clearing because the types
    // asked for here are numbers and booleans, which own no memory.
    if (SUCCEEDED(hr)) *out = take(v);
    return hr;
}

HRESULT ToStr(const VARIANT& v, ULONG flags, BSTR* pbstrOut) {
    if (pbstrOut == nullptr) return E_INVALIDARG;
    // The date-part flags have no effect on this path, because VariantToText formats dates without
    // them; VarBstrFromDate therefore calls DateText itself.
    return VariantToText(v, static_cast<USHORT>(flags), pbstrOut);
}

char16_t FoldCase(char16_t c) {
    // In Latin-1 the capitals 0xC0 to 0xDE lie 32 below their small letters, except 0xD7, the
    // multiplication sign, which has no case.
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    return c;
}

// VT_EMPTY counts as text only beside a real text; VarCmp sends a pair without any BSTR to the
// number comparison first.
bool IsText(VARTYPE vt) { return vt == VT_BSTR || vt == VT_EMPTY; }

}  // namespace

namespace Brenmoor::Platform {

// NaN fails both comparisons and so is not a valid date.
bool IsValidDate(double date) { return date >= kMinDate && date < kEndDate; }

// Types not listed, among them VT_BSTR, VT_NULL, arrays and VT_BYREF values, end in
// DISP_E_TYPEMISMATCH, so a caller must deal with those first. *out is set only on success.
HRESULT VariantToText(const VARIANT& src, USHORT flags, BSTR* out) {
    switch (src.vt) {
        case VT_EMPTY:
            return Give("", out);
        case VT_BOOL:
            if ((flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) != 0) {
                return Give(src.boolVal != 0 ? "True" : "False", out);
            }
            return Give(src.boolVal != 0 ? "-1" : "0", out);
        case VT_I1:
            // The cast makes the value signed even where plain char is unsigned.
            return Give(IntegerText(static_cast<signed char>(src.cVal)), out);
        case VT_UI1:
            return Give(IntegerText(src.bVal), out);
        case VT_I2:
            return Give(IntegerText(src.iVal), out);
        case VT_UI2:
            return Give(IntegerText(src.uiVal), out);
        case VT_I4:
            return Give(IntegerText(src.lVal), out);
        case VT_UI4:
            return Give(IntegerText(src.ulVal), out);
        case VT_INT:
            return Give(IntegerText(src.intVal), out);
        case VT_UINT:
            return Give(IntegerText(src.uintVal), out);
        case VT_I8:
            return Give(IntegerText(src.llVal), out);
        case VT_UI8:
            return Give(IntegerText(src.ullVal), out);
        case VT_R4:
            return Give(FloatText(src.fltVal, true), out);
        case VT_R8:
            return Give(FloatText(src.dblVal, false), out);
        case VT_CY:
            return Give(CurrencyText(src.cyVal), out);
        case VT_DECIMAL:
            return Give(DecimalToText(src.decVal), out);
        case VT_DATE: {
            std::string text;
            const HRESULT hr = DateText(src.date, 0, &text);
            return FAILED(hr) ? hr : Give(text, out);
        }
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

// Writes into *out without clearing it, so it must not own anything on entry. For VT_BOOL and
// VT_DATE, vt is set last and only on success; the other branches leave that to NumberToVariant.
HRESULT VariantFromText(std::u16string_view text, VARTYPE vt, VARIANT* out) {
    HRESULT hr;
    switch (vt) {
        case VT_BOOL:
            hr = BoolFromText(text, &out->boolVal);
            break;
        case VT_DATE:
            hr = DateFromText(text, 0, &out->date);
            break;
        case VT_R4:
        case VT_R8: {
            // Floating types are read as double, since a text such as "1E+300" is far beyond
            // DECIMAL.
            double d;
            hr = DoubleFromText(text, &d);
            return FAILED(hr) ? hr : NumberToVariant(nullptr, &d, vt, out);
        }
        default: {
            // The remaining types go through DECIMAL, whose 96 bits hold each 64-bit integer
            // exactly; a double would already lose 9007199254740993.
            DECIMAL d;
            hr = DecimalFromText(text, &d);
            return FAILED(hr) ? hr : NumberToVariant(&d, nullptr, vt, out);
        }
    }
    if (SUCCEEDED(hr)) out->vt = vt;
    return hr;
}

}  // namespace Brenmoor::Platform

// ---- Text -> value --------------------------------------------------------------

HRESULT VarI2FromStr(const OLECHAR* strIn, LCID, ULONG, SHORT* psOut) {
    // Here and in the readers that follow, the LCID and flags are ignored because the text form is
    // invariant. The lambda picks the union member that matches the requested type.
    return FromStr(strIn, VT_I2, psOut, [](const VARIANT& v) { return v.iVal; });
}
HRESULT VarI4FromStr(const OLECHAR* strIn, LCID, ULONG, LONG* plOut) {
    return FromStr(strIn, VT_I4, plOut, [](const VARIANT& v) { return v.lVal; });
}
HRESULT VarI8FromStr(const OLECHAR* strIn, LCID, ULONG, LONGLONG* pi64Out) {
    return FromStr(strIn, VT_I8, pi64Out, [](const VARIANT& v) { return v.llVal; });
}
HRESULT VarUI1FromStr(const OLECHAR* strIn, LCID, ULONG, BYTE* pbOut) {
    return FromStr(strIn, VT_UI1, pbOut, [](const VARIANT& v) { return v.bVal; });
}
HRESULT VarR4FromStr(const OLECHAR* strIn, LCID, ULONG, float* pfltOut) {
    return FromStr(strIn, VT_R4, pfltOut, [](const VARIANT& v) { return v.fltVal; });
}
HRESULT VarR8FromStr(const OLECHAR* strIn, LCID, ULONG, double* pdblOut) {
    return FromStr(strIn, VT_R8, pdblOut, [](const VARIANT& v) { return v.dblVal; });
}
HRESULT VarCyFromStr(const OLECHAR* strIn, LCID, ULONG, CY* pcyOut) {
    return FromStr(strIn, VT_CY, pcyOut, [](const VARIANT& v) { return v.cyVal; });
}
HRESULT VarDecFromStr(const OLECHAR* strIn, LCID, ULONG, DECIMAL* pdecOut) {
    return FromStr(strIn, VT_DECIMAL, pdecOut, [](const VARIANT& v) { return v.decVal; });
}
HRESULT VarBoolFromStr(const OLECHAR* strIn, LCID, ULONG, VARIANT_BOOL* pboolOut) {
    return FromStr(strIn, VT_BOOL, pboolOut, [](const VARIANT& v) { return v.boolVal; });
}

HRESULT VarDateFromStr(const OLECHAR* strIn, LCID, ULONG dwFlags, DATE* pdateOut) {
    if (strIn == nullptr || pdateOut == nullptr) return E_INVALIDARG;
    // Does not go through FromStr, because VariantFromText has no way to pass on the date-part
    // flags.
    return DateFromText(strIn, dwFlags, pdateOut);
}

// ---- Value -> text --------------------------------------------------------------

HRESULT VarBstrFromI4(LONG lIn, LCID, ULONG dwFlags, BSTR* pbstrOut) {
    // Only vt and its matching member are set here and in the functions below, as VariantToText
    // reads nothing else. These values own nothing, so no VariantClear is needed.
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = lIn;
    return ToStr(v, dwFlags, pbstrOut);
}
HRESULT VarBstrFromI8(LONGLONG i64In, LCID, ULONG dwFlags, BSTR* pbstrOut) {
    VARIANT v;
    v.vt = VT_I8;
    v.llVal = i64In;
    return ToStr(v, dwFlags, pbstrOut);
}
HRESULT VarBstrFromR4(float fltIn, LCID, ULONG dwFlags, BSTR* pbstrOut) {
    VARIANT v;
    v.vt = VT_R4;
    v.fltVal = fltIn;
    return ToStr(v, dwFlags, pbstrOut);
}
HRESULT VarBstrFromR8(double dblIn, LCID, ULONG dwFlags, BSTR* pbstrOut) {
    VARIANT v;
    v.vt = VT_R8;
    v.dblVal = dblIn;
    return ToStr(v, dwFlags, pbstrOut);
}
HRESULT VarBstrFromCy(CY cyIn, LCID, ULONG dwFlags, BSTR* pbstrOut) {
    VARIANT v;
    v.vt = VT_CY;
    v.cyVal = cyIn;
    return ToStr(v, dwFlags, pbstrOut);
}
HRESULT VarBstrFromDec(const DECIMAL* pdecIn, LCID, ULONG dwFlags, BSTR* pbstrOut) {
    if (pdecIn == nullptr) return E_INVALIDARG;
    VARIANT v;
    v.decVal = *pdecIn;
    // vt must be set after decVal: the DECIMAL overlays the whole VARIANT, its reserved word
    // sharing storage with vt, so the assignment above overwrites it.
    v.vt = VT_DECIMAL;
    return ToStr(v, dwFlags, pbstrOut);
}
HRESULT VarBstrFromBool(VARIANT_BOOL boolIn, LCID, ULONG dwFlags, BSTR* pbstrOut) {
    VARIANT v;
    v.vt = VT_BOOL;
    v.boolVal = boolIn;
    return ToStr(v, dwFlags, pbstrOut);
}

HRESULT VarBstrFromDate(DATE dateIn, LCID, ULONG dwFlags, BSTR* pbstrOut) {
    if (pbstrOut == nullptr) return E_INVALIDARG;
    std::string text;
    const HRESULT hr = DateText(dateIn, dwFlags, &text);
    return FAILED(hr) ? hr : Give(text, pbstrOut);
}

// ---- Comparison -------------------------------------------------------------------

HRESULT VarBstrCmp(BSTR bstrLeft, BSTR bstrRight, LCID, ULONG dwFlags) {
    // SysStringLen gives 0 for null, so the loop never touches a null BSTR, and it counts past
    // embedded NULs.
    const UINT left = SysStringLen(bstrLeft), right = SysStringLen(bstrRight);
    const bool fold = (dwFlags & NORM_IGNORECASE) != 0;
    for (UINT i = 0; i < left && i < right; ++i) {
        const char16_t a = fold ? FoldCase(bstrLeft[i]) : bstrLeft[i];
        const char16_t b = fold ? FoldCase(bstrRight[i]) : bstrRight[i];
        if (a != b) return a < b ? VARCMP_LT : VARCMP_GT;
    }
    // With an equal common part the shorter text comes first: "ab" is less than "abc".
    return left < right ? VARCMP_LT : left > right ? VARCMP_GT : VARCMP_EQ;
}

HRESULT VarCmp(LPVARIANT pvarLeft, LPVARIANT pvarRight, LCID lcid, ULONG dwFlags) {
    if (pvarLeft == nullptr || pvarRight == nullptr) return E_INVALIDARG;
    VARIANT left, right;
    HRESULT hr = Brenmoor::Platform::ValueOf(*pvarLeft, &left);
    if (SUCCEEDED(hr)) hr = Brenmoor::Platform::ValueOf(*pvarRight, &right);
    if (FAILED(hr)) return hr;
    // Tested before any comparison, so a null beside a text or a number also gives VARCMP_NULL.
    if (left.vt == VT_NULL || right.vt == VT_NULL) return VARCMP_NULL;
    const bool leftText = left.vt == VT_BSTR, rightText = right.vt == VT_BSTR;
    if (!leftText && !rightText) return Brenmoor::Platform::CompareNumbers(left, right);
    // At least one side is a BSTR from here on; a VT_EMPTY on the other side is passed as a null
    // BSTR, so it equals "".
    if (IsText(left.vt) && IsText(right.vt)) {
        return VarBstrCmp(leftText ? left.bstrVal : nullptr, rightText ? right.bstrVal : nullptr,
                          lcid, dwFlags);
    }
    const VARIANT& number = leftText ? right : left;
    hr = Brenmoor::Platform::CompareNumbers(number, number);  // fails unless it is a number
    if (FAILED(hr)) return hr;
    // The text is never parsed: "5" compared with the number 10 gives VARCMP_GT.
    return leftText ? VARCMP_GT : VARCMP_LT;  // a number sorts before a text
}
