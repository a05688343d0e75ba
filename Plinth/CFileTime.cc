/*
 * Converts between the platform's time forms and one signed 64-bit count of 100 ns ticks. A double
 * or a tm first becomes a SYSTEMTIME and then goes through FromSystemTime; the way out runs
 * backwards, the double operator using the SYSTEMTIME one, which uses the FILETIME one. Sums and
 * differences need only the count, so they work on it directly.
 */
#include "Plinth/CFileTime.h"

namespace Brenmoor::CoreLibrary {

namespace {

// ft starts at 0, so a date that the platform refuses ends as 0 and not as an indeterminate count.
LONGLONG FromSystemTime(const SYSTEMTIME& value) {
    FILETIME ft{0, 0};
    SystemTimeToFileTime(&value, &ft);
    return Platform::FileTimeToInt64(ft);
}

}  // namespace

CFileTime::CFileTime(const FILETIME& value) : value_(Platform::FileTimeToInt64(value)) {}

CFileTime::CFileTime(const SYSTEMTIME& value) : value_(FromSystemTime(value)) {}

CFileTime::CFileTime(const double& date) {
    SYSTEMTIME st{};
    // A date out of range leaves value_ at its initial 0.
    if (VariantTimeToSystemTime(date, &st)) value_ = FromSystemTime(st);
}

CFileTime::CFileTime(const tm& t) {
    SYSTEMTIME st;
    // tm counts years from 1900 and months from 0: tm_year 126 with tm_mon 0 becomes 2026 and 1.
    st.wYear = static_cast<WORD>(t.tm_year + 1900);
    st.wMonth = static_cast<WORD>(t.tm_mon + 1);
    st.wDayOfWeek = static_cast<WORD>(t.tm_wday);
    st.wDay = static_cast<WORD>(t.tm_mday);
    st.wHour = static_cast<WORD>(t.tm_hour);
    st.wMinute = static_cast<WORD>(t.tm_min);
    st.wSecond = static_cast<WORD>(t.tm_sec);
    st.wMilliseconds = 0;
    value_ = FromSystemTime(st);
}

CFileTime CFileTime::GetTickCount() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return CFileTime(now);
}

CFileTime::operator FILETIME() const { return Platform::Int64ToFileTime(value_); }

CFileTime::operator LARGE_INTEGER() const {
    LARGE_INTEGER value;
    value.QuadPart = value_;
    return value;
}

CFileTime::operator SYSTEMTIME() const {
    FILETIME ft = *this;
    SYSTEMTIME st{};
    FileTimeToSystemTime(&ft, &st);
    return st;
}

CFileTime::operator double() const {
    SYSTEMTIME st = *this;
    DATE date = 0;
    SystemTimeToVariantTime(&st, &date);
    return date;
}

CFileTime CFileTime::operator+(const CFileTimeSpan& span) const {
    CFileTime result(*this);
    result += span;
    return result;
}

CFileTime CFileTime::operator-(const CFileTimeSpan& span) const {
    CFileTime result(*this);
    result -= span;
    return result;
}

CFileTime& CFileTime::operator+=(CFileTimeSpan span) {
    value_ += span.Ticks();
    return *this;
}

CFileTime& CFileTime::operator-=(CFileTimeSpan span) {
    value_ -= span.Ticks();
    return *this;
}

// Negative when other is the later time.
CFileTimeSpan CFileTime::operator-(const CFileTime& other) const {
    LARGE_INTEGER difference;
    difference.QuadPart = value_ - other.value_;
    return CFileTimeSpan(difference);
}

}  // namespace Brenmoor::CoreLibrary
