// Tests only: what the test plug-in library (data source "dcserver") shares with the tests
// that load it through the data source manager.
//
// The library keeps one RecordingStore per process: the tables it serves (by name, exact),
// the capability mask its plug-in answers, and the log of every call made on its tables,
// one line per call, arguments in brackets ("Open(shop,tblCustomer)",
// "SetFieldValue(1,Ann)", "IsEOF()"). Tables live in memory only; a name the store does
// not hold does not open. Filter takes the conditions of the data source manager's filter
// language, starts from the first row, and later moves see matching rows only. A counter
// column left null numbers itself on Update of a new row. Command gives each output
// parameter the value the store holds under its name. The first change of an opened table
// can be refused as the table store refuses a table that another writer committed after it
// was read: error 0x2300 with the table store's text, the table closed.
//
// A test reaches the store through the library's export RecordingPluginStore (the test
// loads the same library, which answers the same store) and resets it before use. One
// thread at a time.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Platform/Com/OleAuto.h"
#include "Plinth/CVariant.h"

namespace Brenmoor::Strata::Testing {

using CoreLibrary::CVariant;

struct RecordingColumn {
    std::u16string name;
    VARTYPE type;
    bool counter = false;
};

struct RecordingTableData {
    std::vector<RecordingColumn> columns;
    std::vector<std::vector<CVariant>> rows;
    std::map<std::u16string, CVariant> properties;
    LONG nextCounter = 1;
};

struct RecordingStore {
    LONG capabilities = 0xBF;  // the table store's
    std::map<std::u16string, RecordingTableData> tables;
    std::vector<std::u16string> log;
    // What Execute reports as rows affected.
    LONG rowsAffected = 1;
    // The values Command gives output parameters, by parameter name.
    std::map<std::u16string, CVariant> outputs;
    // Each Filter takes the front entry when there is one: true makes it find no row (a
    // plug-in whose filters disagree with its data).
    std::deque<bool> filterMisses;
    // The first change of each of the next `refusals` opened tables is refused: the
    // other writer's commit (when given) changes the store, the table closes, and the
    // change fails.
    int refusals = 0;
    std::function<void(RecordingStore&)> otherWriter;

    void Reset() { *this = RecordingStore(); }
};

using RecordingStoreFunction = RecordingStore* (*)();

// How the log shows a value: "<empty>", "<null>", or its text.
inline std::u16string LoggedValue(const VARIANT* value) {
    if (value == nullptr || value->vt == VT_EMPTY) return u"<empty>";
    if (value->vt == VT_NULL) return u"<null>";
    VARIANT text;
    VariantInit(&text);
    if (FAILED(VariantChangeType(&text, value, 0, VT_BSTR))) return u"<?>";
    std::u16string result = text.bstrVal != nullptr ? text.bstrVal : u"";
    VariantClear(&text);
    return result;
}

}  // namespace Brenmoor::Strata::Testing
