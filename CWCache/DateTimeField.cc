/*
 * Holds a column value as a DATE and converts it to and from text, VARIANT and SYSTEMTIME.
 * Converted dates go through SetValue(double), which also clears the null flag. Text may ask for
 * the current time, carry a DATEADD expression for CDateAddFunction, or be a date the platform
 * converts. Evaluate parses and checks the three arguments, then lets AddToDate work on a local
 * value, so the caller's result changes only on success.
 */
#include "CWCache/DateTimeField.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "CWCache/CodePage.h"
#include "CWCache/ScopedVariant.h"
#include "CWCache/ValueList.h"
#include "CWCache/VarTypeNames.h"
#include "Platform/Text/Time.h"
#include "Plinth/cwtry"

namespace Brenmoor::CWCache {

namespace {

struct DatePart {
    const char* text;
    int code;
};

// The code chooses the arithmetic in AddToDate: 1 to 3 count calendar months, 5 to 10 are fixed
// durations. Code 4 is listed only so that Evaluate can refuse it with its own message. "w" means
// a week, just as "wk" does.
constexpr DatePart kParts[] = {
    {"yy", 1}, {"yyyy", 1}, {"qq", 2}, {"q", 2}, {"mm", 3}, {"m", 3}, {"dy", 4}, {"y", 4},  {"dd", 5},
    {"d", 5},  {"wk", 6},   {"w", 6},  {"hh", 7}, {"mi", 8}, {"n", 8}, {"ss", 9}, {"s", 9}, {"ms", 10},
};

// Milliseconds per unit of the parts 5 to 10.
constexpr long long kMilliseconds[] = {0, 0, 0, 0, 0, 86400000LL, 604800000LL, 3600000LL, 60000LL, 1000LL, 1LL};

bool IsGetDate(const CSimpleString& text) {
    // "GETDATE(" also stands for GETDATE(): the list reader ends at its ')'.
    return text.GetLength() >= 8 && CompareNoCaseText(text.Left(8).c_str(), "getdate(") == 0;
}

// Leaves *date untouched when the platform cannot read the text as a date.
bool DateFromText(const char* text, DATE* date) {
    ScopedVariant in, out;
    const std::u16string wide = ToWide(text);
    in.v.vt = VT_BSTR;
    in.v.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    if (FAILED(VariantChangeType(&out.v, &in.v, VARIANT_NOVALUEPROP, VT_DATE))) return false;
    *date = out.v.date;
    return true;
}

// month must be 1 to 12, as it indexes the table. February has 28 days in 1900 but 29 in 2000.
int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

DATE CurrentDate() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    DATE date = 0;
    SystemTimeToVariantTime(&now, &date);
    return date;
}

bool CDateAddFunction::AddToDate(int partCode, LONG number, DATE* date) {
    SYSTEMTIME time;
    if (!VariantTimeToSystemTime(*date, &time)) return Fail("(DATE) Change Type Failed");
    if (partCode >= 1 && partCode <= 3) {
        const long long months = static_cast<long long>(number) * (partCode == 1 ? 12 : partCode == 2 ? 3 : 1);
        // Counting months from zero makes the carry into the next year a plain division: November
        // 2023 plus 3 is 2023 * 12 + 10 + 3 = 24289, which is year 2024 with remainder 1, so
        // February.
        const long long total = static_cast<long long>(time.wYear) * 12 + (time.wMonth - 1) + months;
        // Limits the year to 100 to 9999. The check must precede the casts to WORD, where a
        // negative or very large year would wrap into a plausible one.
        if (total < 100 * 12 || total > 9999LL * 12 + 11) return Fail("DATEADD result out of range");
        time.wYear = static_cast<WORD>(total / 12);
        time.wMonth = static_cast<WORD>(total % 12 + 1);
        const int last = DaysInMonth(time.wYear, time.wMonth);
        // Without this, 31 January plus one month would ask the conversion below for 31 February.
        if (time.wDay > last) time.wDay = static_cast<WORD>(last);
        if (!SystemTimeToVariantTime(&time, date)) return Fail("DATEADD result out of range");
        return true;
    }
    // Also keeps the index into kMilliseconds within its eleven entries and off the leading zeros,
    // which would add nothing.
    if (partCode < 5 || partCode > 10) return Fail("Unknown date part");
    FILETIME file;
    // File time begins in 1601, so fixed durations cannot start from an earlier date, while the
    // month arithmetic above reaches back to year 100.
    if (!SystemTimeToFileTime(&time, &file)) return Fail("DATEADD result out of range");
    const unsigned long long ticks = (static_cast<unsigned long long>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
    // A file time tick is 100 nanoseconds, so 10000 make a millisecond. Two hours (code 7) add 2 *
    // 10000 * 3600000 = 72000000000 ticks.
    const long long added = static_cast<long long>(ticks) + static_cast<long long>(number) * 10000LL * kMilliseconds[partCode];
    if (added < 0) return Fail("DATEADD result out of range");
    file.dwLowDateTime = static_cast<DWORD>(static_cast<unsigned long long>(added) & 0xFFFFFFFFu);
    file.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(added) >> 32);
    if (!FileTimeToSystemTime(&file, &time) || !SystemTimeToVariantTime(&time, date))
        return Fail("DATEADD result out of range");
    return true;
}

bool CDateAddFunction::Evaluate(const char* arguments, DATE* result) {
    CValueList list;
    list.Parse(arguments);
    if (list.GetCount() != 3) return Fail("DATEADD function incorrect number of parameters");
    CSimpleString part, number, date;
    list.GetItem(0, part);
    list.GetItem(1, number);
    list.GetItem(2, date);
    part.Trim();
    number.Trim();
    date.Trim();
    int code = 0;
    for (const DatePart& entry : kParts)
        if (part.Compare(entry.text) == 0) code = entry.code;
    if (code == 0) return Fail("Unknown date part");
    if (code == 4) return Fail("Date Part Day of year not supported.");
    if (number.c_str() == nullptr || !IsIntegerText(number.c_str(), number.GetLength()))
        return Fail("DATEADD function invalid number");
    // strtoll does not reset errno on success, so an old ERANGE would look like a failure here.
    // The accepted range is symmetric: -2147483648 is refused although a LONG can hold it.
    errno = 0;
    const long long n = std::strtoll(number.c_str(), nullptr, 10);
    if (errno == ERANGE || n < -2147483647LL || n > 2147483647LL) return Fail("DATEADD function invalid number");
    DATE value = 0;
    if (IsGetDate(date)) {
        value = CurrentDate();
    } else {
        // A quoted 'GETDATE()' counts like a bare one, so the test is repeated once the quotes are
        // off.
        date.StripQuotes();
        if (IsGetDate(date))
            value = CurrentDate();
        else if (date.c_str() == nullptr || !DateFromText(date.c_str(), &value))
            return Fail("(DATE) Change Type Failed");
    }
    if (!AddToDate(code, static_cast<LONG>(n), &value)) return false;
    *result = value;
    return true;
}

CDateTimeFieldBase::CDateTimeFieldBase(LONG code) {
    m_typeCode = code;
    m_width = sizeof(DATE);
    m_valuePtr = reinterpret_cast<std::uint8_t*>(&m_value);
}

void CDateTimeFieldBase::LoadValue(LONG index) {
    CheckIndex(index);
    // Copying bytes avoids relying on the buffer being aligned for a DATE, and widening the index
    // first keeps the product from overflowing 32 bits.
    std::memcpy(&m_value, m_data.GetData() + static_cast<size_t>(index) * sizeof(DATE), sizeof(DATE));
}

// Reads into a local, so a source that has no date leaves m_value as it was. The null flag is not
// handled here.
bool CDateTimeFieldBase::CopyValueRaw(const CVirtualField& source) {
    DATE value = 0;
    if (!source.GetDate(&value)) return Fail(source.GetErrorText());
    m_value = value;
    return true;
}

// Compares as dates when the other column can supply one; otherwise the base class decides.
int CDateTimeFieldBase::CompareValueRaw(const CVirtualField& other) const {
    DATE value = 0;
    if (!other.GetDate(&value)) return CFixedField::CompareValueRaw(other);
    return m_value < value ? -1 : m_value > value ? 1 : 0;
}

bool CDateTimeFieldBase::GetValue(CSimpleString& value) const {
    if (m_isNull) {
        value.Empty();
        return true;
    }
    BSTR text = nullptr;
    // The platform allocates the text, in the user's locale format, so it must be freed once it
    // has been assigned.
    if (FAILED(VarBstrFromDate(m_value, LOCALE_USER_DEFAULT, 0, &text))) return Fail("Variant Failure");
    value = text;
    SysFreeString(text);
    return true;
}

bool CDateTimeFieldBase::GetValue(VARIANT* value) const {
    // Releases what the variant held before its type is overwritten, so the caller must pass an
    // initialised one. A failed clear is reported only after the new value has been stored.
    const bool cleared = SUCCEEDED(VariantClear(value));
    if (m_isNull) {
        value->vt = VT_NULL;
    } else {
        value->vt = VT_DATE;
        value->date = m_value;
    }
    return cleared || Fail("Variant Failure");
}

// Ignores m_isNull, so callers that care about null must ask separately.
bool CDateTimeFieldBase::GetDate(DATE* value) const {
    *value = m_value;
    return true;
}

bool CDateTimeFieldBase::GetValue(SYSTEMTIME* value) const { return VariantTimeToSystemTime(m_value, value) != 0; }

bool CDateTimeFieldBase::SetValue(const SYSTEMTIME& value) {
    DATE date = 0;
    if (!SystemTimeToVariantTime(const_cast<SYSTEMTIME*>(&value), &date))
        return Fail("System Time To Variant Time Failed");
    return SetValue(static_cast<double>(date));
}

bool CDateTimeFieldBase::SetValue(double value) {
    m_isNull = false;
    m_value = value;
    return true;
}

bool CDateTimeFieldBase::SetValue(const VARIANT& value) {
    // Names the conversion under way, for the error frame added when an exception passes through.
    const char* step = nullptr;
    try {
        bool result = false;
        if (SetNullOrText(value, step, result)) return result;
        if (value.vt == VT_DATE) {
            step = "DATE";
            return SetValue(static_cast<double>(value.date));
        }
        step = "Change Type";
        ScopedVariant changed;
        if (FAILED(VariantChangeType(&changed.v, &value, VARIANT_NOVALUEPROP, VT_DATE)))
            return Fail("(DATE) Change Type Failed");
        return SetValue(static_cast<double>(changed.v.date));
    }
    CW_CATCH_INNER_STEP("CDateTimeFieldBase::SetValue(VARIANT)", step)
}

bool CDateTimeFieldBase::SetValue(const char* value) {
    if (value == nullptr) return SetNull(true);
    // The whole text must match here, whereas a date argument inside DATEADD needs only to begin
    // with "GETDATE(".
    if (*value == 0 || CompareNoCaseText(value, "GETDATE()") == 0) return SetValue(static_cast<double>(CurrentDate()));
    // This match is case-sensitive, unlike GETDATE(). Skipping its seven letters leaves "(part,
    // number, date)" for Evaluate.
    if (std::strncmp(value, "DATEADD", 7) == 0) {
        CDateAddFunction function;
        DATE date = 0;
        if (!function.Evaluate(value + 7, &date)) return Fail(function.GetErrorText());
        return SetValue(static_cast<double>(date));
    }
    DATE date = 0;
    if (!DateFromText(value, &date)) return Fail("(DATE) Change Type Failed");
    return SetValue(static_cast<double>(date));
}

bool CDateTimeFieldBase::SetValue(const WCHAR* value) {
    // Null must be caught before ToNarrow, which is given a string to convert.
    if (value == nullptr) return SetNull(true);
    return SetValue(ToNarrow(value).c_str());
}

}  // namespace Brenmoor::CWCache
