// CQuickSort: puts entries first..last of an array of element numbers in the order of a
// comparison of two element numbers.
//
// Despite its name, the order is a stable merge sort: elements that compare equal keep
// the order they had (document order for a fresh array), and every input, sorted,
// reversed or all equal, takes O(n log n) comparisons with recursion only O(log n)
// deep. The comparison returns a negative number when its first element goes before
// the second, 0 when they are equal and a positive number otherwise, and must be a
// consistent order (equal is transitive).
//
// sortFirst gives only the first `count` entries of that order (a bounded window of it,
// such as a page of rows): entries first..first + count - 1 hold what sort would put
// there, ties included, and the other entries follow in no defined order. It takes
// O(n log count) comparisons.
//
// No state; safe from any thread as far as the array and context are not shared.
#pragma once

#include "Platform/Base/Types.h"

namespace Brenmoor::Strata {

class CQuickSort {
public:
    using Compare = int (*)(LONG a, LONG b, void* context);

    // Requires: 0 <= first; last < the array's length (last < first: nothing to do).
    static void sort(LONG* array, LONG first, LONG last, Compare compare, void* context);
    // Requires: as sort; count >= 0.
    static void sortFirst(LONG* array, LONG first, LONG last, LONG count, Compare compare,
                          void* context);
};

}  // namespace Brenmoor::Strata
