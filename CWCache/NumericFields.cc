/*
 * Moves numbers between a column's row bytes, text and VARIANTs through one current value,
 * m_value. LoadValue and Fetch fill it from a row, StoreValue copies it out to rows, and the
 * GetValue and SetValue overloads convert it. Text and VARIANT input is reduced step by step until
 * it reaches a typed SetValue, where the null flag is cleared and the byte and short ranges are
 * applied. The searches compare rows with the same m_value, so it must hold the wanted number
 * before a scan, and a Fetch in between replaces it.
 */
#include "CWCache/NumericFields.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "CWCache/CodePage.h"
#include "CWCache/ScopedVariant.h"
#include "CWCache/VarTypeNames.h"
#include "Plinth/cwtry"

namespace Brenmoor::CWCache {

namespace {

LONGLONG CyValue(const CY& c) { return c.int64; }

// Currency is the fall-through answer here and in the similar helpers below, so a further type
// needs its own branch in them or it would pass for CY.
template <typename T>
constexpr LONG CodeOf() {
    if constexpr (std::is_same_v<T, BYTE>) return 6;
    if constexpr (std::is_same_v<T, SHORT>) return 5;
    if constexpr (std::is_same_v<T, LONG>) return 2;
    if constexpr (std::is_same_v<T, float>) return 3;
    if constexpr (std::is_same_v<T, double>) return 4;
    return 8;
}

template <typename T>
constexpr VARTYPE VarTypeOf() {
    if constexpr (std::is_same_v<T, BYTE>) return VT_UI1;
    if constexpr (std::is_same_v<T, SHORT>) return VT_I2;
    if constexpr (std::is_same_v<T, LONG>) return VT_I4;
    if constexpr (std::is_same_v<T, float>) return VT_R4;
    if constexpr (std::is_same_v<T, double>) return VT_R8;
    return VT_CY;
}

// The name in the messages of each type.
template <typename T>
const char* TypeName() {
    if constexpr (std::is_same_v<T, BYTE>) return "BYTE";
    if constexpr (std::is_same_v<T, SHORT>) return "short";
    if constexpr (std::is_same_v<T, LONG>) return "long";
    if constexpr (std::is_same_v<T, float>) return "R4";
    if constexpr (std::is_same_v<T, double>) return "R8";
    return "CY";
}

// The name in the "Change Type Failed" messages.
template <typename T>
const char* ChangeTypeName() {
    if constexpr (std::is_same_v<T, BYTE>) return "BYTE";
    if constexpr (std::is_same_v<T, SHORT>) return "I2";
    if constexpr (std::is_same_v<T, LONG>) return "I4";
    return TypeName<T>();
}

// The activity of SetValue(VARIANT), named after the nullable class.
template <typename T>
const char* SetVariantActivity() {
    if constexpr (std::is_same_v<T, BYTE>) return "CByteFieldBase::SetValue(VARIANT)";
    if constexpr (std::is_same_v<T, SHORT>) return "CShortFieldBase::SetValue(VARIANT)";
    if constexpr (std::is_same_v<T, LONG>) return "CLongFieldBase::SetValue(VARIANT)";
    if constexpr (std::is_same_v<T, float>) return "CFloatFieldBase::SetValue(VARIANT)";
    if constexpr (std::is_same_v<T, double>) return "CDoubleFieldBase::SetValue(VARIANT)";
    return "CCurrencyFieldBase::SetValue(VARIANT)";
}

// The action naming a VARIANT type taken as it stands.
const char* VarTypeAction(VARTYPE vt) {
    switch (vt) {
        case VT_I2:
            return "I2";
        case VT_I4:
            return "I4";
        case VT_I1:
            return "I1";
        case VT_UI1:
            return "UI1";
        case VT_R4:
            return "R4";
        case VT_R8:
            return "R8";
        case VT_CY:
            return "CY";
        default:
            return nullptr;
    }
}

// Orders stored values in the type's own arithmetic.
template <typename T>
int Order(const T& a, const T& b) {
    // CY is a structure without comparison operators, so its scaled integer is compared: 1.5 is
    // held as 15000 and 2 as 20000, which gives -1.
    if constexpr (std::is_same_v<T, CY>) {
        return CyValue(a) < CyValue(b) ? -1 : CyValue(a) > CyValue(b) ? 1 : 0;
    } else {
        using Wide = std::conditional_t<std::is_floating_point_v<T>, double, long long>;
        // Both operands are widened and compared, not subtracted, so no difference can overflow. A
        // byte orders as 0 to 255 and a short as signed. A NaN is neither less nor greater than a
        // number and so gives 0.
        const Wide x = static_cast<Wide>(a), y = static_cast<Wide>(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
}

// A whole-text number (optional blanks around it, nothing else) read as the C
// library reads one into the type: a value too small for the type is a value
// (a subnormal, or zero); only text that is no number or that overflows the
// type is refused.
template <typename F>
bool ParseReal(const char* text, F* out) {
    char* end = nullptr;
    errno = 0;
    // A float is read by strtof directly, so the text is rounded once and the overflow limit is
    // that of float: "1e39" is refused here but accepted for a double.
    if constexpr (std::is_same_v<F, float>)
        *out = std::strtof(text, &end);
    else
        *out = std::strtod(text, &end);
    // ERANGE alone is not enough to refuse, since underflow may set it too: "1e-50" read as a
    // float gives 0 and passes.
    if (end == text || (errno == ERANGE && std::isinf(*out))) return false;
    while (IsWhiteSpace(static_cast<unsigned char>(*end))) ++end;
    return *end == 0;
}

}  // namespace

// Prints the magnitude in scientific form and then places the point by hand, which keeps the 16
// digits without an exponent. The sign is added last, so the digit handling never meets it.
std::string FormatDouble(double value) {
    if (value == 0) return "0";
    if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : value < 0 ? "-Infinity" : "Infinity";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15e", std::fabs(value));  // d.ddddddddddddddde+XX
    std::string digits;
    for (const char* p = buffer; *p != 'e'; ++p)
        if (*p != '.') digits += *p;
    const int exponent = std::atoi(std::strchr(buffer, 'e') + 1);
    // 1234.5 prints as 1.234500000000000e+03, so exponent is 3 and point is 4. 0.00123 prints with
    // e-03, so point is -2 and two zeros go between the point and the digits.
    const int point = exponent + 1;  // digits before the point
    std::string out;
    if (point <= 0) {
        out = "." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (point >= static_cast<int>(digits.size())) {
        out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
    } else {
        out = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
    }
    // Zeros are dropped only behind a point; without this test 1E20 would shrink to 1. A whole
    // number such as 5 goes from "5.000000000000000" to "5." and loses its bare point last.
    if (out.find('.') != std::string::npos) {
        while (out.back() == '0') out.pop_back();
        if (out.back() == '.') out.pop_back();
    }
    return value < 0 ? "-" + out : out;
}

template <typename T, bool NotNull>
CNumericField<T, NotNull>::CNumericField() {
    m_width = sizeof(T);
    m_typeCode = CodeOf<T>();
    m_valuePtr = reinterpret_cast<std::uint8_t*>(&m_value);
}

// Copies the bytes out, because nothing here guarantees that the row address is aligned for T.
// There is no range test: LoadValue calls CheckIndex first, and the scans clamp their bounds.
template <typename T, bool NotNull>
T CNumericField<T, NotNull>::Row(LONG i) const {
    T row;
    std::memcpy(&row, m_data.GetData() + static_cast<size_t>(i) * sizeof(T), sizeof(T));
    return row;
}

template <typename T, bool NotNull>
void CNumericField<T, NotNull>::LoadValue(LONG index) {
    CheckIndex(index);
    m_value = Row(index);
}

// Writes the current value to n rows from index on; an n of 0 or less writes nothing. The rows
// must already exist in m_data, and the null flag is not stored here.
template <typename T, bool NotNull>
void CNumericField<T, NotNull>::StoreValue(LONG index, LONG n) {
    for (LONG k = 0; k < n; ++k) std::memcpy(m_data.GetData() + static_cast<size_t>(index + k) * sizeof(T), &m_value, sizeof(T));
}

template <typename T, bool NotNull>
bool CNumericField<T, NotNull>::Fetch(LONG index) {
    LoadValue(index);
    if constexpr (NotNull)
        m_isNull = false;
    else
        FetchNullState(index);
    return true;
}

template <typename T, bool NotNull>
bool CNumericField<T, NotNull>::GetValue(VARIANT* value) const {
    // A failed clear is remembered, not returned at once: the value is written all the same and
    // the failure is reported at the end.
    const bool cleared = SUCCEEDED(VariantClear(value));
    if (m_isNull) {
        value->vt = VT_NULL;
    } else {
        value->vt = VarTypeOf<T>();
        if constexpr (std::is_same_v<T, BYTE>) value->bVal = m_value;
        if constexpr (std::is_same_v<T, SHORT>) value->iVal = m_value;
        if constexpr (std::is_same_v<T, LONG>) value->lVal = m_value;
        if constexpr (std::is_same_v<T, float>) value->fltVal = m_value;
        if constexpr (std::is_same_v<T, double>) value->dblVal = m_value;
        if constexpr (std::is_same_v<T, CY>) value->cyVal = m_value;
    }
    return cleared || Fail("Variant Failure");
}

template <typename T, bool NotNull>
bool CNumericField<T, NotNull>::GetValue(CSimpleString& value) const {
    // Null reads as empty text and counts as success. Setting that text again would store 0, not
    // null.
    if (m_isNull) {
        value.Empty();
        return true;
    }
    if constexpr (std::is_same_v<T, double>) {
        value = FormatDouble(m_value).c_str();  // up to 327 characters: no fixed buffer
        return true;
    }
    char text[128];
    if constexpr (std::is_same_v<T, BYTE>) std::snprintf(text, sizeof text, "%i", static_cast<int>(m_value));
    if constexpr (std::is_same_v<T, SHORT> || std::is_same_v<T, LONG>)
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(m_value));
    if constexpr (std::is_same_v<T, float>)
        std::snprintf(text, sizeof text, "%.2f", static_cast<double>(m_value));
    if constexpr (std::is_same_v<T, CY>) {
        BSTR bstr = nullptr;
        if (FAILED(VarBstrFromCy(m_value, LOCALE_USER_DEFAULT, 0, &bstr))) return Fail("Variant Failure");
        std::snprintf(text, sizeof text, "%s", ToNarrow(bstr).c_str());
        SysFreeString(bstr);
    }
    value = text;
    return true;
}

// Both text overloads end here with a non-null text. Each branch parses completely before it calls
// a typed SetValue, so text that cannot be parsed is refused before m_value is touched.
template <typename T, bool NotNull>
bool CNumericField<T, NotNull>::SetFromText(const char* text) {
    if (*text == 0) return SetValue(T{});
    char message[200];
    std::snprintf(message, sizeof message, "(%s) Invalid Value('%.150s')", TypeName<T>(), text);
    if constexpr (std::is_integral_v<T>) {
        // strtoll gets no end pointer and would read "12x" as 12, so the form of the text is
        // judged first.
        if (!IsIntegerText(text, static_cast<int>(std::strlen(text)))) return Fail(message);
        errno = 0;
        const long long number = std::strtoll(text, nullptr, 10);
        // Text outside 32 bits is an Invalid Value, while "300" for a byte passes here and is
        // refused by SetValue(LONG) with the Overflow message.
        if (errno == ERANGE || number < -2147483648LL || number > 2147483647LL) return Fail(message);
        return SetValue(static_cast<LONG>(number));
    } else if constexpr (std::is_same_v<T, CY>) {
        const std::u16string w = ToWide(text);
        CY cy{};
        if (FAILED(VarCyFromStr(w.c_str(), LOCALE_SYSTEM_DEFAULT, 0, &cy))) return Fail(message);
        return SetValue(cy);
    } else {
        T number = 0;
        if (!ParseReal(text, &number)) return Fail(message);
        return SetValue(number);
    }
}

template <typename T, bool NotNull>
bool CNumericField<T, NotNull>::SetValue(const char* value) {
    if (value == nullptr) {
        // GetValue(LONG*) writes out m_value even for a null, so the long column resets it here.
        if constexpr (std::is_same_v<T, LONG>) m_value = 0;
        return SetNull(true);
    }
    return SetFromText(value);
}

template <typename T, bool NotNull>
bool CNumericField<T, NotNull>::SetValue(const WCHAR* value) {
    if (value == nullptr) return SetValue(static_cast<const char*>(nullptr));
    return SetFromText(ToNarrow(value).c_str());
}

template <typename T, bool NotNull>
bool CNumericField<T, NotNull>::SetValue(const VARIANT& value) {
    // Names the action under way for the catch clause at the end, so it is updated before the
    // conversion it describes.
    const char* step = nullptr;
    try {
        bool result = false;
        if (this->SetNullOrText(value, step, result)) return result;
        step = VarTypeAction(value.vt);
        // A VT_I2 uses the SHORT overload, because the LONG overload refuses -32768.
        if constexpr (std::is_same_v<T, SHORT>) {
            if (value.vt == VT_I2)
                return SetValue(static_cast<SHORT>(value.iVal));  // every short fits
        }
        if constexpr (std::is_same_v<T, BYTE> || std::is_same_v<T, SHORT> ||
                      std::is_same_v<T, LONG>) {
            if (value.vt == VT_I2) return SetValue(static_cast<LONG>(value.iVal));
            if (value.vt == VT_I4) return SetValue(static_cast<LONG>(value.lVal));
        }
        // Both 8-bit types are taken by their bits: a VT_I1 of -1 is stored as 255, and -128 is
        // accepted as 128, which the LONG overload would refuse.
        if constexpr (std::is_same_v<T, BYTE>) {
            if (value.vt == VT_UI1 || value.vt == VT_I1)
                return SetValue(static_cast<BYTE>(value.bVal));
        }
        if constexpr (std::is_floating_point_v<T>) {
            if (value.vt == VT_R4) return SetValue(static_cast<T>(value.fltVal));
            if (value.vt == VT_R8) return SetValue(static_cast<T>(value.dblVal));
        }
        if constexpr (std::is_same_v<T, CY>) {
            if (value.vt == VT_CY) return SetValue(value.cyVal);
        }
        step = std::is_same_v<T, LONG> ? "ChangeType" : "Change Type";
        return SetChangedValue(value);
    }
    CW_CATCH_INNER_STEP(SetVariantActivity<T>(), step)
}

// Byte and short go through text, so their range rules apply; the others
// convert to their own type.
template <typename T, bool NotNull>
bool CNumericField<T, NotNull>::SetChangedValue(const VARIANT& value) {
    // A VT_UI4 of 300 for a byte becomes "300" and is refused by SetValue(LONG) as an overflow;
    // converted directly to VT_UI1 it would give the Change Type message instead.
    constexpr bool viaText = std::is_same_v<T, BYTE> || std::is_same_v<T, SHORT>;
    ScopedVariant changed;
    char message[64];
    std::snprintf(message, sizeof message, "(%s) Change Type Failed", ChangeTypeName<T>());
    if (FAILED(VariantChangeType(&changed.v, &value, VARIANT_NOVALUEPROP,
                                 viaText ? static_cast<VARTYPE>(VT_BSTR) : VarTypeOf<T>())))
        return Fail(message);
    // An empty BSTR may be a null pointer. It is passed on as empty text, which stores 0, since a
    // null pointer would set the column to null.
    if constexpr (viaText)
        return SetValue(
            static_cast<const WCHAR*>(changed.v.bstrVal == nullptr ? u"" : changed.v.bstrVal));
    else if constexpr (std::is_same_v<T, LONG>)
        return SetValue(changed.v.lVal);
    else if constexpr (std::is_same_v<T, float>)
        return SetValue(changed.v.fltVal);
    else if constexpr (std::is_same_v<T, double>)
        return SetValue(changed.v.dblVal);
    else
        return SetValue(changed.v.cyVal);
}

template <typename T, bool NotNull>
bool CNumericField<T, NotNull>::CopyValueRaw(const CVirtualField& source) {
    // The value is read into a local first, so a source that cannot supply a T leaves m_value
    // alone and its error text is passed on. A long column can copy from a byte or short one,
    // whose GetValue(LONG*) widens. The null flag is not copied here.
    T value{};
    if (!source.GetValue(&value)) return Fail(source.GetErrorText());
    m_value = value;
    return true;
}

template <typename T, bool NotNull>
int CNumericField<T, NotNull>::CompareValueRaw(const CVirtualField& other) const {
    T value{};
    // A field that cannot supply this type, or a null long, is left to the base comparison.
    if (!other.GetValue(&value)) return CVirtualField::CompareValueRaw(other);
    return Order(m_value, value);
}

// ---- Typed access ----

template <typename T, bool NotNull>
bool CNumericField<T, NotNull>::GetValue(BYTE* value) const {
    if constexpr (!std::is_same_v<T, BYTE>) return CVirtualField::GetValue(value);
    else {
        *value = m_value;
        return true;
    }
}

template <typename T, bool NotNull>
bool CNumericField<T, NotNull>::GetValue(SHORT* value) const {
    if constexpr (!std::is_same_v<T, SHORT>) return CVirtualField::GetValue(value);
    else {
        *value = m_value;
        return true;
    }
}

template <typename T, bool NotNull>
bool CNumericField<T, NotNull>::GetValue(LONG* value) const {
    if constexpr (std::is_same_v<T, BYTE> || std::is_same_v<T, SHORT>) {
        *value = static_cast<LONG>(m_value);
        return true;
    } else if constexpr (std::is_same_v<T, LONG>) {
        *value = m_value;
        // Among the typed reads, this one reports a null as false, although the value has been
        // written; CopyValueRaw and CompareValueRaw both act on that answer.
        return !m_isNull;
    } else {
        return CVirtualField::GetValue(value);
    }
}

template <typename T, bool NotNull>
bool CNumericField<T, NotNull>::GetValue(float* value) const {
    if constexpr (!std::is_same_v<T, float>) return CVirtualField::GetValue(value);
    else {
        *value = m_value;
        return true;
    }
}

template <typename T, bool NotNull>
bool CNumericField<T, NotNull>::GetValue(double* value) const {
    if constexpr (!std::is_same_v<T, double>) return CVirtualField::GetValue(value);
    else {
        *value = m_value;
        return true;
    }
}

template <typename T, bool NotNull>
bool CNumericField<T, NotNull>::GetValue(CY* value) const {
    if constexpr (!std::is_same_v<T, CY>) return CVirtualField::GetValue(value);
    else {
        *value = m_value;
        return true;
    }
}

template <typename T, bool NotNull>
bool CNumericField<T, NotNull>::SetValue(BYTE value) {
    if constexpr (!std::is_same_v<T, BYTE>) return CVirtualField::SetValue(value);
    else {
        m_isNull = false;
        m_value = value;
        return true;
    }
}

template <typename T, bool NotNull>
bool CNumericField<T, NotNull>::SetValue(SHORT value) {
    if constexpr (!std::is_same_v<T, SHORT>) return CVirtualField::SetValue(value);
    else {
        m_isNull = false;
        m_value = value;
        return true;
    }
}

template <typename T, bool NotNull>
bool CNumericField<T, NotNull>::SetValue(LONG value) {
    if constexpr (std::is_same_v<T, BYTE> || std::is_same_v<T, SHORT>) {
        // The stored pattern is the value modulo 256 (65536); -128 and -32768
        // are refused, as the unsigned reading of the column allows.
        constexpr LONG low = std::is_same_v<T, BYTE> ? -127 : -32767;
        constexpr LONG high = std::is_same_v<T, BYTE> ? 255 : 65535;
        if (value < low || value > high) {
            char message[64];
            std::snprintf(message, sizeof message, "(%s) Overflow Value(%i)", TypeName<T>(), value);
            return Fail(message);
        }
        m_isNull = false;
        // The cast wraps: -1 becomes 255 in a byte column, and 40000 becomes 40000 - 65536 =
        // -25536 in a short one, which the searches then order below 0.
        m_value = static_cast<T>(value);
        return true;
    } else if constexpr (std::is_same_v<T, LONG>) {
        m_isNull = false;
        m_value = value;
        return true;
    } else {
        return CVirtualField::SetValue(value);
    }
}

template <typename T, bool NotNull>
bool CNumericField<T, NotNull>::SetValue(float value) {
    if constexpr (!std::is_same_v<T, float>) return CVirtualField::SetValue(value);
    else {
        m_isNull = false;
        m_value = value;
        return true;
    }
}

template <typename T, bool NotNull>
bool CNumericField<T, NotNull>::SetValue(double value) {
    if constexpr (!std::is_same_v<T, double>) return CVirtualField::SetValue(value);
    else {
        m_isNull = false;
        m_value = value;
        return true;
    }
}

template <typename T, bool NotNull>
bool CNumericField<T, NotNull>::SetValue(const CY& value) {
    if constexpr (!std::is_same_v<T, CY>) return CVirtualField::SetValue(value);
    else {
        m_isNull = false;
        m_value = value;
        return true;
    }
}

// ---- Searches ----

template <typename T, bool NotNull>
bool CNumericField<T, NotNull>::SetSearchMask(const char* text) {
    if constexpr (!(NotNull && std::is_same_v<T, LONG>)) {
        return CVirtualField::SetSearchMask(text);
    } else {
        // -1 has all bits set and stands for no mask, so a null or empty text removes an earlier
        // mask; null also answers false.
        m_mask = -1;
        if (text == nullptr) return false;
        if (*text != 0) m_mask = static_cast<LONG>(std::strtol(text, nullptr, 10));
        return true;
    }
}

// Gives match the order of a row against m_value, so the caller's lambda sees -1, 0 or 1 with the
// row on the left. Both bounds are clamped first, m_count being one past the last row, to keep Row
// within the data.
template <typename T, bool NotNull>
template <typename Match>
bool CNumericField<T, NotNull>::Scan(CSpanList& spans, LONG base, LONG from, LONG to, Match match) {
    if (from < 0) from = 0;
    if (to > m_count) to = m_count;
    AddRuns(spans, base, from, to, [&](LONG i) { return match(Order(Row(i), m_value)); });
    return true;
}

template <typename T, bool NotNull>
bool CNumericField<T, NotNull>::AddSpansEqual(CSpanList& spans, LONG base, LONG from, LONG to) {
    // The direct scan looks at no null flags, so nullable columns go to the base search.
    if constexpr (!NotNull) return CVirtualField::AddSpansEqual(spans, base, from, to);
    else {
        if constexpr (std::is_same_v<T, LONG>) {
            // Only the row is masked, not m_value: with mask 15 and value 3, row 19 matches, as 19
            // & 15 = 3, but a value of 19 would match no row.
            if (m_mask != -1) {
                if (from < 0) from = 0;
                if (to > m_count) to = m_count;
                AddRuns(spans, base, from, to, [&](LONG i) { return (Row(i) & m_mask) == m_value; });
                return true;
            }
        }
        return Scan(spans, base, from, to, [](int c) { return c == 0; });
    }
}

// These comparisons differ only in their test on c, the order of a row against m_value: with
// m_value 10, row 12 gives 1 and row 8 gives -1. A search mask has no effect on them.
#define CWC_NUMERIC_SCAN(Name, Test)                                                          \
    template <typename T, bool NotNull>                                                       \
    bool CNumericField<T, NotNull>::Name(CSpanList& spans, LONG base, LONG from, LONG to) {   \
        if constexpr (!NotNull) return CVirtualField::Name(spans, base, from, to);            \
        else return Scan(spans, base, from, to, [](int c) { return Test; });                 \
    }
CWC_NUMERIC_SCAN(AddSpansNotEqual, c != 0)
CWC_NUMERIC_SCAN(AddSpansGreater, c > 0)
CWC_NUMERIC_SCAN(AddSpansGreaterEqual, c >= 0)
CWC_NUMERIC_SCAN(AddSpansLess, c < 0)
CWC_NUMERIC_SCAN(AddSpansLessEqual, c <= 0)
#undef CWC_NUMERIC_SCAN

template class CNumericField<BYTE, false>;
// The header declares these as extern templates, so a further type has to be instantiated here
// too, nullable and not-null.
template class CNumericField<BYTE, true>;
template class CNumericField<SHORT, false>;
template class CNumericField<SHORT, true>;
template class CNumericField<LONG, false>;
template class CNumericField<LONG, true>;
template class CNumericField<float, false>;
template class CNumericField<float, true>;
template class CNumericField<double, false>;
template class CNumericField<double, true>;
template class CNumericField<CY, false>;
template class CNumericField<CY, true>;

}  // namespace Brenmoor::CWCache
