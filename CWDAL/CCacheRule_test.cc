// Caching rules from the schema, the expiry a rule gives a result, and the key forms.
#include "CWDAL/CCacheRule.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "CWDAL/CQRC.h"
#include "CWDAL/testdata/CachingTesting.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Strata {
namespace {

// The fixture adds nothing of its own to CachingTest; it gives the schema tests below their suite
// name.
class CacheRuleTest : public Testing::CachingTest {};

// Builds a time from calendar fields. The day of the week stays zero, since Win32 ignores that
// field when it converts a SYSTEMTIME to a file time.
CFileTime Utc(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
              WORD milliseconds = 0) {
    SYSTEMTIME st{};
    st.wYear = year;
    st.wMonth = month;
    st.wDay = day;
    st.wHour = hour;
    st.wMinute = minute;
    st.wSecond = second;
    st.wMilliseconds = milliseconds;
    return CFileTime(st);
}

CFileTimeSpan Span(LONG days, int hours, int minutes, int seconds) {
    CFileTimeSpan span;
    span.SetFileTimeSpan(days, hours, minutes, seconds);
    return span;
}

TEST_F(CacheRuleTest, CachingAndLifetimesFollowTheSchema) {
    struct Case {
        const char16_t *model, *object, *query;
        bool on;
        LONG age, inactive, time;  // seconds; -1: not set
        bool stored;
    } cases[] = {
        {u"Shop", u"Customer", u"default", true, 3600, 1800, -1, true},
        {u"shop", u"customer", u"DEFAULT", true, 3600, 1800, -1, true},
        // No expiry element, or no query of that id: kept until evicted or cleared.
        {u"Shop", u"Customer", u"Search", true, -1, -1, -1, true},
        {u"Shop", u"Customer", u"NoSuchQuery", true, -1, -1, -1, true},
        {u"Shop", u"Address", u"default", false, -1, -1, -1, true},
        {u"Caching", u"Switched", u"default", false, 86400, -1, -1, true},
        {u"Caching", u"Report", u"Idle", true, -1, 300, -1, true},
        {u"Caching", u"Report", u"Daily", true, -1, 600, 6 * 3600, true},
        {u"Caching", u"Report", u"Both", true, 3600, -1, 6 * 3600, true},
        // A zero age, also one read from a malformed text, is never stored.
        {u"Caching", u"Report", u"Fresh", true, 0, 600, -1, false},
        {u"Caching", u"Report", u"Garbled", true, 0, -1, -1, false},
        {u"NoSuchModel", u"Customer", u"default", false, -1, -1, -1, true},
        {u"Shop", u"NoSuchObject", u"default", false, -1, -1, -1, true},
    };
    for (const Case& c : cases) {
        // The label leaves out the model, so the Shop and NoSuchModel rows for Customer/default
        // print the same trace.
        SCOPED_TRACE(Platform::WideToUtf8(std::u16string(c.object) + u"/" + c.query));
        const CCachingMeta meta = getCachingMeta(c.model, c.object, c.query);
        // The switch and the lifetimes are checked apart: the Switched row has caching off and
        // still expects its age of 86400 seconds and IsStored true.
        EXPECT_EQ(meta.IsCachingOn(), c.on);
        const CCacheRule rule(meta);
        // The has flag is tested before the span is read, so an absent limit becomes -1 while a
        // real zero stays 0, as in the Fresh row.
        EXPECT_EQ(rule.hasAge ? rule.age.getSecs() : -1, c.age);
        EXPECT_EQ(rule.hasInactive ? rule.inactive.getSecs() : -1, c.inactive);
        EXPECT_EQ(rule.hasTime ? rule.time.getSecs() : -1, c.time);
        // Without an inactivity limit the sliding time is 0 seconds, not -1; Customer/default
        // expects 1800.
        EXPECT_EQ(rule.SlidingSeconds(), c.inactive < 0 ? 0 : c.inactive);
        EXPECT_EQ(rule.IsStored(), c.stored);
    }
}

// A time of day names the next moment the clock shows it: later today, else tomorrow.
TEST(CacheRule, AbsoluteExpiryOfEachKindOfRule) {
    // Sets age and time alone; the inactivity limit keeps its default, so these cases say nothing
    // about sliding expiry.
    auto rule = [](std::optional<CFileTimeSpan> age, std::optional<CFileTimeSpan> time) {
        CCacheRule r;
        r.hasAge = age.has_value();
        r.hasTime = time.has_value();
        if (age) r.age = *age;
        if (time) r.time = *time;
        return r;
    };
    // As a time of day this span means 06:00, six hours counted from midnight.
    const CFileTimeSpan six = Span(0, 6, 0, 0);
    struct Case {
        const char* name;
        CCacheRule rule;
        CFileTime now;
        std::optional<CFileTime> expiry;
    } cases[] = {
        {"age", rule(Span(0, 1, 0, 0), {}), Utc(2024, 3, 10, 5, 0, 0, 250),
         Utc(2024, 3, 10, 6, 0, 0, 250)},
        {"age before time", rule(Span(0, 1, 0, 0), six), Utc(2024, 3, 10, 7, 0, 0),
         Utc(2024, 3, 10, 8, 0, 0)},
        {"time ahead today", rule({}, six), Utc(2024, 3, 10, 5, 0, 0), Utc(2024, 3, 10, 6, 0, 0)},
        {"time past today", rule({}, six), Utc(2024, 3, 10, 7, 0, 0), Utc(2024, 3, 11, 6, 0, 0)},
        {"time now", rule({}, six), Utc(2024, 3, 10, 6, 0, 0), Utc(2024, 3, 11, 6, 0, 0)},
        {"time past at month end", rule({}, six), Utc(2024, 2, 29, 23, 0, 0),
         Utc(2024, 3, 1, 6, 0, 0)},
        {"neither", rule({}, {}), Utc(2024, 3, 10, 5, 0, 0), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // At 07:00, an age of one hour together with the time 06:00 expects 08:00, not 06:00 the
        // next day. At exactly 06:00 the time rule moves on a full day, so a result does not
        // expire at the moment it is made. 29 February 23:00 gives 1 March 06:00.
        EXPECT_EQ(c.rule.AbsoluteExpiry(c.now), c.expiry);
    }
}

TEST(CacheKey, DepthAndFormEachMakeTheirOwnKey) {
    const CBstr path = u"Shop/Customer[@CustomerID=1]/Orders";
    // The shallow collection key is the bare path, with no suffix.
    EXPECT_EQ(CacheKey(path, false, ResultForm::Collection), path);
    EXPECT_EQ(CacheKey(path, true, ResultForm::Collection), path + u"-D");
    // A set drops equal keys, so four entries remain only if no two combinations collide. The
    // spelling of the Object keys is left open here.
    const std::set<CBstr> keys = {
        CacheKey(path, false, ResultForm::Collection), CacheKey(path, true, ResultForm::Collection),
        CacheKey(path, false, ResultForm::Object), CacheKey(path, true, ResultForm::Object)};
    EXPECT_EQ(keys.size(), 4u);
}

}  // namespace
}  // namespace Brenmoor::Strata
