/*
 * One dictionary is taken through adding, a refused duplicate, removal and a failed lookup, so
 * each step relies on the state left by those before it.
 */
#include "Platform/Basic/Dictionary.h"

#include <gtest/gtest.h>

#include "Platform/Basic/Error.h"

namespace Brenmoor::Platform::Basic {
namespace {

TEST(Dictionary, KeepsTheOrderOfAdditionAndRefusesADuplicateKey) {
    Dictionary d;
    d.Add(u"wwwroot", Value(u"/a"));
    d.Add(u"data", Value(LONG{2}));
    d.Add(u"Data", Value(u"case counts"));
    EXPECT_EQ(d.Count(), 3u);
    EXPECT_EQ(d.Entries()[1].first, u"data");
    EXPECT_EQ(CLng(d.Item(u"data")), 2);
    try {
        d.Add(u"data", Value(u"again"));
        // Reached only if Add did not throw.
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), kKeyAlreadyExists);
        // 0x1C9 is 457, below the 0x800A prefix of runtime errors.
        EXPECT_EQ(e.Result(), static_cast<HRESULT>(0x800A01C9));
    }
    EXPECT_EQ(CLng(d.Item(u"data")), 2);  // unchanged
    d.Remove(u"wwwroot");
    EXPECT_FALSE(d.Exists(u"wwwroot"));
    EXPECT_THROW(d.Item(u"missing"), Error);
}

}  // namespace
}  // namespace Brenmoor::Platform::Basic
