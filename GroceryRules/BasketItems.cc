/*
 * Indexes a basket's items by the text of their ItemNo in one walk, so that Find is a hash lookup.
 */
#include "GroceryRules/BasketItems.h"

#include "Platform/Basic/LateBound.h"

namespace Brenmoor::Grocery {
namespace Basic = Platform::Basic;

BasketItems::BasketItems(IDispatch* basket)
    : collection_(Basic::Get(basket, u"Items")),
      items_(Basic::Elements(Basic::ObjectOf(collection_))) {
    for (const Value& held : items_) {
        IDispatch* item = Basic::ObjectOf(held);
        const Value itemNo = Basic::Get(item, u"ItemNo");
        // emplace leaves an existing entry alone, so of two items with the same ItemNo the first
        // one is found.
        if (!itemNo.IsNull()) byNumber_.emplace(Basic::CStr(itemNo), item);
    }
}

IDispatch* BasketItems::Find(IDispatch* row) const {
    const Value itemNo = Basic::Get(row, u"ItemNo");
    if (itemNo.IsNull()) return nullptr;
    const auto found = byNumber_.find(Basic::CStr(itemNo));
    return found == byNumber_.end() ? nullptr : found->second;
}

}  // namespace Brenmoor::Grocery
