// CStream: the revision stream, the loader of revision reads ("what changed in this
// collection since revision R"). A read becomes a revision read when its keys hold
// "revision"; the relational data source then opens the object's revision table and
// hands it to ProcessRevisions. As a loader (it derives from CLoadCollection) it also
// serves the ordinary reads of the same read chain, so the object composer makes one
// CStream per read.
//
// A revision table has, per row, the stamps "RSInsert", "RSUpdate" and "RSDelete" (the
// revisions of the row's insert, last update and delete, -1 when not deleted), a value
// column per alias, an "RS" + alias stamp column per alias, and the table property
// "Revision" (the store's current revision). Each row becomes, by Decide, an insert
// element (das:state 6, every property), an update element (7: the key properties, the
// nullable ones and those changed at or after R) or a delete element (1: the key
// properties), or nothing. A trailer follows the rows, also for an empty table: the
// object's element with das:state 7 and the read's keys as attributes, "revision"
// carrying the store's revision. Deep reads read the related revisions of each row: inside
// its element for an insert or an update, beside it otherwise.
//
// Errors are XError: 8962 (table not open), 8975 (a stamp or value column missing, no
// key property); a stamp or revision that is no number is the conversion's COM error
// (512). Elements written before an error stay in the writer's buffer.
//
// One read on one thread, like the loader.
#pragma once

#include <map>

#include "CWDAL/CLoadCollection.h"

namespace Brenmoor::Strata {

enum class RevisionAction { None, Insert, Update, Delete };

// What a row with the stamps inserted, updated, deleted means to a client at revision
// requested (-1: none).
RevisionAction Decide(LONG inserted, LONG updated, LONG deleted, LONG requested);

class CStream : public CLoadCollection {
public:
    explicit CStream(const CReadLink& link) : CLoadCollection(link) {}

    void ProcessRevisions(CoreLibrary::CForwardOnlyXML* writer,
                          const MetaLibrary::CMetaObject& object, CKeyMap& keys,
                          Conduit::CTablePtr& table, bool deep, bool single) override;

private:
    struct CPropertyColumns {
        LONG stamp;
        LONG value;
        bool key;
        bool nullable;
    };

    void Begin(const MetaLibrary::CMetaObject& object, Conduit::CAbcTable& table, LONG requested);
    void ProcessRow(CoreLibrary::CForwardOnlyXML* writer, const MetaLibrary::CMetaObject& object,
                    Conduit::CAbcTable& table, const CKeyMap& keys, bool deep);
    // Writes the attributes an element of `action` carries.
    void AddAttributes(CoreLibrary::CForwardOnlyXML* element, Conduit::CAbcTable& table,
                       RevisionAction action);
    void WriteTrailer(CoreLibrary::CForwardOnlyXML* writer, const MetaLibrary::CMetaObject& object,
                      const CKeyMap& keys) const;

    std::map<CBstr, CPropertyColumns> properties_;
    LONG requested_ = -1;
    LONG storeRevision_ = 0;
    LONG insertColumn_ = -1;
    LONG updateColumn_ = -1;
    LONG deleteColumn_ = -1;
};

}  // namespace Brenmoor::Strata
