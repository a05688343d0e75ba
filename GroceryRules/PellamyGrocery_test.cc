// The in-process server as pages and the business objects reach it: registered by its
// own entry point, created by ProgID, called late-bound by name.
#include <gtest/gtest.h>

#include "Platform/Base/TestSupport.h"
#include "Platform/Basic/Error.h"
#include "Platform/Basic/LateBound.h"
#include "Platform/Kernel/Module.h"

namespace Brenmoor::Grocery {
namespace {

namespace Basic = Platform::Basic;
using Basic::Value;

TEST(PellamyGrocery, RegistersItsClassesAndIsCreatedByProgId) {
    Brenmoor::Testing::TestEnvironment env;
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    HMODULE library = LoadLibraryA(PELLAMY_GROCERY_LIBRARY);
    ASSERT_NE(library, nullptr);
    auto registerServer =
        reinterpret_cast<HRESULT (*)()>(GetProcAddress(library, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), S_OK);
    {
        Platform::ComPtr<IDispatch> store = Basic::CreateObject(u"PellamyGrocery.Store");
        Value list(u"1,2");
        EXPECT_EQ(Basic::CStr(Basic::Call(store.Get(), u"FormatDynamicClause",
                                          {Value(store.Get()), list.Ref()})),
                  u"'\"1\" OR \"2\"'");
        Platform::ComPtr<IDispatch> customer = Basic::CreateObject(u"PellamyGrocery.Customer");
        EXPECT_EQ(Basic::CStr(Basic::Call(customer.Get(), u"GetGUID")).size(), 38u);
    }
    CoUninitialize();
    FreeLibrary(library);
}

}  // namespace
}  // namespace Brenmoor::Grocery
