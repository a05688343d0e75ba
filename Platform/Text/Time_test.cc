/*
 * Checks the time functions with fixed dates at the edges of their ranges, converting there and
 * back and comparing the fields. Make builds the inputs and ExpectSame compares the results, while
 * ScopedTimeZone pins the process time zone so that local-time results do not depend on the
 * machine. Several tests also confirm failures, and some of these that the output keeps its
 * earlier value. The tick-count test alone depends on real elapsed time.
 */
#include "Platform/Text/Time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace Brenmoor::Platform;

namespace {

// The third member of SYSTEMTIME is the weekday, left at 0 because the conversions ignore it on
// input.
SYSTEMTIME Make(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
    return SYSTEMTIME{y, mo, 0, d, h, mi, s, ms};
}

// The weekday is left out on purpose: Make sets it to 0, while the conversions compute the real
// one, so comparing it would fail on most dates.
void ExpectSame(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    EXPECT_EQ(a.wYear, b.wYear);
    EXPECT_EQ(a.wMonth, b.wMonth);
    EXPECT_EQ(a.wDay, b.wDay);
    EXPECT_EQ(a.wHour, b.wHour);
    EXPECT_EQ(a.wMinute, b.wMinute);
    EXPECT_EQ(a.wSecond, b.wSecond);
    EXPECT_EQ(a.wMilliseconds, b.wMilliseconds);
}

// Sets TZ for the life of the object and restores it afterwards. It changes the environment of the
// whole process, so no other thread should be using the environment or local time meanwhile.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) {
        const char* old = std::getenv("TZ");
        // Remembers whether TZ existed at all, since an unset variable and an empty one are
        // different states to restore.
        had_ = old != nullptr;
        // Copied into a string because the pointer from getenv may no longer be valid once setenv
        // has run.
        if (had_) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

TEST(Time, AutomationDatesTable) {
    struct Case {
        const char* name;
        SYSTEMTIME st;
        DATE date;
    };
    // Each row is tested in both directions, so the dates must be whole seconds and the fractions
    // exact in binary, such as 0.25 and 0.75.
    const Case cases[] = {
        {"epoch", Make(1899, 12, 30), 0.0},
        {"first automation day", Make(100, 1, 1), -657434.0},
        {"last automation day", Make(9999, 12, 31), 2958465.0},
        {"unix epoch", Make(1970, 1, 1), 25569.0},
        {"noon after the epoch", Make(1899, 12, 31, 12), 1.5},
        {"before the epoch: fraction counts forward", Make(1899, 12, 29, 6), -1.25},
        {"two days before, 18:00", Make(1899, 12, 28, 18), -2.75},
        {"leap day 2000", Make(2000, 2, 29), 36585.0},
        {"1900 is not a leap year", Make(1900, 3, 1), 61.0},
        {"leap day 2024, 06:00", Make(2024, 2, 29, 6), 45351.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A starting value that no row expects, so a call that returned TRUE without writing would
        // be noticed.
        DATE date = -1e9;
        ASSERT_TRUE(SystemTimeToVariantTime(&c.st, &date));
        EXPECT_DOUBLE_EQ(date, c.date);
        SYSTEMTIME back{};
        ASSERT_TRUE(VariantTimeToSystemTime(c.date, &back));
        ExpectSame(back, c.st);
    }
}

TEST(Time, AutomationDatesRejectOutOfRangeAndRoundToSeconds) {
    DATE date = 7.0;
    // In turn: a year below 100, a year above 9999, February 29 in a common year, month 13 and
    // hour 24.
    for (const SYSTEMTIME& bad : {Make(99, 12, 31), Make(10000, 1, 1), Make(2023, 2, 29),
                                  Make(2024, 13, 1), Make(2024, 1, 1, 24)})
        EXPECT_FALSE(SystemTimeToVariantTime(&bad, &date));
    // The 7.0 set above must survive the failed calls.
    EXPECT_EQ(date, 7.0);
    SYSTEMTIME st = Make(1, 1, 1);
    // Both values are the exclusive bounds themselves: one day below the first date and one day
    // above the last.
    EXPECT_FALSE(VariantTimeToSystemTime(-657435.0, &st));
    EXPECT_FALSE(VariantTimeToSystemTime(2958466.0, &st));
    EXPECT_EQ(st.wYear, 1);
    // 23:59:59.6 rounds over midnight into the next day; milliseconds are ignored going in.
    ASSERT_TRUE(VariantTimeToSystemTime(1.0 + 86399.6 / 86400.0, &st));
    ExpectSame(st, Make(1900, 1, 1));
    // If the 999 ms were rounded instead of ignored, the second would come back as 10.
    const SYSTEMTIME withMs = Make(2001, 5, 6, 7, 8, 9, 999);
    ASSERT_TRUE(SystemTimeToVariantTime(&withMs, &date));
    ASSERT_TRUE(VariantTimeToSystemTime(date, &st));
    ExpectSame(st, Make(2001, 5, 6, 7, 8, 9));
}

TEST(Time, FileTimeRoundTripsAndDayOfWeek) {
    // Covers the first and last accepted years, a leap day at its last millisecond, and 2100, a
    // century year without a leap day.
    const SYSTEMTIME cases[] = {Make(1601, 1, 1), Make(1970, 1, 1),
                                Make(2000, 2, 29, 23, 59, 59, 999), Make(2100, 3, 1, 1, 2, 3, 4),
                                Make(30827, 12, 31, 23, 59, 59, 999)};
    for (const SYSTEMTIME& st : cases) {
        FILETIME ft;
        ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
        SYSTEMTIME back;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        ExpectSame(back, st);
    }
    FILETIME ft;
    SYSTEMTIME st = Make(1970, 1, 1);
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    EXPECT_EQ(FileTimeToInt64(ft), kUnixEpochAsFileTime);
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(st.wDayOfWeek, 4);  // a Thursday
    // The day before the epoch, two days missing from their months, and minute 60.
    const SYSTEMTIME bad[] = {Make(1600, 12, 31), Make(2023, 2, 29), Make(2023, 4, 31),
                              Make(2023, 1, 1, 0, 60)};
    for (const SYSTEMTIME& b : bad) EXPECT_FALSE(SystemTimeToFileTime(&b, &ft));
    // All bits set reads as -1 tick, which lies below the range FileTimeToSystemTime accepts.
    const FILETIME negative = Int64ToFileTime(-1);
    EXPECT_FALSE(FileTimeToSystemTime(&negative, &st));
}

TEST(Time, FileTimeToAutomationDateAndBack) {
    // A whole second, because the automation date in the middle of the chain drops milliseconds
    // and the final comparison is exact to the tick.
    const SYSTEMTIME st = Make(2026, 12, 13, 18, 30, 15);
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    SYSTEMTIME viaFile;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &viaFile));
    DATE date;
    ASSERT_TRUE(SystemTimeToVariantTime(&viaFile, &date));
    SYSTEMTIME viaDate;
    ASSERT_TRUE(VariantTimeToSystemTime(date, &viaDate));
    FILETIME again;
    ASSERT_TRUE(SystemTimeToFileTime(&viaDate, &again));
    EXPECT_EQ(CompareFileTime(&ft, &again), 0);
    // A single tick is the smallest difference two file times can have.
    const FILETIME later = Int64ToFileTime(FileTimeToInt64(ft) + 1);
    EXPECT_EQ(CompareFileTime(&ft, &later), -1);
    EXPECT_EQ(CompareFileTime(&later, &ft), 1);
}

