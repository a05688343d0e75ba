/*
 * Walks the text once at construction and keeps only the start and length of each item; an item's
 * text is cut out when it is asked for.
 */
#include "CWDAL/COrderByList.h"

#include "Plinth/CBstrEx.h"

namespace Brenmoor::Strata {

COrderByList::COrderByList(const WCHAR* text) : text_(text) {
    const CoreLibrary::CBstrEx quoted(text_);
    const int length = text_.Length();
    for (int start = 0; start < length;) {
        int comma = quoted.FindExcludeInQuotes(u',', start);
        if (comma < 0) comma = length;
        // For "a,,b" the pairs are (0,1), (2,0) and (3,1); the middle one is the empty item.
        items_.emplace_back(start, comma - start);
        start = comma + 1;
    }
}

CoreLibrary::CBstr COrderByList::GetItem(int i) const {
    const auto& [start, length] = items_[static_cast<size_t>(i)];
    return text_.Mid(start, length);
}

}  // namespace Brenmoor::Strata
