/*
 * Turns key entries into the values a table write stores as fields or table properties, and
 * reports updates that name no row.
 */
#include "CWDAL/TableWriteSupport.h"

#include "Plinth/CCWEventLogBridge.h"
#include "Plinth/XError.h"

namespace Brenmoor::Strata {

namespace {

// The null flag decides: whatever value a null entry still holds is ignored.
CVariant Written(const CKeyEntry& entry) { return entry.isNull ? CVariant() : entry.value; }

}  // namespace

void Warn(const CBstr& text) { CoreLibrary::CCWEventLogBridge::_Warning(text.c_str(), nullptr, 0); }

void SetField(Conduit::CAbcTable& table, LONG index, const CKeyEntry& entry) {
    CVariant value = Written(entry);
    table.SetFieldValue(index, value);
}

void SetTableProperty(Conduit::CAbcTable& table, const MetaLibrary::CMetaProperty& property,
                      const CKeyEntry& entry) {
    CVariant value = Written(entry);
    table.SetProperty(property.getName().c_str(), value);
}

// Returns normally after the warning, so the caller must be finished with the row by then; only
// the refusal leaves by exception.
void RefuseUnidentified(const CBstr& tableName, bool propertiesWritten) {
    if (!propertiesWritten) {
        throw CoreLibrary::XError(
            8975, Formatted(u"UPDATE [%s] Unable to identify record", tableName.c_str()));
    }
    // A revision trailer: its revision is stored, no row is touched.
    Warn(Formatted(u"UPDATE [%s] Unable to identify record, only table properties written",
                   tableName.c_str()));
}

}  // namespace Brenmoor::Strata
