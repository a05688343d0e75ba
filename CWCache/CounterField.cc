/*
 * Stores and numbers the rows of a counter column. Update is the entry point: an insert sizes the
 * data once, then settles and stores each row in index order, so IsUnique and NextValue look only
 * at rows already written. Each stored number also raises the high-water mark, from which
 * NextValue starts its search.
 */
#include "CWCache/CounterField.h"

#include "CWCache/Failure.h"
#include "Plinth/cwtry"

namespace Brenmoor::CWCache {

bool CCounterField::IsUnique(LONG n) const {
    if (m_value < 1) return false;
    for (LONG i = 0; i < n; ++i)
        if (Row(i) == m_value) return false;
    return true;
}

LONG CCounterField::NextValue(LONG n) const {
    LONG largest = m_highWater > 0 ? m_highWater : 0;
    for (LONG i = 0; i < n; ++i)
        if (Row(i) > largest) largest = Row(i);
    if (largest == 0x7FFFFFFF) CWC_THROW("Counter Field exhausted");
    return largest + 1;
}

bool CCounterField::Update(bool insert, LONG index, LONG count) {
    try {
        m_inUse = true;
        if (!insert) {
            CheckIndex(index);
            if (m_identity) {
                if (Row(index) != m_value) CWC_THROW("Counter Field Update Value Mismatch");
            } else {
                StoreValue(index, 1);
                SetHighWater(m_value);
            }
            UpdateCompanion(false, index, count);
            return true;
        }
        if (index < 0 || count < index) return Fail("Invalid insert");
        m_data.SetSize(static_cast<int>(sizeof(LONG) * count));
        for (LONG k = index; k < count; ++k) {
            // With 1 and 5 stored and m_value 5, row 2 gets 6; row 3 then finds 6 taken and gets
            // 7.
            if (m_identity && !IsUnique(k)) m_value = NextValue(k);
            StoreValue(k, 1);
            SetHighWater(m_value);
        }
        m_count += count - index;
        UpdateCompanion(true, index, count);
        return true;
    }
    CW_CATCH_INNER_STEP("CCounterField::Update", nullptr)
}

}  // namespace Brenmoor::CWCache
