// Store: the search-clause rules as a component class ("PellamyGrocery.Store", dual
// interface _Store). Members, the calling business object first (it is neither read
// nor changed):
//   FormatDynamicClause(oStore, sDynamicProductList)  -> text (the list is not changed)
//   FormatSearchClause(oStore, sUserSearch)           -> text (sUserSearch, by reference,
//                                                        receives the padded text)
// Keeps no state; a new object per call is the normal use. Calls run on the caller's
// thread.
#pragma once

#include "GroceryRules/Interfaces.h"
#include "Platform/Com/Dispatch.h"

namespace Brenmoor::Grocery {

class CStore final : public Platform::DispatchObject<CStore, _Store> {
public:
    static const Platform::DispatchTable<CStore>& Table();

private:
    HRESULT CallFormatDynamicClause(Platform::DispatchCall& call);
    HRESULT CallFormatSearchClause(Platform::DispatchCall& call);
};

}  // namespace Brenmoor::Grocery
