/*
 * Cuts a line at its commas into a vector of strings in one pass, then answers lookups by index or
 * by substring. The constructor goes through Set, which clears first, so a reused object ends up
 * like a new one.
 */
#include "Plinth/CCSVString.h"

#include "Plinth/cwtry"

namespace Brenmoor::CoreLibrary {

CCSVString::CCSVString(const WCHAR* line) { Set(line); }

CCSVString::~CCSVString() = default;

void CCSVString::Set(const WCHAR* line) {
    fields_.clear();
    if (line == nullptr || *line == 0) return;
    if (*line == u',') {
        AddField(line);
        return;
    }
    const WCHAR* start = line;
    // The terminating zero counts as a last comma, so the final piece needs no code after the
    // loop. In "a,,b," p stops at 1, 2, 4 and 5; at 2 and 5 it equals start, so those empty pieces
    // are skipped.
    for (const WCHAR* p = line;; ++p) {
        if (*p != u',' && *p != 0) continue;
        if (p != start) AddField(CBstr(start, static_cast<unsigned int>(p - start)));
        if (*p == 0) break;
        start = p + 1;
    }
}

const WCHAR* CCSVString::GetFieldValue(int i) const {
    return i < 0 || i >= GetFieldCount() ? nullptr : fields_[i].c_str();
}

int CCSVString::FindFieldValue(const WCHAR* text) const {
    CActivity activity("CCSVString::FindFieldValue", nullptr);
    CActivity start("start", &activity);
    try {
        if (text == nullptr) return -1;
        for (int i = 0; i < GetFieldCount(); ++i)
            if (fields_[i].Find(text) >= 0) return i;
        return -1;
    }
    CW_CATCH_INNER(start)
}

void CCSVString::SetFieldValue(LONG, const CBstr&) {
    CActivity activity("CCSVString::SetFieldValue", nullptr);
    CActivity start("start", &activity);
    try {
        throw XError(777, u"CCSVString::SetFieldValue error not supported", "CSVString", __LINE__);
    }
    CW_CATCH_INNER(start)
}

void CCSVString::AddField(const CBstr& field) { fields_.push_back(field); }

}  // namespace Brenmoor::CoreLibrary
