// CFoundRow: what a table write's key clause found when the write first read its table:
// every field's value of the first row found, or no row.
//
// The table write repeats a write that the table store refused because another writer
// committed the table after it was read; the repeat runs on a fresh read, which holds the
// other writer's rows. It may go ahead only while that read shows what the write first
// found: a row that the other writer changed, removed or added in between must not be
// written over, nor decide whether the write inserts or updates. Values are the same when
// they have the same type and content (texts and byte arrays by their bytes).
//
// Used by one write on one thread.
#pragma once

#include <vector>

#include "Conduit/CAbcTable.h"
#include "Plinth/CVariant.h"

namespace Brenmoor::Strata {

class CFoundRow {
public:
    // Takes the row the table is on, or no row when `atEnd`; nothing once one was taken.
    void Take(Conduit::CAbcTable& table, bool atEnd);
    bool IsTaken() const { return taken_; }
    // Whether the table, positioned by the same key clause, shows what was taken.
    bool IsShownBy(Conduit::CAbcTable& table) const;

private:
    // The values of every field of the row the table is on.
    static std::vector<CoreLibrary::CVariant> Read(Conduit::CAbcTable& table);

    bool taken_ = false;
    bool found_ = false;
    std::vector<CoreLibrary::CVariant> values_;
};

}  // namespace Brenmoor::Strata
