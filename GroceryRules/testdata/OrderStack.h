// Tests only: the real stack of ShopStack.h, with reads of what checkout and
// cancellation stored (header only).
#pragma once

#include <string>
#include <vector>

#include "GroceryRules/testdata/ShopStack.h"

namespace Brenmoor::Grocery::Testing {

// A value a test expects stored: a property of the object of a path, as StoredValue
// reads it.
struct Expect {
    const char16_t* object;
    const char16_t* path;
    const char16_t* property;
    const char16_t* value;
};

class OrderStackTest : public ShopStackTest {
protected:
    // A property of the stored object of `path`, as text ("<null>" for null), or "<none>"
    // when nothing of that path is stored.
    static std::u16string StoredValue(const char16_t* object, const std::u16string& path,
                                      const char16_t* property) {
        Platform::ComPtr<IDispatch> stored = New(object);
        if (Lattice::Testing::Call(stored.Get(), u"Load", {path.c_str(), false}).Text() != u"-1")
            return u"<none>";
        return Lattice::Testing::Get(stored.Get(), property).Text();
    }
    static void Check(const std::vector<Expect>& expected, const std::string& when) {
        for (const Expect& e : expected) {
            EXPECT_EQ(StoredValue(e.object, e.path, e.property), e.value)
                << when << ": " << Platform::WideToUtf8(e.object) << Platform::WideToUtf8(e.path)
                << "." << Platform::WideToUtf8(e.property);
        }
    }
    static CoreLibrary::CVariant Long(LONG value) { return CoreLibrary::CVariant(value, VT_I4); }
};

}  // namespace Brenmoor::Grocery::Testing
