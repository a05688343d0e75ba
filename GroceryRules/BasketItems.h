// BasketItems: a basket's items by ItemNo, read once for a promotion run. Every promotion
// row names its item by ItemNo, and finding it by predicate on the items collection
// ("[@ItemNo=n]") walks the whole collection each time: with many items and rows that
// walk outweighed the rules themselves.
//
// The items are the collection's own objects, so what the rules write on them is on the
// basket. The collection must not gain or lose items while the index is used. One
// thread.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "GroceryRules/Common.h"

namespace Brenmoor::Grocery {

class BasketItems {
public:
    // Reads the items of the basket's Items.
    explicit BasketItems(IDispatch* basket);

    // The item a promotion row names (the first with the row's ItemNo), or null when
    // there is none or the row names no item.
    IDispatch* Find(IDispatch* row) const;

private:
    Value collection_;
    std::vector<Value> items_;                                 // holds the items
    std::unordered_map<std::u16string, IDispatch*> byNumber_;  // ItemNo as text
};

}  // namespace Brenmoor::Grocery
