// COrderByList: an order-by text split into its items: separated by ',' outside text
// quoted with ' or ". An empty text has no items; two commas in a row make an empty item
// between them; a ',' at the end adds nothing.
//
// Owns a copy of the text. A value type; not for concurrent change.
#pragma once

#include <utility>
#include <vector>

#include "Plinth/CBstr.h"

namespace Brenmoor::Strata {

class COrderByList {
public:
    explicit COrderByList(const WCHAR* text);

    int size() const { return static_cast<int>(items_.size()); }
    // Item i as written. Requires: 0 <= i < size().
    CoreLibrary::CBstr GetItem(int i) const;

private:
    CoreLibrary::CBstr text_;
    std::vector<std::pair<int, int>> items_;  // start and length in text_
};

}  // namespace Brenmoor::Strata
