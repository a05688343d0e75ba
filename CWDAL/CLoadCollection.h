// CLoadCollection: the object XML loader. It turns the rows of an opened plug-in table
// into object elements: columns map to properties through the aliases (in the table's
// column order), a property without alias takes the table property of its name (the
// fixed attributes, after the columns), and a null value writes no attribute.
//
// Shallow reads write one element per row whose number (from 1) the position
// conditions accept; a single read considers the first row only; a bulk read fetches
// the rows in blocks of kBulkRows through GetRecords. A deep read of an object with
// relationships writes, inside each row's element, the related objects through the
// object composer (ProcessSubObjects), keyed by the row's parent-side key values; it
// applies no position conditions. With a "revision" key only the relationships whose
// child is read from revision tables are followed, and the revision key goes with them.
//
// Errors are XError 8970 ("Column %i has no Name"); those of the table, the writer and
// the related reads pass through. Elements written stay in the writer's buffer.
//
// A loader serves one read (the link of the composer's chain that made it, which must
// outlive it); its column mapping is rebuilt by every ProcessData. Never closes the
// table. One thread.
#pragma once

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "CWDAL/CObjectComposer.h"
#include "CWDAL/TableReader.h"
#include "Conduit/CAbcTable.h"

namespace Brenmoor::Strata {

// The rows a bulk read asks GetRecords for at a time.
inline constexpr LONG kBulkRows = 16;

class CLoadCollection : public CTableReader {
public:
    explicit CLoadCollection(const CReadLink& link) : link_(link) {}

    void ProcessData(CoreLibrary::CForwardOnlyXML* writer, const MetaLibrary::CMetaObject& object,
                     CKeyMap& keys, Conduit::CTablePtr& table, const CPositionList& positions,
                     bool deep, bool single, bool bulk) override;

protected:
    // A row's values of the relation key names, by lower-cased property name.
    using CRecordMap = std::map<CBstr, CVariant>;

    // Maps the table's columns to the object's properties, reads the fixed attributes
    // and collects the relation key names.
    void Init(const MetaLibrary::CMetaObject& object, Conduit::CAbcTable& table);
    // Starts the element of the current row: its property attributes and fixed
    // attributes; the element is left open. record (when not null) receives the row's
    // values of the relation key names.
    CoreLibrary::CForwardOnlyXML* ProcessRow(CoreLibrary::CForwardOnlyXML* writer,
                                             const MetaLibrary::CMetaObject& object,
                                             Conduit::CAbcTable& table, CRecordMap* record);
    // The current row's values of the relation key names.
    CRecordMap ReadRecord(Conduit::CAbcTable& table);
    // Writes the related objects of one row inside its element.
    void ProcessSubObjects(CoreLibrary::CForwardOnlyXML* element,
                           const MetaLibrary::CMetaObject& object, const CRecordMap& record,
                           const CKeyMap& keys);
    void AddFixedAttributes(CoreLibrary::CForwardOnlyXML* element) const;

    unsigned int count_ = 0;
    std::vector<LONG> fieldIndexes_;
    std::vector<CBstr> propertyNames_;
    std::vector<std::pair<CBstr, CVariant>> fixedAttributes_;
    std::set<CBstr> relationKeyNames_;

private:
    void ProcessTable(CoreLibrary::CForwardOnlyXML* writer, const MetaLibrary::CMetaObject& object,
                      Conduit::CAbcTable& table, const CPositionList& positions, bool single);
    void ProcessTableBulk(CoreLibrary::CForwardOnlyXML* writer,
                          const MetaLibrary::CMetaObject& object, Conduit::CAbcTable& table,
                          const CPositionList& positions, bool single);
    void ProcessTableDeep(CoreLibrary::CForwardOnlyXML* writer,
                          const MetaLibrary::CMetaObject& object, Conduit::CAbcTable& table,
                          const CKeyMap& keys, bool single);
    void ProcessRowDeep(CoreLibrary::CForwardOnlyXML* writer,
                        const MetaLibrary::CMetaObject& object, Conduit::CAbcTable& table,
                        const CKeyMap& keys);
    // Writes row `row` of the last block as an element.
    void ProcessBlockRow(CoreLibrary::CForwardOnlyXML* writer,
                         const MetaLibrary::CMetaObject& object, LONG columns, LONG row);
    // The keys of one relationship's read for a row; false when it is not followed.
    bool SubKeys(const MetaLibrary::CMetaRelationship& relationship, const CRecordMap& record,
                 const CKeyMap& keys, CKeyMap& subKeys) const;

    const CReadLink& link_;
    CVariant bulk_;
};

}  // namespace Brenmoor::Strata
