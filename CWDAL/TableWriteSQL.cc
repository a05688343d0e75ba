// The table write's statement forms, for a plug-in that takes UPDATE and DELETE
// statements: refused before they run unless every primary key with a column has a value,
// and an update sets only the values it was given.
#include <memory>

#include "CWDAL/CSQLStatement.h"
#include "CWDAL/CTableWrite.h"
#include "CWDAL/TableWriteSupport.h"
#include "CWDAL/ValueText.h"
#include "Plinth/cwtry"

namespace Brenmoor::Strata {

using CoreLibrary::CActivity;
using CoreLibrary::XError;
using MetaLibrary::CMetaProperty;

namespace {

// Looks a property up under KeyName(name), so entries must be stored under that same form. The
// pointer refers into the map and holds only while that entry stays there; null means no value was
// given, which differs from an entry whose isNull is set.
const CKeyEntry* FirstEntry(const CKeyMap& values, const CBstr& name) {
    auto found = values.find(KeyName(name));
    return found != values.end() ? &found->second : nullptr;
}

// Writes one property that has no column through the table itself, since no SQL clause can name
// it. Each call does its own open and close, so the table is closed again before Run uses it to
// execute a statement.
void SetPropertyOnce(Conduit::CTablePtr& table, const CBstr& connection, const CBstr& tableName,
                     const CMetaProperty& property, const CKeyEntry& entry, CActivity& main) {
    main.SetAction("Open Table");
    table->Open(connection.c_str(), tableName.c_str());
    main.SetAction("Set Property");
    SetTableProperty(*table, property, entry);
    main.SetAction("Close Table");
    table->Close();
}

void Run(Conduit::CTablePtr& table, const CBstr& connection, CSQLStatement& statement,
         CActivity& main) {
    main.SetAction("Open Connection");
    LONG rows = 0;
    // Held in a local so that the pointer from c_str() stays valid for both Execute and the error
    // texts.
    const CBstr text = statement.GetText();
    table->Execute(connection.c_str(), text.c_str(), &rows);
    // Exactly one row must be affected: counts of 0 and 2 both throw 8975, and only 1 returns
    // normally.
    if (rows == 0)
        throw XError(8975, Formatted(u"SQL Statement [%s] Affected No Records", text.c_str()));
    if (rows > 1)
        throw XError(8975,
                     Formatted(u"SQL Statement [%s] Affected Multiple Records", text.c_str()));
}

}  // namespace

// Walks the object's properties and picks up the value given for each, so a name in values that
// matches no property is passed over without an error.
void CTableWrite::TableUpdateSQL(Conduit::CTablePtr& table, const CBstr& connection,
                                 const CBstr& tableName, const CMetaObject& object, CKeyMap& values,
                                 CValueMap& keys) {
    CActivity activity("CTableWrite::TableUpdateSQL");
    CActivity main("main", &activity);
    try {
        CSQLStatement statement;
        main.SetAction("Attach Table");
        statement.AddTable(std::make_unique<CSQLText>(tableName));
        bool propertiesWritten = false;
        main.PushActivity("Attach Properties");
        for (int i = 0; i < object.getPropertyCount(); ++i) {
            main.SetAction("Get Property Information");
            const CMetaProperty& property = *object.getProperty(i);
            main.SetAction("Get Value");
            const CKeyEntry* entry = FirstEntry(values, property.getName());
            if (entry == nullptr) continue;  // only the values given are written
            const CVariant value = entry->isNull ? CVariant() : entry->value;
            main.SetAction("Get Alias Name");
            const CBstr alias = property.getAlias();
            // Tested before isPKey, so a key without a column also goes this way and never puts an
            // empty column name into the statement.
            if (alias.Length() == 0) {
                SetPropertyOnce(table, connection, tableName, property, *entry, main);
                propertiesWritten = true;
                continue;
            }
            // A key value selects the row and is never assigned. Given Id = 7 and Name = x with Id
            // as the key, Id becomes the condition and Name the assignment.
            if (property.isPKey()) {
                main.SetAction("Attach Condition");
                statement.AddWhere(std::make_unique<CSQLCompare>(tableName, alias, CBstr(), value));
            } else {
                main.SetAction("Attach Set");
                statement.AddSet(std::make_unique<CSQLEquals>(tableName, alias, value));
            }
            main.SetAction("Write Property Value");
            // Recorded before the statement runs, so keys can already hold entries when a later
            // step throws.
            keys.emplace(property.getName(), ValueText(value));
        }
        main.PopActivity();
        // RefuseUnidentified is told whether column-less properties were already stored by the
        // loop. If it comes back without throwing, the return still keeps the UPDATE from running.
        if (!IdentifiesRow(object, values)) {
            RefuseUnidentified(tableName, propertiesWritten);
            return;
        }
        // With only key values there is nothing to set. That is accepted if a column-less property
        // was written; otherwise, as with Id = 7 alone, it throws.
        if (!statement.HasAssignments()) {
            if (!propertiesWritten) throw XError(8975, u"Invalid update: no values");
            return;
        }
        main.SetAction("Build SQL Statement");
        statement.BuildUpdate();
        Run(table, connection, statement, main);
    }
    CW_CATCH_INNER(main)
}

void CTableWrite::TableDeleteSQL(Conduit::CTablePtr& table, const CBstr& connection,
                                 const CBstr& tableName, const CMetaObject& object, CKeyMap& values,
                                 CValueMap& keys) {
    CActivity activity("CTableWrite::TableDeleteSQL");
    CActivity main("main", &activity);
    try {
        // Checked ahead of the loop, so an unidentified row is refused before any property is
        // written or condition added.
        if (!IdentifiesRow(object, values)) {
            throw XError(
                8975, Formatted(u"DELETE FROM [%s] Unable to identify record", tableName.c_str()));
        }
        CSQLStatement statement;
        main.SetAction("Attach Table");
        statement.AddTable(std::make_unique<CSQLText>(tableName));
        main.PushActivity("Attach Conditions");
        // Walks the given values rather than the object's properties, so here an unknown name
        // throws instead of being ignored.
        for (const auto& [name, entry] : values) {
            main.SetAction("Get Property");
            const CMetaProperty* property = object.getProperty(entry.attribute.c_str());
            if (property == nullptr) {
                throw XError(
                    8975, Formatted(u"Error Property[%s] Does Not Exist", entry.attribute.c_str()));
            }
            main.SetAction("Get Alias");
            const CBstr alias = property->getAlias();
            main.SetAction("Get Value");
            const CVariant value = entry.isNull ? CVariant() : entry.value;
            if (alias.Length() == 0) {
                SetPropertyOnce(table, connection, tableName, *property, entry, main);
                continue;
            }
            main.SetAction("Get Property Information");
            // Only keys narrow the DELETE. Another value with a column, such as Name = x beside Id
            // = 7, adds no condition but is still recorded in keys below.
            if (property->isPKey()) {
                main.SetAction("Attach Condition");
                statement.AddWhere(std::make_unique<CSQLCompare>(tableName, alias, CBstr(), value));
            }
            main.SetAction("Write Property");
            keys.emplace(property->getName(), ValueText(value));
        }
        main.PopActivity();
        main.SetAction("Build SQL Statement");
        statement.BuildDelete();
        Run(table, connection, statement, main);
    }
    CW_CATCH_INNER(main)
}

}  // namespace Brenmoor::Strata
