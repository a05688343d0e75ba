// CTableWrite: one row write of an object whose data access is a table, through the
// plug-in table's own operations (or, for a plug-in that takes UPDATE and DELETE
// statements, one statement).
//
// The row is found by its key clause (CreateFilter): alias='value' for every primary-key
// property with a column, joined by " AND ", apostrophes doubled. An insert of a row that
// exists becomes an update and an update of a missing row an insert, each with a logged
// warning, and only once per write. Properties without a column are stored as named
// table properties. An update or delete whose key clause misses a primary key that has a
// column (or has none at all) never reaches a row: it is refused with 8975, except that
// an update that stored table properties ends there with a logged warning (a revision
// trailer carries only the revision and the keys of its read).
//
// The values are a key map with one entry per written property (empty operators): a
// null entry stores a null, a property without an entry keeps its stored value. A null
// for a property that is not nullable (a key among them) is refused with 8964 before
// the table is touched, on insert and update alike, since the row could not hold it.
// Results reach the caller through the table's current row and `keys`. Errors are
// XError (8964, 8970, 8975, 8979); the table's own errors pass through. Nothing is
// rolled back. On a plug-in whose tables refuse a change made after another writer's
// commit (capability kCapabilityRefusesStaleChanges; CWCache/ChangedAfterRead.h), such
// a refused write is repeated from a fresh read after a short random pause, up to 8
// attempts in all, but only while that read shows the row that the key clause found at
// the write's first read (CFoundRow) as it was then; otherwise (the other writer
// changed, removed or added that row) the refusal reaches the caller with the table
// closed, as the last refusal does. Only there is the found row read: on other plug-ins
// (a field of the file store is a whole file) a write reads no field it does not need,
// and a refusal reaches the caller unrepeated. Static operations only; the table is
// used by one write at a time.
#pragma once

#include "CWDAL/FoundRow.h"
#include "CWDAL/KeyMap.h"
#include "Conduit/CTablePtr.h"
#include "MetaLibrary/MetaObject.h"
#include "Plinth/CActivity.h"

namespace Brenmoor::Strata {

using MetaLibrary::CMetaObject;

class CTableWrite {
public:
    // writeType: 2 insert, 3 update, 4 delete; anything else raises 8979. capabilities:
    // the plug-in's mask (Conduit's kCapability bits): kCapabilityStatements makes
    // updates and deletes one statement each, kCapabilityRefusesStaleChanges lets a
    // refused write be repeated.
    static void TableWrite(Conduit::CTablePtr& table, const CBstr& connection,
                           const CBstr& tableName, const CMetaObject& object, CKeyMap& values,
                           CValueMap& keys, LONG writeType, LONG capabilities);
    // UPDATE table SET (the values given) WHERE (every primary key); refused before it
    // runs when a primary key with a column has no value.
    static void TableUpdateSQL(Conduit::CTablePtr& table, const CBstr& connection,
                               const CBstr& tableName, const CMetaObject& object, CKeyMap& values,
                               CValueMap& keys);
    static void TableDeleteSQL(Conduit::CTablePtr& table, const CBstr& connection,
                               const CBstr& tableName, const CMetaObject& object, CKeyMap& values,
                               CValueMap& keys);
    // The key clause of the values: empty when they hold no primary key with a column.
    static CBstr CreateFilter(const CMetaObject& object, const CKeyMap& values);
    // Whether the values give every primary key that has a column a value (and there is
    // at least one): only then does the key clause name one row.
    static bool IdentifiesRow(const CMetaObject& object, const CKeyMap& values);

private:
    struct Write {
        Conduit::CTablePtr& table;
        const CBstr& connection;
        const CBstr& tableName;
        const CMetaObject& object;
        CKeyMap& values;
        CValueMap& keys;
        bool sqlWrites;
        // Taken at the first read that finds by the key clause; null when a refused
        // write is not repeated.
        CFoundRow* found;
    };
    // 8964 for the first null entry of a property that is not nullable.
    static void RefuseNulls(const CMetaObject& object, const CKeyMap& values);
    // One attempt of TableWrite.
    static void WriteOnce(Write& w, LONG writeType, CoreLibrary::CActivity& main);
    // Whether a fresh read of the table shows the row found first as it was (also when
    // no row was found by a key clause yet).
    static bool FoundAsBefore(Write& w, CoreLibrary::CActivity& main);
    // Takes the row the key clause found (none when `atEnd`) for a repeat to compare.
    static void TakeFound(Write& w, bool atEnd);
    struct ValueCounts {
        int columns = 0;
        int properties = 0;
    };
    // mayUpdate / mayInsert: whether the other form may still take over.
    static void Insert(Write& w, bool mayUpdate);
    static void Update(Write& w, bool mayInsert);
    static void Delete(Write& w);
    // Writes the values into the row prepared by AddNew.
    static void SetNewRow(Write& w, CoreLibrary::CActivity& main);
    // Checks the row found for a delete against the values (its keys into `keys`) and
    // stores the values without a column as table properties.
    static void CheckDeletedRow(Conduit::CAbcTable& table, const CMetaObject& object,
                                CKeyMap& values, CValueMap& keys, CoreLibrary::CActivity& main);
    // Stores the values without a column as table properties; counts both kinds.
    static ValueCounts SetTableProperties(Write& w, CoreLibrary::CActivity& main);
    // Writes the values with a column into the current row.
    static void SetRowFields(Write& w, CoreLibrary::CActivity& main);
};

}  // namespace Brenmoor::Strata
