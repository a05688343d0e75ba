// Tests only: the real stack of ShopStack.h, with reads of what checkout and
// cancellation stored (header only).
#pragma once

#include <string>

#include "GroceryRules/testdata/ShopStack.h"

namespace Brenmoor::Grocery::Testing {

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
    static CoreLibrary::CVariant Long(LONG value) { return CoreLibrary::CVariant(value, VT_I4); }
};

}  // namespace Brenmoor::Grocery::Testing
