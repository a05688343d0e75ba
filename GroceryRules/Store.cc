/*
 * Publishes the two clause functions as late-bound members: the table ties each name to a handler,
 * which reads argument 1, calls the plain function inside Guarded and returns the resulting text.
 */
#include "GroceryRules/Store.h"

#include "GroceryRules/Common.h"
#include "GroceryRules/SearchClause.h"

namespace Brenmoor::Grocery {

const Platform::DispatchTable<CStore>& CStore::Table() {
    static const Platform::DispatchTable<CStore> table{
        {u"FormatDynamicClause",
         1,
         DISPATCH_METHOD,
         {VT_VARIANT, VT_BYREF | VT_BSTR},
         &CStore::CallFormatDynamicClause},
        {u"FormatSearchClause",
         2,
         DISPATCH_METHOD,
         {VT_VARIANT, VT_BYREF | VT_BSTR},
         &CStore::CallFormatSearchClause},
    };
    return table;
}

HRESULT CStore::CallFormatDynamicClause(Platform::DispatchCall& call) {
    return Platform::Basic::Guarded(kComponentName,
                                    [&] { return call.Return(FormatDynamicClause(call.Text(1))); });
}

HRESULT CStore::CallFormatSearchClause(Platform::DispatchCall& call) {
    return Platform::Basic::Guarded(kComponentName, [&] {
        std::u16string search(call.Text(1));
        const std::u16string clause = FormatSearchClause(search);
        // Allocated before the old string is freed, so a failed allocation throws while the
        // caller's variable still holds its original text.
        BSTR padded = SysAllocStringLen(search.data(), static_cast<UINT>(search.size()));
        if (!padded) throw std::bad_alloc();
        // Overwriting the pointer without this call would leak the caller's previous string.
        SysFreeString(call.Arg(1).bstrVal);
        call.Arg(1).bstrVal = padded;
        return call.Return(clause);
    });
}

}  // namespace Brenmoor::Grocery
