// CCounterField: a 32-bit counter column (code 14) that the table numbers itself.
//
// An inserted row keeps a caller's number of 1 or more that no earlier row
// holds; otherwise it receives one more than the largest number the column has
// ever given or held. That high-water mark survives deletions and is kept in
// the table file, so a number is never given twice, not even after the row
// that had it was deleted. With the identity flag on (the default) a rewrite
// may not change a row's number. Not thread-safe.
#pragma once

#include "CWCache/NumericFields.h"

namespace Brenmoor::CWCache {

class CCounterField : public CLongField {
public:
    CCounterField() { m_typeCode = 14; }

    CVirtualField* CreateInstance() const override { return new CCounterField(); }
    bool IsIdentity() const override { return m_identity; }
    bool SetIdentity(bool value) override { return m_identity = value; }
    // Throws "Counter Field Update Value Mismatch" when a rewrite would change
    // an identity value.
    bool Update(bool insert, LONG index, LONG count) override;

    // The largest number given or held so far (0 when none).
    LONG GetHighWater() const { return m_highWater; }
    void SetHighWater(LONG value) { m_highWater = value > m_highWater ? value : m_highWater; }

private:
    bool IsUnique(LONG n) const;
    LONG NextValue(LONG n) const;

    bool m_identity = true;
    LONG m_highWater = 0;
};

}  // namespace Brenmoor::CWCache
