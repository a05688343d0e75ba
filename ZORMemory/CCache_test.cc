// The class Cache on a store in this process: what its methods hand back, how Set
// turns dates and values into the store's terms, and the same members late-bound.

#include "ZORMemory/CCache.h"

#include <gtest/gtest.h>

#include "Platform/Com/Dispatch.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/Text.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Base/TestSupport.h"

namespace Brenmoor::ZORMemory {
namespace {

using CoreLibrary::CFileTime;
using CoreLibrary::CFileTimeSpan;

class CacheTest : public ::testing::Test {
protected:
    // The registry text goes in before Configure runs, and the cache object comes last, on a store
    // that is already configured.
    void SetUp() override {
        CoInitialize(nullptr);
        Platform::ImportRegistryText(
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\QueryResultCache]\n"
            "\"SlotCount\"=dword:00000008\n");
        store_.Configure();
        // Returns the fixed utc_, so the span that Set computes depends on the date alone.
        cache_ = CCache::Create(store_, [this] { return utc_; });
    }
    void TearDown() override {
        // Released by hand because the member would otherwise outlive CoUninitialize.
        cache_ = nullptr;
        CoUninitialize();
    }
    // Moves the store's clock only. The present that absolute dates are measured against stands
    // still, so a test can let an entry age without changing how the next date is converted.
    void Advance(int seconds) {
        CFileTimeSpan span;
        span.SetFileTimeSpan(0, 0, 0, seconds);
        clock_ += span.Ticks();
    }
    // Frees the key it made but not the value, which stays the test's to clear.
    HRESULT Set(const WCHAR* key, VARIANT value, DATE date = 0, LONG sliding = 0) {
        BSTR k = SysAllocString(key);
        HRESULT hr = cache_->Set(k, value, date, sliding);
        SysFreeString(k);
        return hr;
    }
    HRESULT SetText(const WCHAR* key, const WCHAR* text, DATE date = 0, LONG sliding = 0) {
        VARIANT v;
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(text);
        HRESULT hr = Set(key, v, date, sliding);
        VariantClear(&v);
        return hr;
    }
    // The text found, or "<miss>".
    std::u16string Get(const WCHAR* key) {
        BSTR k = SysAllocString(key);
        VARIANT v;
        VariantInit(&v);
        // Starts as true, so a miss is seen only if Get really writes false.
        VARIANT_BOOL found = VARIANT_TRUE;
        EXPECT_EQ(S_OK, cache_->Get(k, &v, &found));
        SysFreeString(k);
        // v.bstrVal is read only after a hit; on a miss v is still empty and holds no string.
        std::u16string text = found ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : u"<miss>";
        if (found) {
            EXPECT_EQ(VT_BSTR, v.vt);
        }
        VariantClear(&v);
        return text;
    }

