// CCSVString: a comma-separated line split into its fields.
//
// Fields are the pieces between commas, unchanged (no trimming, no quotes); empty
// pieces are dropped, so "a,,b," has the fields a and b. A line whose first character
// is ',' is kept whole as one field. The object owns its fields; not for concurrent use.
#pragma once

#include <vector>

#include "Plinth/CBstr.h"
#include "Plinth/Export.h"

namespace Brenmoor::CoreLibrary {

class PLINTH_API CCSVString {
public:
    explicit CCSVString(const WCHAR* line);
    virtual ~CCSVString();

    // Replaces the fields by those of line (null or empty: none).
    void Set(const WCHAR* line);
    int GetFieldCount() const { return static_cast<int>(fields_.size()); }
    // The text of field i; null outside the fields.
    const WCHAR* GetFieldValue(int i) const;
    // The first field that contains text (case-sensitive); -1 when none or text is null.
    int FindFieldValue(const WCHAR* text) const;
    // Not supported: always XError 777.
    void SetFieldValue(LONG i, const CBstr& value);

private:
    void AddField(const CBstr& field);

    std::vector<CBstr> fields_;
};

}  // namespace Brenmoor::CoreLibrary