TEST(Time, LocalTimeFollowsTheTimeZone) {
    // POSIX zone strings count the offset westward, so CET-1 is one hour ahead of UTC. Summer time
    // runs from the last Sunday in March to the last Sunday in October.
    ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
    const SYSTEMTIME winter = Make(2026, 1, 15, 12), summer = Make(2026, 7, 15, 12);
    for (const auto& [utc, hours] : {std::pair{winter, 1}, std::pair{summer, 2}}) {
        FILETIME ft, local, back;
        ASSERT_TRUE(SystemTimeToFileTime(&utc, &ft));
        ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &local));
        EXPECT_EQ(FileTimeToInt64(local) - FileTimeToInt64(ft),
                  hours * 3600 * kFileTimeTicksPerSecond);
        ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
        EXPECT_EQ(CompareFileTime(&ft, &back), 0);
    }
    // Nested inside the first zone: it is destroyed first and puts the CET rule back, after which
    // the outer object restores the original setting.
    ScopedTimeZone utc("UTC0");
    FILETIME ft, local;
    ASSERT_TRUE(SystemTimeToFileTime(&summer, &ft));
    ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &local));
    EXPECT_EQ(CompareFileTime(&ft, &local), 0);
}

TEST(Time, DosDateTimeAndPictures) {
    const SYSTEMTIME st = Make(2026, 12, 13, 15, 4, 7);
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    WORD date = 0, time = 0;
    ASSERT_TRUE(FileTimeToDosDateTime(&ft, &date, &time));
    EXPECT_EQ(date, ((2026 - 1980) << 9) | (12 << 5) | 13);
    // Seconds are stored in steps of two, so 7 becomes 3 and would read back as 6.
    EXPECT_EQ(time, (15 << 11) | (4 << 5) | 3);
    // The file time itself is valid; only the DOS form, which starts in 1980, must refuse it.
    const SYSTEMTIME old = Make(1979, 12, 31);
    ASSERT_TRUE(SystemTimeToFileTime(&old, &ft));
    EXPECT_FALSE(FileTimeToDosDateTime(&ft, &date, &time));

    WCHAR out[64];
    // Six characters and the NUL make 7.
    EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, 0, &st, u"yyMMdd", out, 64), 7);
    EXPECT_EQ(std::u16string(out), u"261213");
    // The quotes keep "at" literal, and the h stays a letter because hours are not fields of a
    // date picture.
    GetDateFormatW(0, 0, &st, u"dddd d MMM yyyy 'at' h", out, 64);
    EXPECT_EQ(std::u16string(out), u"Sunday 13 Dec 2026 at h");
    // Hour 15 appears as 03 with PM and as 15 under H; the bar is no field letter and is copied.
    GetTimeFormatW(0, 0, &st, u"hh:mm:ss tt|H", out, 64);
    EXPECT_EQ(std::u16string(out), u"03:04:07 PM|15");
    EXPECT_EQ(GetDateFormatW(0, 0, &st, u"yyMMdd", nullptr, 0), 7);
    // Room for six is one short of the text with its NUL.
    EXPECT_EQ(GetDateFormatW(0, 0, &st, u"yyMMdd", out, 6), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char narrow[16];
    EXPECT_EQ(GetDateFormatA(0, 0, &st, "dd-MM-yyyy", narrow, 16), 11);
    EXPECT_STREQ(narrow, "13-12-2026");
}

// The first and last seconds that have a date stand beside their neighbours just outside, which
// give an empty string. The -1 row checks a time before 1970.
TEST(Time, HttpDates) {
    const struct {
        LONGLONG seconds;
        const char* date;
    } cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
        {-11644473600, "Mon, 01 Jan 1601 00:00:00 GMT"},
        {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
        {-11644473601, ""},
        {253402300800, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(HttpDate(c.seconds), c.date) << c.seconds;
}

TEST(Time, TickCountsMoveForward) {
    const ULONGLONG a = GetTickCount64();
    Sleep(5);
    const ULONGLONG b = GetTickCount64();
    // Cutting both readings to whole milliseconds cannot bring a gap of 5 ms below 5: 10.9 and
    // 15.9 become 10 and 15. There is no upper limit, as a sleep may last longer than asked.
    EXPECT_GE(b, a + 5);
}

}  // namespace
