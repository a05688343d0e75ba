// CPropertyBag: a table's named properties, typed values kept as text.
//
// Entries keep the order in which they were first set; names compare exactly.
// Persistent entries are written into the table file header as lines
// "name,value[,VT_name]" CR LF and read back from it. Values become text with
// the platform's invariant conversion. A name or value that the header line
// could not carry (CR, LF, a comma, an unclosed quote, an empty name, a line
// that would read back differently) is refused with an XError, so a property
// can never break or shift a table file's header. Not thread-safe.
#pragma once

#include <vector>

#include "CWCache/SimpleString.h"
#include "CWCache/VirtualFile.h"
#include "Platform/Com/OleAuto.h"

namespace Brenmoor::CWCache {

class CPropertyBag {
public:
    // VT_EMPTY or VT_NULL removes the entry. Throws an XError for a value that
    // cannot become text, or a name or value that a header line cannot carry.
    void Set(const char* name, const VARIANT* value, bool persistent);
    bool GetText(const char* name, CSimpleString& text) const;
    // The value converted back to its type; false (output cleared) when there
    // is no such entry or the conversion fails.
    bool Get(const char* name, VARIANT* value) const;
    void Clear();

    bool First();
    bool Next();
    const char* GetName() const;
    const char* GetValueText() const;
    VARTYPE GetType() const;
    bool IsPersistent() const;

    // Writes the persistent entries, one line per write. False when a write fails.
    bool Write(CVirtualFile& file) const;
    // Reads one header property line (columns: name, value, optional type
    // name) as a persistent entry. Throws an XError when the value does not
    // convert to the named type.
    void ReadLine(const CSimpleString& name, const CSimpleString& value, const char* typeName);

private:
    struct Entry {
        CSimpleString name;
        CSimpleString value;
        VARTYPE type = VT_BSTR;
        bool persistent = false;
    };
    Entry* Find(const char* name);
    const Entry* Find(const char* name) const;
    static void BuildLine(const Entry& entry, CSimpleString& line);
    static void CheckLine(const Entry& entry);

    std::vector<Entry> m_entries;
    size_t m_cursor = 0;
};

}  // namespace Brenmoor::CWCache
