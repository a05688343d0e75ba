// Inside the table write only: the steps its table and statement forms share.
#pragma once

#include "CWDAL/Formatted.h"
#include "CWDAL/KeyMap.h"
#include "Conduit/CAbcTable.h"
#include "MetaLibrary/MetaProperty.h"

namespace Brenmoor::Strata {

// Logs a warning event; never fails.
void Warn(const CBstr& text);
// Writes the entry's value into the field (an empty value for a null entry).
void SetField(Conduit::CAbcTable& table, LONG index, const CKeyEntry& entry);
// Stores the entry's value as the table property named after the property (an empty
// value for a null entry).
void SetTableProperty(Conduit::CAbcTable& table, const MetaLibrary::CMetaProperty& property,
                      const CKeyEntry& entry);
// An update whose values do not name its row: it ends with a warning when it stored table
// properties, else it is refused with 8975.
void RefuseUnidentified(const CBstr& tableName, bool propertiesWritten);

}  // namespace Brenmoor::Strata
