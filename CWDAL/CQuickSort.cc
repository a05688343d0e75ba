/*
 * Orders element numbers by a caller's comparison, either completely or only as far as the first
 * few places. The partial form hands over to the full one when the count covers the whole range,
 * and otherwise imitates its stability by comparing original places.
 */
#include "CWDAL/CQuickSort.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace Brenmoor::Strata {

void CQuickSort::sort(LONG* array, LONG first, LONG last, Compare compare, void* context) {
    if (last <= first) return;
    std::stable_sort(array + first, array + last + 1,
                     [compare, context](LONG a, LONG b) { return compare(a, b, context) < 0; });
}

void CQuickSort::sortFirst(LONG* array, LONG first, LONG last, LONG count, Compare compare,
                           void* context) {
    const LONG length = last - first + 1;
    // An empty range also goes this way, and sort returns at once.
    if (count >= length) return sort(array, first, last, compare, context);
    if (count <= 0) return;
    // Places in the range, so that equal entries keep the order they had, as in sort.
    std::vector<LONG> places(static_cast<size_t>(length));
    std::iota(places.begin(), places.end(), first);
    std::partial_sort(places.begin(), places.begin() + count, places.end(),
                      [array, compare, context](LONG a, LONG b) {
                          const int order = compare(array[a], array[b], context);
                          // partial_sort is not stable, so a tie is decided by the original place.
                          return order != 0 ? order < 0 : a < b;
                      });
    std::vector<LONG> entries(static_cast<size_t>(length));
    std::vector<bool> chosen(static_cast<size_t>(length), false);
    for (LONG p = 0; p < count; ++p) {
        entries[static_cast<size_t>(p)] = array[places[static_cast<size_t>(p)]];
        chosen[static_cast<size_t>(places[static_cast<size_t>(p)] - first)] = true;
    }
    // The entries not chosen fill the rest, so none is lost or doubled: {4,1,3,2} in number order
    // with count 2 becomes {1,2,4,3}.
    LONG next = count;
    for (LONG p = 0; p < length; ++p)
        if (!chosen[static_cast<size_t>(p)])
            entries[static_cast<size_t>(next++)] = array[first + p];
    std::copy(entries.begin(), entries.end(), array + first);
}

}  // namespace Brenmoor::Strata