    // The order of these members matters: they are destroyed from last to first, so cache_, which
    // refers to store_, goes before it, and env_ goes last.
    Testing::TestEnvironment env_;
    LONGLONG clock_ = 0;
    // Reads clock_ at each call, so Advance takes effect without touching the store.
    CQueryResultCache store_{[this] { return CFileTime() + CFileTimeSpan(LARGE_INTEGER{.QuadPart = clock_}); }};
    CFileTime utc_ = CFileTime(46000.5);  // a fixed present for absolute dates
    ComPtr<CCache> cache_;
};

TEST_F(CacheTest, AMissLeavesTheCallersValueAndSucceeds) {
    BSTR key = SysAllocString(u"absent");
    VARIANT v;
    // A number that no successful Get could produce, so the checks below show that the value was
    // left untouched.
    v.vt = VT_I4;
    v.lVal = 42;
    VARIANT_BOOL found = VARIANT_TRUE;
    EXPECT_EQ(S_OK, cache_->Get(key, &v, &found));
    EXPECT_EQ(VARIANT_FALSE, found);
    EXPECT_EQ(VT_I4, v.vt);
    EXPECT_EQ(42, v.lVal);
    SysFreeString(key);
}

// Each case stores a text, moves the store's clock by `later` seconds and looks again. An hour
// ahead becomes a span of 3600 seconds, so the text is found after 3599 and gone after 3601.
// Sliding 30 is gone after 31 seconds without a read.
TEST_F(CacheTest, AbsoluteDatesAndSlidingSecondsBecomeExpiry) {
    const double hour = 1.0 / 24;
    struct Case {
        const char* name;
        DATE date;
        LONG sliding;
        int later;
        bool there;
    } cases[] = {
        {"0 and 0 never expire", 0, 0, 86400 * 400, true},
        {"a date an hour ahead: still there before the hour", 46000.5 + hour, 0, 3599, true},
        {"a date an hour ahead: gone after it", 46000.5 + hour, 0, 3601, false},
        {"a date in the past means no absolute expiry", 46000.5 - hour, 0, 86400, true},
        {"the present itself means none either", 46000.5, 0, 86400, true},
        {"sliding seconds", 0, 30, 31, false},
        {"negative sliding seconds mean none", 0, -5, 86400, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own key, and the store is emptied after it. The clock is not set back
        // between cases, which does no harm because each expiry counts from the moment of storing.
        std::u16string key = u"key" + Platform::Utf8ToWide(std::to_string(n++));
        ASSERT_EQ(S_OK, SetText(key.c_str(), u"v", c.date, c.sliding));
        Advance(c.later);
        EXPECT_EQ(c.there ? u"v" : u"<miss>", Get(key.c_str()));
        store_.Clear();
    }
}

TEST_F(CacheTest, ValuesAreStoredAsText) {
    VARIANT number;
    number.vt = VT_I4;
    number.lVal = -17;
    EXPECT_EQ(S_OK, Set(u"n", number));
    EXPECT_EQ(u"-17", Get(u"n"));

    // An empty VARIANT converts to an empty text, which is a hit and so differs from "<miss>".
    VARIANT empty;
    VariantInit(&empty);
    EXPECT_EQ(S_OK, Set(u"e", empty));
    EXPECT_EQ(u"", Get(u"e"));

    // A value with no text form fails through the boundary and stores nothing.
    VARIANT array;
    // VariantChangeType has no conversion from an array of numbers to a string, so this reaches
    // the throw in Store.
    array.vt = VT_ARRAY | VT_I4;
    array.parray = SafeArrayCreateVector(VT_I4, 0, 2);
    EXPECT_EQ(static_cast<HRESULT>(0x80040200), Set(u"a", array));
    VariantClear(&array);
    std::u16string source, description;
    // Read before the Get below, so that the text belongs to the failed Set. It names the activity
    // that Store runs under.
    EXPECT_TRUE(Platform::TakeErrorText(&source, &description));
    EXPECT_NE(std::u16string::npos, description.find(u"CCache::Set()"));
    EXPECT_EQ(u"<miss>", Get(u"a"));
}

TEST_F(CacheTest, PropertiesByNameAndUnknownNamesAreEmpty) {
    // One hit on k and one miss on x, so a hit count of 1 shows that the miss was not counted. The
    // name is asked for in lower case.
    SetText(u"k", u"v");
    Get(u"k");
    Get(u"x");
    BSTR name = SysAllocString(u"hitcount");
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = 5;
    ASSERT_EQ(S_OK, cache_->GetProperty(name, &v));
    ASSERT_EQ(VT_BSTR, v.vt);
    EXPECT_EQ(u"1", std::u16string(v.bstrVal));
    VariantClear(&v);
    SysFreeString(name);
    name = SysAllocString(u"Nonsense");
    // v was empty after the clear, so it is marked as a number again; only GetProperty can then
    // have made it VT_EMPTY.
    v.vt = VT_I4;
    EXPECT_EQ(S_OK, cache_->GetProperty(name, &v));
    EXPECT_EQ(VT_EMPTY, v.vt);
    SysFreeString(name);
    v.vt = VT_I4;
    EXPECT_EQ(S_OK, cache_->GetProperty(nullptr, &v));
    EXPECT_EQ(VT_EMPTY, v.vt);
}

TEST_F(CacheTest, MembersAnswerLateBound) {
    VARIANT args[4];
    for (VARIANT& a : args) VariantInit(&a);
    args[0].vt = VT_BSTR;
    args[0].bstrVal = SysAllocString(u"key");
    args[1].vt = VT_BSTR;
    args[1].bstrVal = SysAllocString(u"late");
    args[2].vt = VT_I4;  // converted to the declared DATE
    args[2].lVal = 0;
    args[3].vt = VT_I4;
    args[3].lVal = 0;
    // Arguments go first to last, and the name in capitals still finds Set.
    ASSERT_EQ(S_OK, Platform::DispatchInvoke(cache_.Get(), u"SET", DISPATCH_METHOD, args, 4, nullptr));
    VARIANT out, result;
    VariantInit(&out);
    VariantInit(&result);
    VARIANT get[2];
    // Borrows the string of args[0] without copying it, so only args is cleared at the end.
    get[0] = args[0];
    get[1].vt = VT_BYREF | VT_VARIANT;
    get[1].pvarVal = &out;
    // Called by member number instead of by name. Only two arguments are passed: pvbSuccess comes
    // back as the call's result, a VT_BOOL, while the text arrives through the reference to `out`.
    ASSERT_EQ(S_OK, Platform::DispatchInvoke(cache_.Get(), 3, DISPATCH_METHOD, get, 2, &result));
    EXPECT_EQ(VT_BOOL, result.vt);
    EXPECT_EQ(VARIANT_TRUE, result.boolVal);
    ASSERT_EQ(VT_BSTR, out.vt);
    EXPECT_EQ(u"late", std::u16string(out.bstrVal));
    VariantClear(&out);
    for (VARIANT& a : args) VariantClear(&a);
}

}  // namespace
}  // namespace Brenmoor::ZORMemory
