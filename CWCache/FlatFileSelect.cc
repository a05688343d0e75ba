// CFlatFile: select lists, and the extraction that turns a filtered open into
// a small read-only table of the selected rows and chosen columns.
//
// A select item is [qualifier.]name [AS alias]. An item that names no column
// becomes a computed text column: COUNT(*), a literal, null, or the value of
// the table property the literal names. Items are split at commas outside
// quotes and parentheses, and " AS " and "." are found outside quotes, so a
// literal is data whatever it holds.
#include <string>
#include <vector>

#include "CWCache/FlatFile.h"
#include "Plinth/cwtry"

namespace Brenmoor::CWCache {
namespace {

using Brenmoor::CoreLibrary::CActivity;

constexpr const char* kCountAll = "COUNT(*)";

using SelectItem = CFlatFile::SelectItem;

SelectItem ReadSelectItem(CSimpleString text, const char* tableName) {
    SelectItem item;
    item.qualifier = tableName;
    text.Trim();
    // " AS " in any case; lower-casing moves no quote.
    CSimpleString lower = text;
    lower.MakeLower();
    const int as = lower.FindOutsideQuotes(" as ");
    if (as > 0) {
        item.alias = text.Mid(as + 4);
        item.alias.Trim();
        text = text.Left(as);
        text.Trim();
    }
    item.whole = text;
    item.name = text;
    const int dot = text.FindOutsideQuotes(".");
    if (dot >= 0) {
        item.qualifier = text.Left(dot);
        item.name = text.Mid(dot + 1);
    }
    return item;
}

}  // namespace

bool CFlatFile::TranslateFieldNames(const char* selectList) {
    CActivity activity("CFlatFile::TranslateFieldNames");
    CActivity main("main", &activity);
    try {
        const CSimpleString list(selectList == nullptr ? "" : selectList);
        std::vector<CSimpleString> items;
        SplitList(list, 0, list.GetLength(), items);
        m_selectItems.clear();
        m_selectItems.reserve(items.size());
        for (const CSimpleString& text : items) {
            main.SetAction("Find AS keyword");
            const SelectItem& item =
                m_selectItems.emplace_back(ReadSelectItem(text, GetTableName()));
            main.SetAction("Get Field Number");
            const LONG index = GetFieldIndex(Text(item.name));
            if (index >= 0 && !item.alias.IsEmpty()) {
                main.SetAction("Set Field Name");
                SetFieldNames(index, Text(item.alias), Text(item.qualifier), Text(item.name));
            }
        }
        return true;
    }
    CW_CATCH_INNER(main)
}

bool CFlatFile::ExtractTable() {
    CActivity activity("CFlatFile::ExtractTable");
    CActivity main("main", &activity);
    try {
        m_seekList.reserve(static_cast<size_t>(m_selection.GetSpanCount()));
        std::vector<const CVirtualField*> extracted;
        std::vector<SelectItem> computed;
        LONG count = 0;
        m_steps.Start();
        const auto extract = [&](LONG index) {
            CVirtualField* field = GetField(index);
            for (const CVirtualField* done : extracted)
                if (done == field) return true;
            if (m_file == nullptr) {
                SetLastError("Internal Integrity Error");
                return false;
            }
            main.SetAction("Extract Field");
            count = field->ExtractField(m_selection, m_recordCount, *m_file, m_seekList);
            extracted.push_back(field);
            return true;
        };
        if (m_selectItems.empty()) {
            for (LONG index = 0; index < m_fieldCount; ++index) {
                // A companion comes with its column.
                if (IsCompanion(index)) continue;
                if (!extract(index)) return false;
                m_steps.Step();
            }
        } else {
            for (const SelectItem& item : m_selectItems) {
                main.SetAction("GetFieldName");
                LONG index;
                if (item.alias.IsEmpty()) {
                    index = GetFieldIndex(Text(item.name));
                    // Only COUNT(*) may stand without an alias; any other unknown item fails.
                    if (index < 0 && item.whole.Compare(kCountAll) != 0) return false;
                } else {
                    index = GetFieldIndex(Text(item.alias));
                }
                if (index < 0)
                    computed.push_back(item);
                else if (!extract(index))
                    return false;
                m_steps.Step();
            }
            KeepColumns(extracted);
        }
        m_recordCount = extracted.empty() ? 0 : count;
        // Computed columns alone make one row.
        if (extracted.empty() && !computed.empty()) m_recordCount = 1;
        for (const SelectItem& item : computed)
            if (!AddComputedColumn(item.whole, item.alias)) return false;
        m_updatable = false;
        m_dirty = false;
        return true;
    }
    CW_CATCH_INNER(main)
}

void CFlatFile::KeepColumns(const std::vector<const CVirtualField*>& kept) {
    // From the last column down, so that removing a column (and the companion
    // after it) moves none that is still to be looked at.
    for (LONG index = m_fieldCount - 1; index >= 0; --index) {
        if (IsCompanion(index)) continue;
        const CVirtualField* field = GetField(index);
        bool keep = false;
        for (const CVirtualField* k : kept) keep = keep || k == field;
        if (!keep) RemoveField(index);
    }
}

bool CFlatFile::AddComputedColumn(const CSimpleString& item, const CSimpleString& alias) {
    CSimpleString text = item;
    CSimpleString source = item;
    const bool isNull = text.c_str() != nullptr && text.CompareNoCase("null") == 0;
    if (!isNull) {
        text.StripQuotes();
        CSimpleString property;
        if (m_properties.GetText(Text(text), property)) text = property;
        if (text.c_str() == nullptr) text.SetEmpty();
    }
    if (!isNull && text.Compare(kCountAll) == 0) {
        text = std::to_string(m_selection.GetTotal()).c_str();
        source.SetEmpty();
    }
    const LONG index = BindField(GetTableName(), Text(source), Text(alias), 0, 0, true,
                                 isNull ? nullptr : text.c_str());
    return index >= 0;
}

}  // namespace Brenmoor::CWCache
