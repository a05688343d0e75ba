/*
 * Maps a table's columns to property names once per read, then walks the rows and writes elements
 * for them. ProcessData runs Init first, because the row methods rely on its slots, fixed
 * attributes and relation key names. It then goes row by row, in blocks, or deep. The deep path
 * keeps the row's parent-side key values in a record, lets SubKeys turn them into keys for a
 * relationship, and hands these to the object composer while the row's element is still open.
 */
#include "CWDAL/CLoadCollection.h"

#include <algorithm>
#include <limits>

#include "CWDAL/Formatted.h"
#include "CWDAL/MetaSchema.h"
#include "CWDAL/ObjectXml.h"
#include "CWDAL/ValueText.h"
#include "MetaLibrary/MetaProperty.h"
#include "Platform/Com/SafeArray.h"
#include "Plinth/cwtry"

namespace Brenmoor::Strata {

using Conduit::CAbcTable;
using CoreLibrary::CActivity;
using CoreLibrary::CForwardOnlyXML;
using CoreLibrary::XError;
using MetaLibrary::CMetaObject;
using MetaLibrary::CMetaRelationship;

namespace {

// The bounds of one dimension of a block of rows (1 columns, 2 rows): lower and count.
std::pair<LONG, LONG> Extent(SAFEARRAY* block, UINT dimension) {
    // A null block, one that is not two-dimensional, or a failed bound query gives a count of 0,
    // which callers treat as no rows. Bounds 0 to 15 give {0, 16}.
    LONG lower = 0, upper = -1;
    if (block == nullptr || SafeArrayGetDim(block) != 2 ||
        FAILED(SafeArrayGetLBound(block, dimension, &lower)) ||
        FAILED(SafeArrayGetUBound(block, dimension, &upper)))
        return {0, 0};
    return {lower, upper - lower + 1};
}

// The last row number the conditions can let through: rows after it are not read (a
// window of a large table costs the rows up to its end, not the table).
LONG LastRow(const CPositionList& positions) {
    // Conditions without an upper limit give the largest LONG, so the end of the table stops the
    // loop instead.
    return LastPosition(positions).value_or(std::numeric_limits<LONG>::max());
}

}  // namespace

void CLoadCollection::Init(const CMetaObject& object, CAbcTable& table) {
    CActivity activity("CRelDatasource::Init()");
    CActivity main("main", &activity);
    try {
        count_ = static_cast<unsigned int>(object.getPropertyCount());
        // There is one slot per property, and slots are filled from the front. Those left over
        // keep an empty name, by which the row methods skip them.
        fieldIndexes_.assign(count_, 0);
        propertyNames_.assign(count_, CBstr());
        fixedAttributes_.clear();
        relationKeyNames_.clear();
        main.PushActivity("Map Fields");
        main.SetAction("Find Aliases");
        std::set<CBstr> aliases;
        for (unsigned int i = 0; i < count_; ++i) {
            const MetaLibrary::CMetaProperty& property = *object.getProperty(static_cast<int>(i));
            const CBstr alias = property.getAlias();
            if (alias.Length() > 0) {
                // Lower-cased here and again for the column names below, so the match ignores
                // case.
                aliases.insert(CoreLibrary::toLower(alias));
                continue;
            }
            CVariant value;
            // Read once per table, not per row: the same value goes into every element this read
            // writes. Nulls are dropped here, so the writing loop needs no test.
            table.GetProperty(property.getName().c_str(), value);
            if (!IsNullValue(value)) fixedAttributes_.emplace_back(property.getName(), value);
        }
        main.SetAction("Map Field Names");
        unsigned int k = 0;
        const LONG columns = table.GetFieldCount();
        // i counts columns and k counts matches. With columns Extra, Name, ID and no alias for
        // Extra, slot 0 gets column 1 and slot 1 gets column 2. The scan ends early once all slots
        // are full.
        for (LONG i = 0; i < columns && k < count_; ++i) {
            const CBstr name = CoreLibrary::toLower(table.GetFieldName(i));
            // This comes before the alias test, so a nameless column fails the read even though it
            // could match no property.
            if (name.Length() == 0) throw XError(8970, Formatted(u"Column %i has no Name", i));
            if (aliases.count(name) == 0) continue;
            propertyNames_[k] = object.getPropertyByAlias(name.c_str())->getName();
            fieldIndexes_[k] = i;
            ++k;
        }
        main.PopActivity();
        main.PushActivity("CRelDataSource::BeginDeep()");
        main.SetAction("Iterate Relationships");
        for (int r = 0; r < object.getRelationshipCount(); ++r) {
            const CMetaRelationship& relationship = *object.getRelationship(r);
            for (int i = 0; i < relationship.getKeyCount(); ++i) {
                const MetaLibrary::CMetaKey& key = *relationship.getKey(i);
                // Gathered over all relationships in advance, so a row's record holds just the
                // values that SubKeys can look up.
                if (key.isFromParent() && key.getPKey().Length() > 0)
                    relationKeyNames_.insert(KeyName(key.getPKey()));
            }
        }
    }
    CW_CATCH_INNER(main)
}

void CLoadCollection::ProcessData(CForwardOnlyXML* writer, const CMetaObject& object, CKeyMap& keys,
                                  Conduit::CTablePtr& table, const CPositionList& positions,
                                  bool deep, bool single, bool bulk) {
    CActivity activity("CRelDatasource::ProcessData()");
    CActivity main("main", &activity);
    try {
        Init(object, *table);
        // A deep read of an object without relationships falls through to the shallow paths, where
        // the position conditions do apply.
        if (deep && object.getRelationshipCount() > 0) {
            ProcessTableDeep(writer, object, *table, keys, single);
            return;
        }
        main.SetAction("Process Table");
        if (bulk)
            ProcessTableBulk(writer, object, *table, positions, single);
        else
            ProcessTable(writer, object, *table, positions, single);
    }
    CW_CATCH_INNER(main)
}

void CLoadCollection::ProcessTable(CForwardOnlyXML* writer, const CMetaObject& object,
                                   CAbcTable& table, const CPositionList& positions, bool single) {
    CActivity activity("CRelDataSource::ProcessTable()");
    CActivity main("main", &activity);
    try {
        if (!table.IsOpen()) return;
        main.SetAction("Process Rows");
        const LONG last = LastRow(positions);
        // Refused rows are counted and moved past too, since positions refer to the table's row
        // numbers. With a last row of 5, five rows are passed and the sixth is not examined.
        for (LONG row = 1; row <= last && !table.IsEOF(); ++row) {
            if (TestPositions(positions, row))
                ProcessRow(writer, object, table, nullptr)->CloseNode();
            table.MoveNext();
            // Placed outside the position test: a single read ends after row 1 even when that row
            // was refused.
            if (single) break;
        }
    }
    CW_CATCH_INNER(main)
}

CForwardOnlyXML* CLoadCollection::ProcessRow(CForwardOnlyXML* writer, const CMetaObject& object,
                                             CAbcTable& table, CRecordMap* record) {
    CActivity activity("CRelDataSource::ProcessRow()");
    CActivity main("main", &activity);
    try {
        main.SetAction("Get Field Count");
        // A negative field count is raised to 0 before the cast, which would otherwise make it
        // huge. No mapped slot is lost by the limit, because there are never more matches than
        // columns.
        const unsigned int m =
            std::min(static_cast<unsigned int>(std::max<LONG>(table.GetFieldCount(), 0)), count_);
        main.SetAction("Insert Node");
        CForwardOnlyXML* element = InsertObjectNode(writer, object.getName().c_str(), kStateRead);
        main.SetAction("Add Attributes");
        for (unsigned int k = 0; k < m; ++k) {
            if (propertyNames_[k].Length() == 0) continue;
            CVariant value;
            table.GetFieldValue(fieldIndexes_[k], value);
            AddPropertyAttribute(element, propertyNames_[k].c_str(), Held(value));
            // Null values are recorded as well, so SubKeys can tell a null key from one the row
            // does not carry.
            if (record != nullptr && relationKeyNames_.count(KeyName(propertyNames_[k])) != 0)
                (*record)[KeyName(propertyNames_[k])] = value;
        }
        main.SetAction("Add Fixed Attributes");
        AddFixedAttributes(element);
        return element;
    }
    CW_CATCH_INNER(main)
}

void CLoadCollection::AddFixedAttributes(CForwardOnlyXML* element) const {
    for (const auto& [name, value] : fixedAttributes_)
        AddPropertyAttribute(element, name.c_str(), Held(value));
}

// Collects the same key values as ProcessRow without writing an element, and leaves the table on
// its row.
CLoadCollection::CRecordMap CLoadCollection::ReadRecord(CAbcTable& table) {
    CRecordMap record;
    const unsigned int m =
        std::min(static_cast<unsigned int>(std::max<LONG>(table.GetFieldCount(), 0)), count_);
    for (unsigned int k = 0; k < m; ++k) {
        if (propertyNames_[k].Length() == 0 ||
            relationKeyNames_.count(KeyName(propertyNames_[k])) == 0)
            continue;
        table.GetFieldValue(fieldIndexes_[k], record[KeyName(propertyNames_[k])]);
    }
    return record;
}

void CLoadCollection::ProcessTableBulk(CForwardOnlyXML* writer, const CMetaObject& object,
                                       CAbcTable& table, const CPositionList& positions,
                                       bool single) {
    CActivity activity("CRelDataSource::ProcessTableBulk()");
    CActivity main("main", &activity);
    try {
        if (!table.IsOpen()) return;
        LONG row = 1;
        const LONG last = LastRow(positions);
        // The row number runs on across blocks: after a full block of 16 the next starts at 17.
        // The last row is tested only between blocks, so rows beyond it in the current block are
        // still fetched and are left to TestPositions.
        while (row <= last && !table.IsEOF()) {
            main.SetAction("Process Row");
            bulk_.Clear();
            table.GetRecords(kBulkRows, bulk_);
            // Any result other than an array of variants becomes a null block, which has 0 rows
            // and so ends the read.
            SAFEARRAY* block =
                bulk_.Type() == (VT_ARRAY | VT_VARIANT) ? Held(bulk_).parray : nullptr;
            const LONG columns = Extent(block, 1).second;
            const auto [first, rows] = Extent(block, 2);
            // r is the offset in the block and row the number in the table. Adding the lower bound
            // makes the index right for blocks that do not start at 0.
            for (LONG r = 0; r < rows; ++r, ++row) {
                if (TestPositions(positions, row))
                    ProcessBlockRow(writer, object, columns, first + r);
                if (single) return;
            }
            // A table that stays on a row without handing it over would never end.
            if (rows == 0 || single) return;
        }
    }
    CW_CATCH_INNER(main)
}

void CLoadCollection::ProcessBlockRow(CForwardOnlyXML* writer, const CMetaObject& object,
                                      LONG columns, LONG row) {
    // Relies on the caller's type check: with a null block the row count is 0 and this method is
    // not reached.
    SAFEARRAY* block = Held(bulk_).parray;
    const LONG firstColumn = Extent(block, 1).first;
    const unsigned int m = std::min(static_cast<unsigned int>(columns), count_);
    CForwardOnlyXML* element = InsertObjectNode(writer, object.getName().c_str(), kStateRead);
    for (unsigned int k = 0; k < m; ++k) {
        // A block may be narrower than the table's field list, so a column outside it is skipped
        // instead of indexed.
        if (propertyNames_[k].Length() == 0 || fieldIndexes_[k] >= columns) continue;
        // Column first, then row, in the order of the dimensions. With a lower column bound of 1,
        // field 2 is found at index 3.
        LONG index[2] = {firstColumn + fieldIndexes_[k], row};
        void* cell = nullptr;
        // The pointer leads into the block itself, so no cell is copied; it holds until bulk_ is
        // cleared for the next block. A failed lookup writes no attribute.
        if (SUCCEEDED(SafeArrayPtrOfIndex(block, index, &cell)))
            AddPropertyAttribute(element, propertyNames_[k].c_str(), *static_cast<VARIANT*>(cell));
    }
    AddFixedAttributes(element);
    element->CloseNode();
}

void CLoadCollection::ProcessTableDeep(CForwardOnlyXML* writer, const CMetaObject& object,
                                       CAbcTable& table, const CKeyMap& keys, bool single) {
    CActivity activity("CRelDataSource::ProcessTableDeep()");
    CActivity main("main", &activity);
    try {
        if (!table.IsOpen()) return;
        main.SetAction("Process Rows");
        // There is no MoveNext in this loop because ProcessRowDeep advances the table itself;
        // without that step the loop would not end.
        for (int count = 0; !table.IsEOF() && !(single && count > 0); ++count)
            ProcessRowDeep(writer, object, table, keys);
    }
    CW_CATCH_INNER(main)
}

void CLoadCollection::ProcessRowDeep(CForwardOnlyXML* writer, const CMetaObject& object,
                                     CAbcTable& table, const CKeyMap& keys) {
    CActivity activity("CRelDataSource::ProcessRowDeep()");
    CActivity main("main", &activity);
    try {
        CRecordMap record;
        CForwardOnlyXML* element = ProcessRow(writer, object, table, &record);
        // Must run before CloseNode so that related objects land inside this row's element. The
        // key values come from the record, not from the table.
        ProcessSubObjects(element, object, record, keys);
        main.SetAction("Close Node");
        element->CloseNode();
        main.SetAction("Move Next");
        table.MoveNext();
    }
    CW_CATCH_INNER(main)
}

void CLoadCollection::ProcessSubObjects(CForwardOnlyXML* element, const CMetaObject& object,
                                        const CRecordMap& record, const CKeyMap& keys) {
    CActivity activity("CRelDatasource::ProcessSubObjects()");
    CActivity main("main", &activity);
    try {
        const CBstr model = ModelNameOf(object);
        for (int r = 0; r < object.getRelationshipCount(); ++r) {
            const CMetaRelationship& relationship = *object.getRelationship(r);
            // A fresh map for each relationship, so keys of one do not narrow the read of the
            // next.
            CKeyMap subKeys;
            if (!SubKeys(relationship, record, keys, subKeys)) continue;
            main.SetAction("Read Relation");
            CObjectComposer(&link_).ReadRelation(element, model.c_str(), object.getName().c_str(),
                                                 relationship.getName().c_str(), subKeys, true);
        }
    }
    CW_CATCH_INNER(main)
}

bool CLoadCollection::SubKeys(const CMetaRelationship& relationship, const CRecordMap& record,
                              const CKeyMap& keys, CKeyMap& subKeys) const {
    auto revision = keys.find(u"revision");
    if (revision != keys.end()) {
        // Every level of a revision read reads revision tables.
        const CMetaObject* child = relationship.getChildObject();
        // A child without this query has no revision table to read, so the relationship is left
        // out of the result.
        if (child == nullptr ||
            child->getQuery(1, relationship.getQueryName().c_str(), u"dcserver") == nullptr)
            return false;
        // A copy is changed, because the caller's keys serve the remaining relationships and rows
        // as well.
        CKeyEntry entry = revision->second;
        entry.attribute = u"Revision";
        entry.op = CBstr();
        entry.fromRelationship = false;
        subKeys.emplace(u"revision", std::move(entry));
    }
    for (int i = 0; i < relationship.getKeyCount(); ++i) {
        const MetaLibrary::CMetaKey& key = *relationship.getKey(i);
        if (!key.isFromParent()) continue;
        const CBstr fkey = key.getFKey();
        auto found = record.find(KeyName(key.getPKey()));
        CKeyEntry entry;
        // The row's own value wins over a key from the request. For a parent key with value 7 the
        // child is read with its foreign key = 7; a null value is passed on with isNull set.
        if (found != record.end()) {
            entry.op = u"=";
            entry.value = found->second;
            entry.isNull = IsNullValue(found->second);
        } else {
            // When the row has no such column, the request's key stands in with its own operator
            // and value; only its attribute is renamed below. With neither source the key is left
            // out, and the relationship is still followed.
            auto parsed = keys.find(KeyName(key.getPKey()));
            if (parsed == keys.end()) continue;
            entry = parsed->second;
        }
        if (fkey.Length() == 0) continue;
        entry.attribute = fkey;
        entry.fromRelationship = true;
        // emplace keeps an existing entry, so if two keys share a foreign name the first one
        // counts.
        subKeys.emplace(KeyName(fkey), std::move(entry));
    }
    return true;
}

}  // namespace Brenmoor::Strata
