// CParamTable: a plug-in table base that keeps the parameters appended before Command
// and implements the four parameter operations of CAbcTable.
//
// Entries keep their own copies of the name and value, in the order of appending.
// Thread-safety: one table is used by one thread at a time.
#pragma once

#include <list>

#include "Conduit/CAbcTable.h"
#include "Conduit/Export.h"
#include "Plinth/CActivity.h"

namespace Brenmoor::Conduit {

struct CParamTableEntry {
    CBstr name;
    VARIANT value;  // owned; cleared when the entry goes
    CAbcTable::ParameterDirection direction;
    bool isNull;
};

class CONDUIT_API CParamTable : public CAbcTable {
public:
    CParamTable();
    ~CParamTable() noexcept(false) override;

    LONG GetParameterCount() const override;
    void DeleteParameters() override;
    // Stores copies of name and value; isNull is forced true for VT_EMPTY and VT_NULL.
    void AppendParameter(const WCHAR* name, VARIANT* value, ParameterDirection direction, bool isNull) override;
    // The name of the parameter at index and its other parts through the non-null
    // pointers (value must be initialised); any other index gives an empty name and
    // touches no output.
    CBstr GetParameter(LONG index, VARIANT* value, ParameterDirection* direction, bool* isNull) const override;

protected:
    // How Command puts the parameters into its text.
    enum class Substitution {
        // A statement: each value as a quoted literal (every apostrophe doubled), so a
        // value is always data; markers are looked for outside quoted text only.
        QuotedValues,
        // A name or path: each value's text as it stands; every "?" is a marker.
        PlainValues,
    };
    // The text with each "?" marker, in order, replaced by the next parameter's value
    // (converted to text; "null" for a null one), the search going on after the
    // inserted text. XError 0x2300 "Output Parameters Not Supported [@<name>]" or "Could
    // not map parameter [@<name>] to statment, missing '?'". Names its steps on `main`
    // within the nested step "Add Parameters".
    CBstr SubstituteParameters(const WCHAR* text, Substitution form,
                               CoreLibrary::CActivity& main) const;

private:
    std::list<CParamTableEntry>* parameters_;
};

}  // namespace Brenmoor::Conduit
