/*
 * Converts between 100 ns file times, calendar fields, automation dates and DOS dates, and turns
 * calendar fields into text by picture. Calendar work goes through a day number: DaysFromCivil and
 * CivilFromDays translate between dates and days, and DaysSince1601 and SetDate shift that count
 * to the file-time epoch. The clock functions read a timespec through Now; local time is the UTC
 * tick count moved by the zone offset at that instant. The narrow format functions call the wide
 * ones, which go through FormatPicture to ExpandPicture and AppendField. Conversions check their
 * input first and write the caller's output last, so a failure leaves it unchanged.
 */
#include "Platform/Text/Time.h"

#include <sched.h>
#include <time.h>

#include <cerrno>
#include <cmath>
#include <string>

#include "Platform/Text/Text.h"

namespace Brenmoor::Platform {
namespace {

constexpr LONGLONG kTicksPerMillisecond = 10'000;
constexpr LONGLONG kTicksPerDay = 864'000'000'000;
// Days from 1601-01-01 to 1899-12-30, the automation epoch.
constexpr LONGLONG kDays1601To1899 = 109'205;
// Automation dates run from 100-01-01 to 9999-12-31 (inclusive, whole day).
constexpr double kMinDate = -657'434.0;
constexpr double kMaxDate = 2'958'466.0;

// Days since 0000-03-01 of a proleptic Gregorian date (the month-shifted civil
// count, so leap days fall at the end of a year).
constexpr LONGLONG DaysFromCivil(LONGLONG y, unsigned m, unsigned d) {
    // January and February belong to the previous March-based year, which puts February 29 last,
    // where it shifts no other month.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are lowered by 399 first to get the floor:
    // year -1 gives -400 / 400 = era -1, and yoe stays in 0 to 399.
    const LONGLONG era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The expression (153 * month + 2) / 5 gives the days before a month counted from March: 0 for
    // March, 31 for April, 337 for February.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<LONGLONG>(doe);
}

// 1601-01-01 counts as year 1600 from March: era 4, year 0 of the era, day 306, so 4 * 146097 +
// 306 = 584694.
constexpr LONGLONG kDaysTo1601 = DaysFromCivil(1601, 1, 1);

// Inverse of DaysFromCivil; takes days since 0000-03-01, negative ones included, and must be
// changed only together with it.
void CivilFromDays(LONGLONG z, LONGLONG* y, unsigned* m, unsigned* d) {
    // Floor division again, by the 146097 days of a 400-year era, so that doe is 0 to 146096 for
    // negative day numbers too.
    const LONGLONG era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Leap days are taken out before dividing by 365. Day 1460 is the leap day that ends year 3:
    // 1460 - 1 = 1459, and 1459 / 365 = 3, where a plain division would give 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula, 0 being March: day 30 gives 152 / 153 = 0, day 31 gives 157 / 153
    // = 1, April.
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<LONGLONG>(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month indexes the table, so m must be 1 to 12; ValidDate tests that before it calls here.
unsigned DaysInMonth(unsigned y, unsigned m) {
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Relies on short-circuit order: the month is known to be 1 to 12 before DaysInMonth runs. The
// year range is left to the callers, which have different limits, and wDayOfWeek is not looked at.
bool ValidDate(const SYSTEMTIME& st) {
    return st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
           st.wDay <= DaysInMonth(st.wYear, st.wMonth);
}

// Second 60 is refused, so a leap second has no representation here.
bool ValidTime(const SYSTEMTIME& st) {
    return st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 && st.wMilliseconds < 1000;
}

// Days since 1601-01-01 (may be negative) of a valid date.
LONGLONG DaysSince1601(const SYSTEMTIME& st) {
    return DaysFromCivil(st.wYear, st.wMonth, st.wDay) - kDaysTo1601;
}

// Writes only the date and weekday; FormatPicture relies on the time fields staying as they are.
// Adding 7 to the remainder keeps the weekday in range before 1601: day -1 gives (-1 + 7 + 1) % 7
// = 0, Sunday.
void SetDate(LONGLONG daysSince1601, SYSTEMTIME* st) {
    LONGLONG y;
    unsigned m, d;
    CivilFromDays(daysSince1601 + kDaysTo1601, &y, &m, &d);
    st->wYear = static_cast<WORD>(y);
    st->wMonth = static_cast<WORD>(m);
    st->wDay = static_cast<WORD>(d);
    // 1601-01-01 was a Monday.
    st->wDayOfWeek = static_cast<WORD>(((daysSince1601 % 7) + 7 + 1) % 7);
}

// Sets the last error and returns false, which becomes FALSE or 0 in the callers' return types, so
// a check can end in one return statement.
bool Fail() {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

struct timespec Now(clockid_t clock) {
    struct timespec ts {};
    clock_gettime(clock, &ts);
    return ts;
}

// The offset of local time from UTC, in seconds, at the UTC instant `t`.
long LocalOffsetAt(time_t t) {
    // localtime_r need not reread TZ by itself; tzset makes a change to the variable take effect
    // on the next conversion.
    tzset();
    struct tm local {};
    // A time whose calendar year does not fit struct tm is treated as UTC.
    if (localtime_r(&t, &local) == nullptr) return 0;
    return local.tm_gmtoff;
}

}  // namespace

// Nanoseconds below a full tick are dropped: 150 ns adds one tick. Negative seconds give times
// before 1970; the product must fit 64 bits, which HttpDate ensures by checking its range first.
FILETIME UnixTimeToFileTime(LONGLONG seconds, LONG nanoseconds) {
    return Int64ToFileTime(kUnixEpochAsFileTime + seconds * kFileTimeTicksPerSecond +
                           nanoseconds / 100);
}

void FileTimeToUnixTime(const FILETIME& fileTime, LONGLONG* seconds, LONG* nanoseconds) {
    const LONGLONG ticks = FileTimeToInt64(fileTime) - kUnixEpochAsFileTime;
    LONGLONG s = ticks / kFileTimeTicksPerSecond;
    LONGLONG rest = ticks % kFileTimeTicksPerSecond;
    // Borrows a second so that the nanoseconds are never negative: -1 tick divides into 0 and -1,
    // and becomes second -1 with 999,999,900 ns.
    if (rest < 0) rest += kFileTimeTicksPerSecond, --s;
    *seconds = s;
    *nanoseconds = static_cast<LONG>(rest * 100);
}

}  // namespace Brenmoor::Platform

using namespace Brenmoor::Platform;

void GetSystemTimeAsFileTime(FILETIME* fileTime) {
    const struct timespec ts = Now(CLOCK_REALTIME);
    *fileTime = UnixTimeToFileTime(ts.tv_sec, static_cast<LONG>(ts.tv_nsec));
}

void GetSystemTime(SYSTEMTIME* systemTime) {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    FileTimeToSystemTime(&ft, systemTime);
}

// The zone shift is applied to the ticks before they are split into fields, so a change of day,
// month or year carries over by itself.
void GetLocalTime(SYSTEMTIME* systemTime) {
    FILETIME utc, local;
    GetSystemTimeAsFileTime(&utc);
    FileTimeToLocalFileTime(&utc, &local);
    FileTimeToSystemTime(&local, systemTime);
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
    if (fileTime == nullptr || systemTime == nullptr) return Fail();
    const LONGLONG ticks = FileTimeToInt64(*fileTime);
    // File times with the top bit set read as negative and are refused; with ticks at or above
    // zero, the quotient and remainder below are non-negative too.
    if (ticks < 0) return Fail();
    SYSTEMTIME st{};
    SetDate(ticks / kTicksPerDay, &st);
    // What is left after whole days is split from the largest unit down, each step keeping the
    // remainder for the next.
    LONGLONG rest = ticks % kTicksPerDay;
    st.wHour = static_cast<WORD>(rest / (3600 * kFileTimeTicksPerSecond));
    rest %= 3600 * kFileTimeTicksPerSecond;
    st.wMinute = static_cast<WORD>(rest / (60 * kFileTimeTicksPerSecond));
    rest %= 60 * kFileTimeTicksPerSecond;
    st.wSecond = static_cast<WORD>(rest / kFileTimeTicksPerSecond);
    // Ticks below a millisecond are cut off, not rounded: 19,999 ticks give 1 ms. A round trip
    // through SYSTEMTIME can therefore lose up to 9,999 ticks.
    st.wMilliseconds = static_cast<WORD>((rest % kFileTimeTicksPerSecond) / kTicksPerMillisecond);
    *systemTime = st;
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime) {
    if (systemTime == nullptr || fileTime == nullptr) return Fail();
    const SYSTEMTIME& st = *systemTime;
    // Year 30827 is the last whole year whose tick count fits a signed 64-bit number; 1601 is the
    // first with a non-negative count.
    if (st.wYear < 1601 || st.wYear > 30827 || !ValidDate(st) || !ValidTime(st)) return Fail();
    const LONGLONG ticks =
        DaysSince1601(st) * kTicksPerDay +
        ((st.wHour * 60LL + st.wMinute) * 60 + st.wSecond) * kFileTimeTicksPerSecond +
        st.wMilliseconds * kTicksPerMillisecond;
    *fileTime = Int64ToFileTime(ticks);
    return TRUE;
}

// The offset is looked up by whole second but added to the full tick count, so the part below a
// second survives.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime) {
    if (fileTime == nullptr || localFileTime == nullptr) return Fail();
    LONGLONG seconds;
    LONG ns;
    FileTimeToUnixTime(*fileTime, &seconds, &ns);
    const LONGLONG offset = LocalOffsetAt(static_cast<time_t>(seconds));
    *localFileTime = Int64ToFileTime(FileTimeToInt64(*fileTime) + offset * kFileTimeTicksPerSecond);
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, FILETIME* fileTime) {
    if (localFileTime == nullptr || fileTime == nullptr) return Fail();
    LONGLONG seconds;
    LONG ns;
    FileTimeToUnixTime(*localFileTime, &seconds, &ns);
    // The offset in force at the local instant: first guess with the offset at the
    // same number taken as UTC, then correct once (handles a change in between).
    LONGLONG offset = LocalOffsetAt(static_cast<time_t>(seconds));
    // With the zone CET-1CEST,M3.5.0,M10.5.0/3, local 01:30 on 2026-10-25 read as UTC falls after
    // the change at 01:00 UTC and gives 3600. The second lookup, at 00:30 UTC, gives the right
    // 7200. In the repeated hour, 02:30 resolves to the later, standard-time reading.
    offset = LocalOffsetAt(static_cast<time_t>(seconds - offset));
    *fileTime = Int64ToFileTime(FileTimeToInt64(*localFileTime) - offset * kFileTimeTicksPerSecond);
    return TRUE;
}

// Compares as unsigned, so a value with the top bit set sorts after the others instead of before
// them. Both pointers are dereferenced unchecked and must not be null.
LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
    const auto x = static_cast<ULONGLONG>(FileTimeToInt64(*a));
    const auto y = static_cast<ULONGLONG>(FileTimeToInt64(*b));
    return x < y ? -1 : (x > y ? 1 : 0);
}

BOOL FileTimeToDosDateTime(const FILETIME* fileTime, WORD* fatDate, WORD* fatTime) {
    SYSTEMTIME st;
    // A null fileTime needs no test here, as FileTimeToSystemTime refuses it.
    if (fatDate == nullptr || fatTime == nullptr || !FileTimeToSystemTime(fileTime, &st))
        return Fail();
    // The packed year has seven bits: 2107 - 1980 = 127 is the largest that fits.
    if (st.wYear < 1980 || st.wYear > 2107) return Fail();
    *fatDate = static_cast<WORD>(((st.wYear - 1980) << 9) | (st.wMonth << 5) | st.wDay);
    *fatTime = static_cast<WORD>((st.wHour << 11) | (st.wMinute << 5) | (st.wSecond / 2));
    return TRUE;
}

INT SystemTimeToVariantTime(const SYSTEMTIME* systemTime, DATE* variantTime) {
    if (systemTime == nullptr || variantTime == nullptr) return Fail();
    const SYSTEMTIME& st = *systemTime;
    // ValidTime is not used because it would also judge wMilliseconds, which this conversion
    // ignores.
    if (st.wYear < 100 || st.wYear > 9999 || !ValidDate(st) || st.wHour >= 24 || st.wMinute >= 60 ||
        st.wSecond >= 60)
        return Fail();
    const LONGLONG days = DaysSince1601(st) - kDays1601To1899;
    const double fraction = ((st.wHour * 60.0 + st.wMinute) * 60.0 + st.wSecond) / 86400.0;
    // Before the epoch the fraction still counts forward within the day, so it is
    // subtracted from a negative day number: 1899-12-29 06:00 is -1.25.
    *variantTime =
        days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
    return TRUE;
}

INT VariantTimeToSystemTime(DATE variantTime, SYSTEMTIME* systemTime) {
    // The lower bound lies a day below kMinDate because times on the first day reach down from it:
    // -657434.75 is 100-01-01 18:00. NaN would pass both comparisons, so isfinite has to stop it
    // before the integer cast.
    if (systemTime == nullptr || !std::isfinite(variantTime) || variantTime <= kMinDate - 1.0 ||
        variantTime >= kMaxDate)
        return Fail();
    // Truncation toward zero splits day and time on both sides of the epoch: -2.75 gives day -2
    // and 0.75 * 86400 = 64800 seconds, which is 18:00 on 1899-12-28.
    const double whole = std::trunc(variantTime);
    auto days = static_cast<LONGLONG>(whole);
    auto seconds = static_cast<LONGLONG>(std::llround(std::fabs(variantTime - whole) * 86400.0));
    // Rounding can reach a full day. The carry is +1 before the epoch too, since the time counts
    // forward there: -1.999999 rounds to midnight at day 0.
    if (seconds >= 86400) seconds -= 86400, days += 1;
    const LONGLONG daysSince1601 = days + kDays1601To1899;
    SYSTEMTIME st{};
    SetDate(daysSince1601, &st);
    // Tested again after rounding: 2958465.999999 passes the first check but carries into year
    // 10000.
    if (st.wYear < 100 || st.wYear > 9999) return Fail();
    st.wHour = static_cast<WORD>(seconds / 3600);
    st.wMinute = static_cast<WORD>(seconds / 60 % 60);
    st.wSecond = static_cast<WORD>(seconds % 60);
    st.wMilliseconds = 0;
    *systemTime = st;
    return TRUE;
}

// Keeps the low 32 bits, so intervals should be taken by DWORD subtraction, which stays right
// across one wrap.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

// The monotonic clock does not jump when the system date is set, so differences remain usable as
// durations.
ULONGLONG GetTickCount64() {
    const struct timespec ts = Now(CLOCK_MONOTONIC);
    return static_cast<ULONGLONG>(ts.tv_sec) * 1000 +
           static_cast<ULONGLONG>(ts.tv_nsec) / 1'000'000;
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    // One pass serves a finite wait. The value 0xFFFFFFFF means wait forever: it sleeps an hour at
    // a time and the loop does not end.
    for (;;) {
        const DWORD chunk = milliseconds == 0xFFFFFFFF ? 3'600'000 : milliseconds;
        struct timespec ts {
            static_cast<time_t>(chunk / 1000), static_cast<long>(chunk % 1000) * 1'000'000
        };
        // nanosleep stores the unslept time back into ts, so after a signal the wait resumes with
        // the remainder rather than starting over.
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
        if (milliseconds != 0xFFFFFFFF) return;
    }
}

// ---- Date and time pictures -------------------------------------------------------

namespace {

// Indexed by wDayOfWeek, where 0 is Sunday; SetDate computes its weekdays to the same numbering.
const char* const kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[12] = {"January",   "February", "March",    "April",
                                     "May",       "June",     "July",     "August",
                                     "September", "October",  "November", "December"};

// The digit count is a minimum: 5 with two digits gives "05", and 2026 with two would still give
// all four. The do loop runs once for zero, so 0 gives "0".
void AppendNumber(std::u16string& out, unsigned value, unsigned digits) {
    std::u16string text;
    do {
        text.insert(text.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    while (text.size() < digits) text.insert(text.begin(), u'0');
    out += text;
}

// Widens char by char, which is right only for ASCII text such as the name tables.
void AppendAscii(std::u16string& out, std::string_view text) {
    out.append(text.begin(), text.end());
}

// One run of `count` letters `c` of a picture; false when the letter is not a field
// of this kind of picture (it is then copied as it stands).
bool AppendField(std::u16string& out, char16_t c, unsigned count, const SYSTEMTIME& st, bool date) {
    // Each kind of picture has its own letters, so an hour letter in a date picture is not a field
    // and is copied through.
    if (date) {
        switch (c) {
            case u'd':
                if (count <= 2)
                    AppendNumber(out, st.wDay, count);
                else if (count == 3)
                    AppendAscii(out, std::string_view(kDayNames[st.wDayOfWeek % 7], 3));
                else
                    AppendAscii(out, kDayNames[st.wDayOfWeek % 7]);
                return true;
            case u'M':
                // The month name is looked up at wMonth - 1, so the month must be valid;
                // FormatPicture and HttpDate pass only checked or computed dates.
                if (count <= 2)
                    AppendNumber(out, st.wMonth, count);
                else if (count == 3)
                    AppendAscii(out, std::string_view(kMonthNames[st.wMonth - 1], 3));
                else
                    AppendAscii(out, kMonthNames[st.wMonth - 1]);
                return true;
            case u'y':
                // For 2005, y gives "5" and yy gives "05"; three or more letters give the
                // four-digit year.
                if (count <= 2)
                    AppendNumber(out, st.wYear % 100, count);
                else
                    AppendNumber(out, st.wYear, 4);
                return true;
            default:
                return false;
        }
    }
    switch (c) {
        case u'h':
            // Twelve-hour clock: hours 0 and 12 both show as 12, and 15 shows as 3.
            AppendNumber(out, st.wHour % 12 == 0 ? 12 : st.wHour % 12, count >= 2 ? 2 : 1);
            return true;
        case u'H':
            AppendNumber(out, st.wHour, count >= 2 ? 2 : 1);
            return true;
        case u'm':
            AppendNumber(out, st.wMinute, count >= 2 ? 2 : 1);
            return true;
        case u's':
            AppendNumber(out, st.wSecond, count >= 2 ? 2 : 1);
            return true;
        case u't':
            out += st.wHour < 12 ? u"AM" : u"PM";
            // A single t keeps just the first letter, A or P.
            if (count == 1) out.pop_back();
            return true;
        default:
            return false;
    }
}

std::u16string ExpandPicture(std::u16string_view picture, const SYSTEMTIME& st, bool date) {
    std::u16string out;
    for (std::size_t i = 0; i < picture.size();) {
        const char16_t c = picture[i];
        // A quote that is never closed takes the rest of the picture as text. Outside quotes, ''
        // yields nothing, while '''' yields one apostrophe.
        if (c == u'\'') {  // quoted text; '' inside is one apostrophe
            for (++i; i < picture.size(); ++i) {
                if (picture[i] == u'\'') {
                    if (i + 1 < picture.size() && picture[i + 1] == u'\'') {
                        out.push_back(u'\'');
                        ++i;
                        continue;
                    }
                    // The break skips the loop's own increment, so the closing quote is stepped
                    // over here; otherwise it would open a new quoted part.
                    ++i;
                    break;
                }
                out.push_back(picture[i]);
            }
            continue;
        }
        std::size_t run = 1;
        while (i + run < picture.size() && picture[i + run] == c) ++run;
        if (!AppendField(out, c, static_cast<unsigned>(run), st, date)) out.append(run, c);
        i += run;
    }
    return out;
}

// Shared body of the wide functions: validates, expands the whole text, then either reports its
// size or copies it.
int FormatPicture(const SYSTEMTIME* time, std::u16string_view defaultPicture, LPCWSTR picture,
                  LPWSTR out, int cch, bool date) {
    if (cch < 0 || (out == nullptr && cch != 0)) return Fail();
    SYSTEMTIME st;
    if (time == nullptr) {
        GetLocalTime(&st);
    } else {
        st = *time;
        // Only the half that the picture can show is checked, so a time may come with zeroed date
        // fields and a date with arbitrary time fields.
        if (date ? !ValidDate(st) : !ValidTime(st)) return Fail();
        if (date) {  // the day of week is computed, not trusted
            SetDate(DaysSince1601(st), &st);
        }
    }
    const std::u16string text =
        ExpandPicture(picture != nullptr ? std::u16string_view(picture) : defaultPicture, st, date);
    const int needed = static_cast<int>(text.size()) + 1;
    if (cch == 0) return needed;
    // Too small a buffer gets nothing written, not a shortened text.
    if (needed > cch) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::char_traits<char16_t>::copy(out, text.c_str(), text.size() + 1);
    return needed;
}

int NarrowPicture(const SYSTEMTIME* time, LPCSTR picture, LPSTR out, int cch, bool date) {
    // Checked here because the wide calls below get a buffer of their own and would not notice a
    // bad out or cch.
    if (cch < 0 || (out == nullptr && cch != 0)) return Fail();
    SYSTEMTIME now;
    if (time == nullptr) {  // one reading of the clock for both calls below
        GetLocalTime(&now);
        time = &now;
    }
    std::u16string widePicture;
    if (picture != nullptr) widePicture = NarrowToWide(picture);
    // A null picture is passed on as null, so the default picture is chosen in one place, by the
    // wide functions.
    const auto call = [&](LPWSTR buffer, int size) {
        const LPCWSTR wp = picture != nullptr ? widePicture.c_str() : nullptr;
        return date ? GetDateFormatW(0, 0, time, wp, buffer, size)
                    : GetTimeFormatW(0, 0, time, wp, buffer, size);
    };
    const int needed = call(nullptr, 0);
    if (needed == 0) return 0;
    std::u16string wide(static_cast<std::size_t>(needed), u'\0');
    const int n = call(wide.data(), needed);
    if (n == 0) return 0;
    // The count n includes the NUL, so the narrow text carries it along, and the sizes returned
    // and the copy below need no extra 1.
    const std::string narrow =
        WideToNarrow(std::u16string_view(wide.data(), static_cast<std::size_t>(n)));
    if (cch == 0) return static_cast<int>(narrow.size());
    // Measures the converted text itself, so the test holds even if its length differs from the
    // wide one.
    if (static_cast<int>(narrow.size()) > cch) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    narrow.copy(out, narrow.size());
    return static_cast<int>(narrow.size());
}

}  // namespace

namespace Brenmoor::Platform {

std::string HttpDate(LONGLONG unixSeconds) {
    constexpr LONGLONG kFirst = -kUnixEpochAsFileTime / kFileTimeTicksPerSecond;  // 1601-01-01
    constexpr LONGLONG kLast = 253'402'300'799;  // 9999-12-31 23:59:59
    // Checking first keeps the tick product within 64 bits and guarantees that
    // FileTimeToSystemTime succeeds, which is why its result is not tested below.
    if (unixSeconds < kFirst || unixSeconds > kLast) return "";
    const FILETIME fileTime = UnixTimeToFileTime(unixSeconds, 0);
    SYSTEMTIME st;
    FileTimeToSystemTime(&fileTime, &st);
    // Two expansions are needed, as one picture handles either date letters or time letters.
    // ExpandPicture is called directly, avoiding the buffer sizing of the public functions.
    return WideToNarrow(ExpandPicture(u"ddd, dd MMM yyyy ", st, true) +
                        ExpandPicture(u"HH:mm:ss 'GMT'", st, false));
}

}  // namespace Brenmoor::Platform

// A null format gives the yyyy-MM-dd form, such as 2026-12-13.
int GetDateFormatW(LCID, DWORD, const SYSTEMTIME* date, LPCWSTR format, LPWSTR dateStr,
                   int cchDate) {
    return FormatPicture(date, u"yyyy-MM-dd", format, dateStr, cchDate, true);
}

int GetTimeFormatW(LCID, DWORD, const SYSTEMTIME* time, LPCWSTR format, LPWSTR timeStr,
                   int cchTime) {
    return FormatPicture(time, u"HH:mm:ss", format, timeStr, cchTime, false);
}

int GetDateFormatA(LCID, DWORD, const SYSTEMTIME* date, LPCSTR format, LPSTR dateStr, int cchDate) {
    return NarrowPicture(date, format, dateStr, cchDate, true);
}

int GetTimeFormatA(LCID, DWORD, const SYSTEMTIME* time, LPCSTR format, LPSTR timeStr, int cchTime) {
    return NarrowPicture(time, format, timeStr, cchTime, false);
}
