// CSortList: reads an ORDER BY / Sort text into sort keys for one table.
//
// Keys are separated by commas; each is a column name with an optional
// keyword (" DES"/" DESC", " ASC", "!=", "=", " LIKE ", " CONTAINS ") and,
// for the scoring keywords, a value that rows are scored against (lower case,
// unquoted once, empty for null). Commas and keywords are found outside
// quotes, so a quoted value is data whatever it holds. The keys stay until
// the next Clear. One thread at a time.
#pragma once

#include <vector>

#include "CWCache/SimpleString.h"
#include "CWCache/VirtualTable.h"
#include "Platform/Base/Types.h"
#include "Plinth/CBstr.h"

namespace Brenmoor::CWCache {

// Sort modes, shared with the engine's sort.
enum SortMode : LONG {
    kSortDescending = 0,
    kSortAscending = 1,
    kSortNotEqualFirst = 2,
    kSortEqualFirst = 3,
    kSortLike = 4,
    kSortContains = 5,
};

class CSortList {
public:
    CSortList() = default;
    virtual ~CSortList() = default;

    // `defaultMode` is the mode of a key without a keyword. False at the
    // first unknown column (keys before it stay), with the reason in the error text.
    bool Parse(CVirtualTable& table, const char* text, LONG defaultMode);
    void Clear();
    bool First();
    bool Next();
    bool Seek(int n);
    int Count() const { return static_cast<int>(m_keys.size()); }

    LONG GetColumnIndex() const { return Current().columnIndex; }
    LONG GetMode() const { return Current().mode; }
    CSimpleString GetValue() const { return Current().value; }
    const Brenmoor::CoreLibrary::CBstr& GetErrorText() const { return m_error; }

private:
    struct Key {
        LONG columnIndex;
        LONG mode;
        CSimpleString value;
    };
    bool ParseKey(CVirtualTable& table, CSimpleString key, LONG defaultMode);
    const Key& Current() const;

    std::vector<Key> m_keys;
    size_t m_position = 0;
    Brenmoor::CoreLibrary::CBstr m_error;
};

}  // namespace Brenmoor::CWCache
