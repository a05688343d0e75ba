/*
 * Turns rows that carry revision stamps into elements saying what was inserted, updated or deleted
 * since a requested revision. ProcessRevisions runs Begin first, because the row methods rely on
 * the column numbers and the requested revision it stores. Each row's stamps then decide its
 * action, which in turn decides the attributes written, and a trailer element repeats the
 * request's keys.
 */
#include "CWDAL/CStream.h"

#include "CWDAL/Formatted.h"
#include "CWDAL/ObjectXml.h"
#include "CWDAL/ValueText.h"
#include "MetaLibrary/MetaProperty.h"
#include "Plinth/cwtry"

namespace Brenmoor::Strata {

using Conduit::CAbcTable;
using CoreLibrary::CActivity;
using CoreLibrary::CForwardOnlyXML;
using CoreLibrary::XError;
using MetaLibrary::CMetaObject;

namespace {

// A value as a 4-byte integer; the conversion's COM error when it is none.
LONG Number(const VARIANT& value) {
    // A VT_I4 variant owns no memory, so it needs no VariantClear.
    VARIANT converted;
    VariantInit(&converted);
    const HRESULT hr = VariantChangeType(&converted, &value, 0, VT_I4);
    if (FAILED(hr)) throw _com_error(hr);
    return converted.lVal;
}

LONG ColumnNumber(CAbcTable& table, LONG column) {
    CVariant value;
    table.GetFieldValue(column, value);
    return Number(Held(value));
}

LONG ColumnIndex(CAbcTable& table, const CBstr& name) {
    const LONG index = table.GetFieldIndex(name.c_str());
    if (index == -1) throw XError(8975, CBstr(u"Field Not Found: ") + name);
    return index;
}

}  // namespace

RevisionAction Decide(LONG inserted, LONG updated, LONG deleted, LONG requested) {
    const LONG i = inserted, u = updated, d = deleted, r = requested;
    if (i > d) {
        // The row exists now. With inserted 5, updated 7 and deleted -1, a request for 3 gives
        // Insert, 6 gives Update and 8 gives None. The bounds are inclusive, so a change stamped
        // with the requested revision itself is sent again.
        if (r <= i) return d == -1 || r < d ? RevisionAction::Insert : RevisionAction::Update;
        return r <= u ? RevisionAction::Update : RevisionAction::None;
    }
    // The row is gone. With inserted 5 and deleted 9, a request for 7 gives Delete; 3 gives None,
    // because the row came later than that revision; -1 gives None, as a full read has nothing to
    // remove.
    return r != -1 && i < r && r <= d ? RevisionAction::Delete : RevisionAction::None;
}

void CStream::ProcessRevisions(CForwardOnlyXML* writer, const CMetaObject& object, CKeyMap& keys,
                               Conduit::CTablePtr& table, bool deep, bool) {
    CActivity activity("CStream::ProcessData()");
    CActivity main("main", &activity);
    try {
        Init(object, *table);
        main.SetAction("Get Revision number");
        auto revision = keys.find(u"revision");
        // Without a revision key the request is -1, below any real stamp, so existing rows come
        // out as inserts.
        const LONG requested = revision != keys.end() ? Number(Held(revision->second.value)) : -1;
        // Must precede Begin, which already asks the table for its revision and columns.
        if (!table->IsOpen()) throw XError(8962, u"Required table was not openned");
        Begin(object, *table, requested);
        main.SetAction("Iterate Records");
        while (!table->IsEOF()) ProcessRow(writer, object, *table, keys, deep);
        WriteTrailer(writer, object, keys);
    }
    CW_CATCH_INNER(main)
}

void CStream::Begin(const CMetaObject& object, CAbcTable& table, LONG requested) {
    CActivity activity("CStream::Begin()");
    CActivity main("main", &activity);
    try {
        requested_ = requested;
        CVariant revision;
        table.GetProperty(u"Revision", revision);
        storeRevision_ = Number(Held(revision));
        insertColumn_ = ColumnIndex(table, u"RSInsert");
        updateColumn_ = ColumnIndex(table, u"RSUpdate");
        deleteColumn_ = ColumnIndex(table, u"RSDelete");
        main.SetAction("Iterate Properties");
        // Drops the columns of an earlier run, whose numbers need not fit this table.
        properties_.clear();
        bool anyKey = false;
        for (int i = 0; i < object.getPropertyCount(); ++i) {
            const MetaLibrary::CMetaProperty& property = *object.getProperty(i);
            const CBstr alias = property.getAlias();
            // A property without an alias has no column in the table and is never written.
            if (alias.Length() == 0) continue;
            main.SetAction("Get Value Field Number");
            const LONG value = ColumnIndex(table, alias);
            main.SetAction("Get RS Field Number");
            // Each aliased property needs two columns: alias Name requires Name for the value and
            // RSName for its stamp, and lacking either is 8975.
            const LONG stamp = ColumnIndex(table, CBstr(u"RS") + alias);
            main.SetAction("Insert Property");
            properties_[property.getName()] = {stamp, value, property.isPKey(),
                                               property.isNullable()};
            anyKey = anyKey || property.isPKey();
        }
        // Updates and deletes identify their row by its key attributes, so an object without a key
        // column is refused before any row is written.
        if (!anyKey) {
            throw XError(8975,
                         CBstr(u"No Primary Key Aliases Found In Object: ") + object.getName());
        }
    }
    CW_CATCH_INNER(main)
}

void CStream::ProcessRow(CForwardOnlyXML* writer, const CMetaObject& object, CAbcTable& table,
                         const CKeyMap& keys, bool deep) {
    CActivity activity("CStream::ProcessRow()");
    CActivity main("main", &activity);
    try {
        main.SetAction("Get Revision Stamp Values");
        const RevisionAction action =
            Decide(ColumnNumber(table, insertColumn_), ColumnNumber(table, updateColumn_),
                   ColumnNumber(table, deleteColumn_), requested_);
        // Indexed by the action's numeric value, so this list must stay in step with the order of
        // the RevisionAction enumerators.
        static constexpr LONG kStates[] = {0, 6, 7, 1};
        CForwardOnlyXML* element = nullptr;
        if (action != RevisionAction::None) {
            main.SetAction(action == RevisionAction::Insert   ? "Write Insert"
                           : action == RevisionAction::Update ? "Write Update"
                                                              : "Write Delete");
            element = InsertObjectNode(writer, object.getName().c_str(),
                                       kStates[static_cast<int>(action)]);
            AddAttributes(element, table, action);
        }
        if (deep) {
            main.SetAction("Deep Read");
            const bool inside =
                action == RevisionAction::Insert || action == RevisionAction::Update;
            // Runs even for a row without an action: its sub-objects may have changed, and with no
            // element of its own they go to the outer writer.
            ProcessSubObjects(inside ? element : writer, object, ReadRecord(table), keys);
        }
        if (element != nullptr) element->CloseNode();
        main.SetAction("Move Next");
        // Comes last, since the attributes and the deep read use the current record; without it
        // the caller's loop would never end.
        table.MoveNext();
    }
    CW_CATCH_INNER(main)
}

void CStream::AddAttributes(CForwardOnlyXML* element, CAbcTable& table, RevisionAction action) {
    for (const auto& [name, columns] : properties_) {
        // Inserts write every property and deletes only the keys. An update adds nullable
        // properties whatever their stamp, and others by stamp: for request 6, one stamped 7 is
        // written and one stamped 5 is left out.
        bool wanted = action == RevisionAction::Insert || columns.key;
        if (action == RevisionAction::Update && !wanted)
            wanted = columns.nullable || ColumnNumber(table, columns.stamp) >= requested_;
        if (!wanted) continue;
        CVariant value;
        table.GetFieldValue(columns.value, value);
        AddPropertyAttribute(element, name.c_str(), Held(value));
    }
}

void CStream::WriteTrailer(CForwardOnlyXML* writer, const CMetaObject& object,
                           const CKeyMap& keys) const {
    CForwardOnlyXML* trailer = InsertObjectNode(writer, object.getName().c_str(), 7);
    for (const auto& [name, entry] : keys) {
        // The requested revision is replaced by the store's, which Begin read before the first
        // row. A request without this key gets no revision in its trailer.
        if (entry.attribute.CompareNoCase(u"revision") == 0) {
            trailer->AddAttribute(entry.attribute.c_str(),
                                  Formatted(u"%d", static_cast<int>(storeRevision_)).c_str());
        } else {
            AddPropertyAttribute(trailer, entry.attribute.c_str(), Held(entry.value));
        }
    }
    trailer->CloseNode();
}

}  // namespace Brenmoor::Strata
