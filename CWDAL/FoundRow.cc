/*
 * Snapshots a row's field values and later compares another read with them. Take and IsShownBy
 * both get their values through Read, so fields are paired by index, and the caller positions the
 * table before either call.
 */
#include "CWDAL/FoundRow.h"

#include <cstring>

#include "Platform/Com/SafeArray.h"

namespace Brenmoor::Strata {

using CoreLibrary::CVariant;

namespace {

constexpr VARTYPE kBytes = VT_ARRAY | VT_UI1;

// Byte arrays (binary fields) by their bytes; CVariant compares no arrays.
bool SameBytes(const SAFEARRAY* a, const SAFEARRAY* b) {
    // Two null arrays match; a null and an empty array do not.
    if (a == nullptr || b == nullptr) return a == b;
    if (a->cDims != 1 || b->cDims != 1) return false;
    const ULONG count = a->rgsabound[0].cElements;
    // Equal zero counts match without memcmp, so pvData is not touched for empty arrays.
    return count == b->rgsabound[0].cElements &&
           (count == 0 || std::memcmp(a->pvData, b->pvData, count) == 0);
}

bool SameValue(const CVariant& a, const CVariant& b) {
    if (a.Type() != b.Type()) return false;
    if (a.Type() == kBytes)
        return SameBytes(static_cast<const VARIANT*>(a)->parray,
                         static_cast<const VARIANT*>(b)->parray);
    return a == b;
}

}  // namespace

void CFoundRow::Take(Conduit::CAbcTable& table, bool atEnd) {
    if (taken_) return;
    taken_ = true;
    found_ = !atEnd;
    if (found_) values_ = Read(table);
}

bool CFoundRow::IsShownBy(Conduit::CAbcTable& table) const {
    // Before any Take, found_ is still false, so a table at its end would count as shown.
    if (table.IsEOF()) return !found_;
    if (!found_) return false;
    const std::vector<CVariant> now = Read(table);
    if (now.size() != values_.size()) return false;
    for (size_t i = 0; i < now.size(); ++i)
        if (!SameValue(now[i], values_[i])) return false;
    return true;
}

std::vector<CVariant> CFoundRow::Read(Conduit::CAbcTable& table) {
    const LONG count = table.GetFieldCount();
    // A negative field count becomes zero, since the cast would otherwise ask for a huge vector.
    std::vector<CVariant> values(static_cast<size_t>(count > 0 ? count : 0));
    for (size_t i = 0; i < values.size(); ++i) table.GetFieldValue(static_cast<LONG>(i), values[i]);
    return values;
}

}  // namespace Brenmoor::Strata
