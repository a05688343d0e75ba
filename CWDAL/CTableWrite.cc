/*
 * Writes one row of an object into a plug-in table, or hands an update or delete to a single
 * statement where the plug-in takes statements. TableWrite refuses forbidden nulls once, then runs
 * attempts until one succeeds or a refusal may not be repeated. An attempt that works on the table
 * opens it, filters it by the key clause and then changes the row it stands on, so each step
 * relies on the table's current row from the step before. A Write bundles the caller's arguments
 * with the row first found, which outlives the single attempt. Insert and Update can hand over to
 * each other once.
 */
#include "CWDAL/CTableWrite.h"

#include <exception>
#include <string>

#include "CWCache/ChangedAfterRead.h"
#include "CWDAL/ObjectXml.h"
#include "CWDAL/TableWriteSupport.h"
#include "CWDAL/ValueText.h"
#include "Conduit/CAbcDatasourcePlugin.h"
#include "Platform/Base/Random.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/Time.h"
#include "Plinth/cwtry"

namespace Brenmoor::Strata {

using CoreLibrary::CActivity;
using CoreLibrary::XError;
using MetaLibrary::CMetaProperty;

namespace {

// A delete checks the row's key against the value written: texts ignoring the case of
// A-Z, everything else by type and value.
bool SameKey(const CVariant& row, const CVariant& value) {
    // The case rule needs text on both sides: "ab" and "AB" are the same key, while a text against
    // a number goes to the plain comparison below.
    if (row.Type() == VT_BSTR && value.Type() == VT_BSTR)
        return CBstr(*static_cast<const VARIANT*>(row))
                   .CompareNoCase(CBstr(*static_cast<const VARIANT*>(value)).c_str()) == 0;
    return row == value;
}

// Attempts of a write whose table another writer committed after it was read.
constexpr int kWriteAttempts = 8;

// The refusal is recognised by a phrase inside the root error's description, not by an error
// number. An error that replaced that root description would no longer be repeated.
bool IsChangedAfterRead(const CoreLibrary::XAbcBase& e) {
    const CBstr text = e.GetRootErrorDescription();
    return Platform::WideToNarrow(std::u16string_view(text.c_str(), text.Length()))
               .find(CWCache::kChangedAfterRead) != std::string::npos;
}

// A short pause of random length, longer with each attempt, so that writers
// refused together do not meet again.
void BackOff(int attempt) {
    // Attempt 1 pauses 1 to 10 ms and attempt 7 pauses 1 to 70 ms. Attempt 8 is the last and has
    // no pause after it, so the pauses of one write add up to at most about 280 ms.
    unsigned int random = 0;
    Platform::FillRandom(&random, sizeof random);
    Sleep(1 + random % (10u * static_cast<unsigned int>(attempt)));
}

}  // namespace

void CTableWrite::TableWrite(Conduit::CTablePtr& table, const CBstr& connection,
                             const CBstr& tableName, const CMetaObject& object, CKeyMap& values,
                             CValueMap& keys, LONG writeType, LONG capabilities) {
    CActivity activity("CTableWrite::TableWrite");
    CActivity main("main", &activity);
    try {
        // The refusal comes at the first change of the table, which then holds
        // nothing of this save and is closed: the write starts again from a
        // fresh read of it. Rows of the save's other tables wait, unwritten.
        // The repeat exists for commits to other rows; over a row that the
        // other writer changed, it would undo that writer's change unseen.
        if (writeType == commitInsert || writeType == commitUpdate) {
            // The check stands outside the loop because the values are the same for each attempt.
            // A delete skips it, since its values are compared and not stored in columns; an
            // unknown write type also passes here and is refused in WriteOnce.
            main.SetAction("Check Nulls");
            RefuseNulls(object, values);
        }
        const bool sqlWrites = (capabilities & Conduit::kCapabilityStatements) != 0;
        const bool repeats = (capabilities & Conduit::kCapabilityRefusesStaleChanges) != 0;
        // Declared outside the loop so that the row taken by the first attempt is still there when
        // a later one has to compare. Without repeats the pointer stays null, which turns
        // TakeFound into a no-op.
        CFoundRow found;
        CFoundRow* kept = repeats ? &found : nullptr;
        Write w{table, connection, tableName, object, values, keys, sqlWrites, kept};
        for (int attempt = 1;; ++attempt) {
            std::exception_ptr refusal;
            try {
                WriteOnce(w, writeType, main);
                return;
            } catch (const CoreLibrary::XAbcBase& e) {
                if (!repeats || attempt == kWriteAttempts || !IsChangedAfterRead(e)) throw;
                // Kept so that the pause and the fresh read run outside the handler, and the
                // caller can still get the original refusal instead of an error about the
                // comparison.
                refusal = std::current_exception();
            }
            main.SetAction("Wait to repeat");
            BackOff(attempt);
            if (!FoundAsBefore(w, main)) {
                main.SetAction("Close Table");
                // FoundAsBefore may have opened the table for its comparison, so it is closed
                // before the refusal goes out.
                table->Close();
                std::rethrow_exception(refusal);
            }
        }
    }
    CW_CATCH_INNER(main)
}

void CTableWrite::RefuseNulls(const CMetaObject& object, const CKeyMap& values) {
    for (const auto& [name, entry] : values) {
        // The property is looked up by the entry's attribute, not by the map's key. Entries the
        // object does not know are passed over, here and in the other loops over the values.
        const CMetaProperty* property = object.getProperty(entry.attribute.c_str());
        if (property == nullptr || !entry.isNull || property->isNullable()) continue;
        throw XError(8964, CBstr(u"NULL Value Passed for Non-Nullable Property: ") +
                               property->getName() + u" Object: " + object.getName());
    }
}

bool CTableWrite::FoundAsBefore(Write& w, CActivity& main) {
    // Nothing is taken yet when the refusal came before a key lookup, for example while Update
    // stored table properties, or when a statement did the write. The repeat then goes ahead
    // without a comparison.
    if (!w.found->IsTaken()) return true;
    // The repeat keeps the table this read opens, so nothing comes between the
    // comparison and its changes.
    main.SetAction("Open Table");
    // A table that does not open counts as changed, so the caller sees the first refusal. An
    // exception thrown by the open itself goes to the caller in its place.
    if (!w.table->Open(w.connection.c_str(), w.tableName.c_str())) return false;
    main.SetAction("Find Record");
    w.table->Filter(CreateFilter(w.object, w.values).c_str());
    main.SetAction("Compare Record");
    return w.found->IsShownBy(*w.table);
}

// Belongs between the filter and the first change: later the current row would hold this write's
// own values, and a repeat would compare against those.
void CTableWrite::TakeFound(Write& w, bool atEnd) {
    if (w.found != nullptr) w.found->Take(*w.table, atEnd);
}

void CTableWrite::WriteOnce(Write& w, LONG writeType, CActivity& main) {
    switch (writeType) {
        case commitInsert:
            main.SetAction("Insert");
            // True allows one change of form. The form that takes over is called with false, so a
            // row that appears and vanishes between the two lookups ends in 8975 and not in an
            // endless exchange.
            Insert(w, true);
            break;
        case commitUpdate:
            main.SetAction("Update");
            Update(w, true);
            break;
        case commitDelete:
            main.SetAction("Delete");
            Delete(w);
            break;
        default:
            throw XError(8979, u"Unknown write type");
    }
}

void CTableWrite::Insert(Write& w, bool mayUpdate) {
    CActivity activity("CTableWrite::TableInsert");
    CActivity main("main", &activity);
    try {
        main.SetAction("Open Connection");
        w.table->Open(w.connection.c_str(), w.tableName.c_str());
        // The result of Open is not used here; the table's own state decides.
        if (!w.table->IsOpen()) {
            throw XError(8970, Formatted(u"Open Failed Connection [%s] Table [%s]",
                                         w.connection.c_str(), w.tableName.c_str()));
        }
        main.SetAction("Create Clause");
        const CBstr clause = CreateFilter(w.object, w.values);
        // Without a key value there is nothing to look up, and the row is added without a search
        // for an existing one.
        if (clause.Length() > 0) {
            main.SetAction("Find Record");
            w.table->Filter(clause.c_str());
            const bool missing = w.table->IsEOF();
            TakeFound(w, missing);
            if (!missing) {
                const CBstr exists =
                    Formatted(u"INSERT INTO [%s] VALUES [%s] Record already exists",
                              w.tableName.c_str(), clause.c_str());
                if (!mayUpdate) throw XError(8975, exists);
                Warn(exists);
                // Update starts over with its own open and key lookup, or with a statement, so it
                // does not depend on the row found here.
                Update(w, false);
                return;
            }
        }
        main.SetAction("Add New Record");
        w.table->AddNew();
        main.PushActivity("Set Properties");
        SetNewRow(w, main);
        main.PopActivity();
        main.SetAction("Update Record");
        // This is the table's own Update, which completes the row begun by AddNew; the fields must
        // be set between the two calls.
        w.table->Update();
    }
    CW_CATCH_INNER(main)
}

void CTableWrite::Update(Write& w, bool mayInsert) {
    CActivity activity("CTableWrite::TableUpdate");
    CActivity main("main", &activity);
    try {
        // The statement path gets neither mayInsert nor the found row, and the table is not opened
        // here for it.
        if (w.sqlWrites) {
            TableUpdateSQL(w.table, w.connection, w.tableName, w.object, w.values, w.keys);
            return;
        }
        main.SetAction("Open Connection");
        w.table->Open(w.connection.c_str(), w.tableName.c_str());
        if (!w.table->IsOpen())
            throw XError(8970, Formatted(u"UPDATE '%s' Open Failed", w.tableName.c_str()));
        main.PushActivity("Set Properties");
        // Runs before the row is looked up, because table properties need no row. One property
        // without a column and no other value gives columns 0 and properties 1, and the update
        // ends below without a key.
        const ValueCounts counts = SetTableProperties(w, main);
        main.PopActivity();
        // Both counts are zero when the values are empty or name no property of the object.
        if (counts.columns == 0 && counts.properties == 0)
            throw XError(8975, u"Invalid update: no values");
        if (counts.columns == 0) return;

        main.SetAction("Create Clause");
        const CBstr clause = CreateFilter(w.object, w.values);
        // Must come before the filter. With the keys OrderID and LineNo and only OrderID 5 given,
        // the clause OrderID='5' would match each line of that order, and the loop below would
        // change them all.
        if (!IdentifiesRow(w.object, w.values)) {
            RefuseUnidentified(w.tableName, counts.properties > 0);
            // Reached when the case was only logged because table properties had been stored;
            // otherwise the call above has raised 8975.
            return;
        }
        main.SetAction("Find Record");
        w.table->Filter(clause.c_str());
        const bool atEnd = w.table->IsEOF();
        TakeFound(w, atEnd);
        if (atEnd) {
            const CBstr missing = Formatted(u"UPDATE [%s] WHERE [%s] Record not found",
                                            w.tableName.c_str(), clause.c_str());
            if (!mayInsert) throw XError(8975, missing);
            Warn(missing);
            // The insert gets the same values, so table properties already stored above are set a
            // second time.
            Insert(w, false);
            return;
        }
        main.PushActivity("Iterate records");
        // Each row the filter leaves is written, so rows that share the key all get the same
        // values. An error partway leaves the rows before it updated.
        while (!w.table->IsEOF()) {
            main.PushActivity("Set Fields");
            SetRowFields(w, main);
            main.PopActivity();
            main.SetAction("Update Record");
            w.table->Update();
            main.SetAction("Move Next");
            w.table->MoveNext();
        }
        main.PopActivity();
    }
    CW_CATCH_INNER(main)
}

void CTableWrite::SetNewRow(Write& w, CActivity& main) {
    for (const auto& [name, entry] : w.values) {
        main.SetAction("Get Property Information");
        const CMetaProperty* property = w.object.getProperty(entry.attribute.c_str());
        if (property == nullptr) continue;
        if (property->getAlias().Length() == 0) {
            main.SetAction("Set Property");
            SetTableProperty(*w.table, *property, entry);
        } else if (!entry.isNull) {  // a null field is left to the store (counters)
            main.SetAction("Get Field Number");
            const LONG index = w.table->GetFieldIndex(property->getAlias().c_str());
            if (index == -1) {
                throw XError(8975, Formatted(u"Insert Error Field [%s] Does Not Exist",
                                             property->getAlias().c_str()));
            }
            main.SetAction("Set Field Value");
            SetField(*w.table, index, entry);
        }
    }
}

// Column values are only counted here; SetRowFields writes them once the row is found.
CTableWrite::ValueCounts CTableWrite::SetTableProperties(Write& w, CActivity& main) {
    ValueCounts counts;
    for (const auto& [name, entry] : w.values) {
        const CMetaProperty* property = w.object.getProperty(entry.attribute.c_str());
        if (property == nullptr) continue;
        if (property->getAlias().Length() > 0) {
            ++counts.columns;
            continue;
        }
        ++counts.properties;
        main.SetAction("Set Property");
        SetTableProperty(*w.table, *property, entry);
    }
    return counts;
}

void CTableWrite::SetRowFields(Write& w, CActivity& main) {
    for (const auto& [name, entry] : w.values) {
        main.SetAction("Map Property To Alias");
        const CMetaProperty* property = w.object.getProperty(entry.attribute.c_str());
        if (property == nullptr) continue;
        main.SetAction("Get Property Information");
        const CBstr alias = property->getAlias();
        if (alias.Length() == 0) continue;
        main.SetAction("Get Field Number");
        const LONG index = w.table->GetFieldIndex(alias.c_str());
        if (index == -1)
            throw XError(8975, Formatted(u"Update Error Field [%s] Does Not Exist", alias.c_str()));
        // An identity value is compared and not written, because the store assigns it. The
        // comparison is the plain one, without the case rule of SameKey, and a mismatch stops
        // before this row's Update.
        if (property->isIdentity()) {
            main.SetAction("Get Identity Field Value");
            CVariant row;
            w.table->GetFieldValue(index, row);
            main.SetAction("Compare Identity Field value");
            if (!(row == entry.value)) {
                throw XError(8975, Formatted(u"Update Error PKey Property %s Value mismatch",
                                             property->getName().c_str()));
            }
            continue;
        }
        main.SetAction("Set Field Value");
        SetField(*w.table, index, entry);
    }
}

void CTableWrite::Delete(Write& w) {
    CActivity activity("CTableWrite::TableDelete");
    CActivity main("main", &activity);
    try {
        if (w.sqlWrites) {
            TableDeleteSQL(w.table, w.connection, w.tableName, w.object, w.values, w.keys);
            return;
        }
        main.SetAction("Create Clause");
        const CBstr clause = CreateFilter(w.object, w.values);
        // Checked before the table is opened, so a delete with an incomplete key leaves the table
        // untouched.
        if (!IdentifiesRow(w.object, w.values)) {
            throw XError(8975, Formatted(u"DELETE FROM [%s] Unable to identify record",
                                         w.tableName.c_str()));
        }
        const CBstr openFailed = Formatted(u"DELETE FROM [%s] WHERE [%s] Open Failed",
                                           w.tableName.c_str(), clause.c_str());
        main.SetAction("Open Table");
        // A table that did not open is not asked to filter.
        if (!w.table->Open(w.connection.c_str(), w.tableName.c_str()))
            throw XError(8975, openFailed);
        main.SetAction("Find Record");
        w.table->Filter(clause.c_str());
        // Asked again after the filter, so that a table the filter left closed gives the open
        // error and is not asked for its end.
        if (!w.table->IsOpen()) throw XError(8975, openFailed);
        const bool missing = w.table->IsEOF();
        TakeFound(w, missing);
        // A missing row is no error: deleting the same row twice succeeds with a warning. Table
        // properties are not stored and no keys are reported in that case.
        if (missing) {
            Warn(Formatted(u"DELETE FROM [%s] WHERE [%s] Record not found", w.tableName.c_str(),
                           clause.c_str()));
            return;
        }
        main.PushActivity("Delete Record");
        // Has to run while the row still exists, since it reads the key fields from it. A mismatch
        // raises here and the row stays.
        CheckDeletedRow(*w.table, w.object, w.values, w.keys, main);
        main.PopActivity();
        main.SetAction("Delete Record");
        w.table->Delete();
    }
    CW_CATCH_INNER(main)
}

void CTableWrite::CheckDeletedRow(Conduit::CAbcTable& table, const CMetaObject& object,
                                  CKeyMap& values, CValueMap& keys, CActivity& main) {
    for (const auto& [name, entry] : values) {
        main.SetAction("Get Alias Name");
        const CMetaProperty* property = object.getProperty(entry.attribute.c_str());
        if (property == nullptr) continue;
        const CBstr alias = property->getAlias();
        if (alias.Length() == 0) {
            // A copy is passed, so the caller's entry stays as it is whatever the table does with
            // the argument.
            CVariant value = entry.value;
            table.SetProperty(property->getName().c_str(), value);
            continue;
        }
        main.SetAction("Get Field Number");
        const LONG index = table.GetFieldIndex(alias.c_str());
        main.SetAction("Get Property Information");
        // A value without a field in the table is passed over here, while insert and update raise
        // 8975 for it: a delete writes no columns.
        if (index == -1 || !property->isPKey()) continue;
        main.SetAction("Get Field Value");
        CVariant row;
        table.GetFieldValue(index, row);
        if (!SameKey(row, entry.value)) {
            throw XError(8975, Formatted(u"Delete Error PKey(%s) Property(%s) Value(%s) mismatch",
                                         ValueText(entry.value).c_str(),
                                         property->getName().c_str(), ValueText(row).c_str()));
        }
        main.SetAction("Write Property");
        // The text comes from the row, not from the request: if "ab" was asked for and the row
        // holds "AB", the caller gets "AB".
        keys.emplace(property->getName(), ValueText(row));
    }
}

CBstr CTableWrite::CreateFilter(const CMetaObject& object, const CKeyMap& values) {
    CActivity activity("CTableWrite::CreateFilter");
    CActivity main("main", &activity);
    try {
        CBstr clause;
        for (const auto& [name, entry] : values) {
            main.SetAction("Get Property Information");
            const CMetaProperty* property = object.getProperty(entry.attribute.c_str());
            if (property == nullptr || !property->isPKey() || property->getAlias().Length() == 0)
                continue;
            main.SetAction("Attach Expression");
            if (clause.Length() > 0) clause += u" AND ";
            // Numbers are quoted like texts: OrderID 5 and LineNo 2 give two terms, OrderID='5'
            // and LineNo='2'. isNull is not looked at, so a clause that is not empty does not
            // prove that the row is identified; IdentifiesRow decides that.
            clause += property->getAlias() + u"=" + QuotedLiteral(ValueText(entry.value));
        }
        return clause;
    }
    CW_CATCH_INNER(main)
}

bool CTableWrite::IdentifiesRow(const CMetaObject& object, const CKeyMap& values) {
    bool keyed = false;
    // Walks the object's properties and not the values, since a key missing from the values would
    // otherwise go unnoticed.
    for (int i = 0; i < object.getPropertyCount(); ++i) {
        const CMetaProperty* property = object.getProperty(i);
        if (!property->isPKey() || property->getAlias().Length() == 0) continue;
        keyed = true;
        // One name can have several entries; a single one that is not null is enough.
        auto [first, last] = values.equal_range(KeyName(property->getName()));
        bool given = false;
        for (auto it = first; it != last && !given; ++it) given = !it->second.isNull;
        if (!given) return false;
    }
    // Still false for an object without a primary key that has a column, so its rows cannot be
    // updated or deleted through the table path.
    return keyed;
}

}  // namespace Brenmoor::Strata
