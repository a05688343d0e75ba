/*
 * Keeps named values as text beside the variant type each one came from, and turns them into
 * header lines and back. Set and ReadLine build a complete Entry, put it through CheckLine if it
 * is persistent, and only then touch the list, so a refused entry leaves the stored ones as they
 * were. Write sends out the very line CheckLine tried, because both get it from BuildLine. The
 * cursor behind First, Next and the getters is an index into the same vector, which is why a
 * removal sends it back to the start.
 */
#include "CWCache/PropertyBag.h"

#include <cstring>
#include <string>

#include "CWCache/CodePage.h"
#include "CWCache/CsvList.h"
#include "CWCache/Failure.h"
#include "CWCache/ScopedVariant.h"
#include "CWCache/VarTypeNames.h"

namespace Brenmoor::CWCache {

namespace {

// `out` is overwritten without being cleared, so it must not own anything yet; the new BSTR then
// belongs to it.
void MakeBstrVariant(const CSimpleString& text, VARIANT& out) {
    const std::u16string wide = ToWide(text.c_str(), text.GetLength());
    out.vt = VT_BSTR;
    out.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

}  // namespace

// The result points into m_entries and goes stale once an entry is added or erased.
CPropertyBag::Entry* CPropertyBag::Find(const char* name) {
    for (Entry& entry : m_entries)
        if (entry.name.Compare(name) == 0) return &entry;
    return nullptr;
}

const CPropertyBag::Entry* CPropertyBag::Find(const char* name) const {
    for (const Entry& entry : m_entries)
        if (entry.name.Compare(name) == 0) return &entry;
    return nullptr;
}

// Empties `line` first, so that Write can reuse one buffer for all entries. A text entry such as
// Name = Shop gets no type column, since ReadLine takes a missing type as VT_BSTR.
void CPropertyBag::BuildLine(const Entry& entry, CSimpleString& line) {
    line.Empty();
    line.Append(entry.name.c_str());
    line.Append(',');
    line.Append(entry.value.c_str());
    // An empty text value gets its type column too: "name," would read back
    // as a one-column line whose value is the name.
    if (entry.type != VT_BSTR || entry.value.IsEmpty()) {
        line.Append(',');
        line.Append(VarTypeName(entry.type));
    }
    line.Append("\r\n");
}

// Proves the line by parsing it with the CSV reader and comparing the columns, rather than by
// searching for forbidden characters.
void CPropertyBag::CheckLine(const Entry& entry) {
    CSimpleString line;
    BuildLine(entry, line);
    CCsvList reader(line.c_str(), line.GetLength());
    CSimpleString name, value;
    // The first line break must be the closing CR LF: "Rev,7,VT_I4" plus CR LF is 13 long, so it
    // must be found at 11. A value a,b under the name P fails further on, because column 1 reads
    // back as just a.
    bool same = !entry.name.IsEmpty() && line.FindLineBreak(0) == line.GetLength() - 2 && reader.GetCount() >= 2 &&
                reader.GetField(0, name) && reader.GetField(1, value) && name.Compare(entry.name.c_str()) == 0 &&
                std::strcmp(Text(value),
                            Text(entry.value)) == 0;
    if (same && reader.GetCount() == 3) {
        CSimpleString type;
        reader.GetField(2, type);
        // A type that VarTypeName has no name for is exempt from this comparison.
        same = VarTypeFromName(type.c_str()) == entry.type || VarTypeName(entry.type) == nullptr;
    } else if (same) {
        // Four or more columns are refused even when name and value match.
        same = reader.GetCount() == 2;
    }
    if (!same) {
        const std::string text = std::string("Table property '") + (entry.name.c_str() ? entry.name.c_str() : "") +
                                 "' cannot be stored: its name or value holds a line break, a comma or an unclosed quote";
        CWC_THROW(text.c_str());
    }
}

void CPropertyBag::Set(const char* name, const VARIANT* value, bool persistent) {
    Entry* found = Find(name);
    const VARTYPE type = value == nullptr ? static_cast<VARTYPE>(VT_EMPTY) : static_cast<VARTYPE>(value->vt);
    if (type == VT_EMPTY || type == VT_NULL) {
        if (found != nullptr) m_entries.erase(m_entries.begin() + (found - m_entries.data()));
        // Runs even when the name was not found, so a walk in progress restarts on every Set of
        // VT_EMPTY or VT_NULL.
        m_cursor = 0;
        return;
    }
    ScopedVariant text;
    if (FAILED(VariantChangeType(&text.v, value, 0, VT_BSTR))) {
        const std::string message = std::string("Table property '") + (name ? name : "") + "' cannot be converted to text";
        CWC_THROW(message.c_str());
    }
    Entry entry;
    entry.name = name;
    entry.value.Assign(text.v.bstrVal, static_cast<int>(SysStringLen(text.v.bstrVal)));
    // The caller's type is kept, not VT_BSTR: a VT_I4 of 7 is stored as "7" with VT_I4, which lets
    // Get convert it back.
    entry.type = type;
    entry.persistent = persistent;
    if (persistent) CheckLine(entry);
    if (found != nullptr)
        *found = entry;
    else
        m_entries.push_back(entry);
}

bool CPropertyBag::GetText(const char* name, CSimpleString& text) const {
    const Entry* entry = Find(name);
    if (entry == nullptr) return false;
    text = entry->value;
    return true;
}

bool CPropertyBag::Get(const char* name, VARIANT* value) const {
    // Cleared before anything else, so the caller must pass an initialized variant.
    VariantClear(value);
    const Entry* entry = Find(name);
    if (entry == nullptr) return false;
    ScopedVariant text;
    MakeBstrVariant(entry->value, text.v);
    return SUCCEEDED(VariantChangeType(value, &text.v, 0, entry->type));
}

void CPropertyBag::Clear() {
    m_entries.clear();
    m_cursor = 0;
}

bool CPropertyBag::First() {
    m_cursor = 0;
    return !m_entries.empty();
}

// Stops one past the last entry, where the getters answer null, VT_EMPTY or false. With two
// entries the cursor goes 0, 1 (true), 2 (false) and then stays at 2.
bool CPropertyBag::Next() {
    if (m_cursor < m_entries.size()) ++m_cursor;
    return m_cursor < m_entries.size();
}

const char* CPropertyBag::GetName() const {
    return m_cursor < m_entries.size() ? m_entries[m_cursor].name.c_str() : nullptr;
}
const char* CPropertyBag::GetValueText() const {
    return m_cursor < m_entries.size() ? m_entries[m_cursor].value.c_str() : nullptr;
}
VARTYPE CPropertyBag::GetType() const { return m_cursor < m_entries.size() ? m_entries[m_cursor].type : static_cast<VARTYPE>(VT_EMPTY); }
bool CPropertyBag::IsPersistent() const { return m_cursor < m_entries.size() && m_entries[m_cursor].persistent; }

bool CPropertyBag::Write(CVirtualFile& file) const {
    CSimpleString line(256);
    for (const Entry& entry : m_entries) {
        if (!entry.persistent) continue;
        BuildLine(entry, line);
        LONG written = 0;
        // A failure ends the loop, but the lines already written stay in the file.
        if (!file.Write(line.c_str(), line.GetLength(), &written)) return false;
    }
    return true;
}

void CPropertyBag::ReadLine(const CSimpleString& name, const CSimpleString& value, const char* typeName) {
    ScopedVariant text, typed;
    MakeBstrVariant(value, text.v);
    const VARTYPE type = typeName == nullptr ? static_cast<VARTYPE>(VT_BSTR) : VarTypeFromName(typeName);
    // The converted value is thrown away; the conversion just shows that the text fits its type
    // before it is stored.
    if (FAILED(VariantChangeType(&typed.v, &text.v, 0, type))) {
        const std::string message = std::string("Table property '") + (name.c_str() ? name.c_str() : "") +
                                    "' does not convert to " + (typeName ? typeName : "VT_BSTR");
        CWC_THROW(message.c_str());
    }
    // Stored as read: a line that came from a file is taken as it stands, when it
    // is written back as it reads (a lone column with an open quote would not be,
    // and the committed file would no longer open).
    Entry entry;
    entry.name = name;
    entry.value = value;
    entry.type = type;
    entry.persistent = true;
    CheckLine(entry);
    // A repeated name replaces the earlier entry and keeps its place in the order.
    if (Entry* found = Find(name.c_str()))
        *found = entry;
    else
        m_entries.push_back(entry);
}

}  // namespace Brenmoor::CWCache
