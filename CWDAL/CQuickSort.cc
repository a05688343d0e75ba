#include "CWDAL/CQuickSort.h"

#include <algorithm>

namespace Brenmoor::Strata {

void CQuickSort::sort(LONG* array, LONG first, LONG last, Compare compare, void* context) {
    if (last <= first) return;
    std::stable_sort(array + first, array + last + 1,
                     [compare, context](LONG a, LONG b) { return compare(a, b, context) < 0; });
}

}  // namespace Brenmoor::Strata
