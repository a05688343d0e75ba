/*
 * Checks the span's text parser and limits, then the conversions and arithmetic of CFileTime. The
 * time tests mostly convert out and back, so that an error on one side shows as a mismatch;
 * calendar fields are also compared with known dates, which catches errors that cancel out.
 */
#include "Plinth/CFileTime.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Plinth/CFileTimeSpan.h"

namespace Brenmoor::CoreLibrary {
namespace {

TEST(CFileTimeSpan, TextForm) {
    CFileTimeSpan span(u"1:2:3:4");
    EXPECT_EQ(span.getDays(), 1);
    EXPECT_EQ(span.getHours(), 26);
    // Totals build on each other: 26 * 60 + 3 = 1563 minutes, and 1563 * 60 + 4 = 93784 seconds.
    EXPECT_EQ(span.getMins(), 1563);
    EXPECT_EQ(span.getSecs(), 93784);
    EXPECT_EQ(CFileTimeSpan(u"0:25:0:0").getHours(), 25);
    EXPECT_EQ(CFileTimeSpan(u"::1:").getMins(), 1);  // empty fields count 0

    // In order: too few fields, a letter, a blank, no text, too many fields, a sign, a field
    // beyond int.
    const WCHAR* zero[] = {u"1:2:3",     u"1:2:3:x",  u" 1:2:3:4",         u"",
                           u"1:2:3:4:5", u"-1:0:0:0", u"99999999999:0:0:0"};
    for (const WCHAR* text : zero) EXPECT_EQ(CFileTimeSpan(text), CFileTimeSpan());
    EXPECT_EQ(CFileTimeSpan(static_cast<const WCHAR*>(nullptr)), CFileTimeSpan());
}

TEST(CFileTimeSpan, SignedValues) {
    CFileTimeSpan negative;
    negative.SetFileTimeSpan(0, 0, 0, -1);
    EXPECT_LT(negative, CFileTimeSpan());
    EXPECT_EQ(negative.getSecs(), -1);
    CFileTimeSpan huge;
    huge.SetFileTimeSpan(2147483647, 0, 0, 0);  // beyond 64 bits: held at the limit
    // 10675199 is the largest whole number of days that fits 64 bits, so huge must lie in the
    // part-day above it.
    EXPECT_GT(huge, CFileTimeSpan(u"10675199:0:0:0"));
}

TEST(CFileTime, AutomationDateRoundTrips) {
    // 1899-12-30 (0), a date before it, and dates with times of day.
    for (double date : {0.0, -1.25, 1.5, 46005.5240625, 2.0 + 1.0 / 86400}) {
        CFileTime time(date);
        // 1e-9 days is about 0.09 ms, far below a second.
        EXPECT_NEAR(static_cast<double>(time), date, 1e-9) << date;
    }
    SYSTEMTIME st = CFileTime(46005.5);  // 2025-12-14 12:00
    EXPECT_EQ(st.wYear, 2025);
    EXPECT_EQ(st.wMonth, 12);
    EXPECT_EQ(st.wDay, 14);
    EXPECT_EQ(st.wHour, 12);
}

TEST(CFileTime, CalendarAndArithmetic) {
    tm t{};
    t.tm_year = 126;
    t.tm_mon = 0;
    t.tm_mday = 15;
    t.tm_hour = 8;
    double date = CFileTime(t);
    SYSTEMTIME st = CFileTime(date);
    EXPECT_EQ(st.wMonth, 1);
    EXPECT_EQ(st.wDay, 15);

    CFileTime start(t);
    CFileTimeSpan day(u"1:0:0:0");
    CFileTime later = start + day;
    EXPECT_EQ(later - start, day);
    EXPECT_GT(later, start);
    later -= day;
    EXPECT_EQ(later, start);
    FILETIME raw = start;
    EXPECT_EQ(CFileTime(raw), start);

    CFileTime now = CFileTime::GetTickCount();
    EXPECT_GT(now, start);  // 2026-01-15 lies in the past of any test run after it
}

}  // namespace
}  // namespace Brenmoor::CoreLibrary
