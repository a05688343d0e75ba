// CRelDatasource: the data source over a plug-in's tables, the one place where requests
// about schema objects become table calls.
//
// A read finds the object's select data access (a table, a procedure, a statement with
// named parameters or a direct statement) and its connection (InitSelect), puts the keys
// into a filter, a SELECT or a parameter list, opens a table of the plug-in (GetData) and
// hands it to its reader (CTableReader). A read whose keys hold "revision" reads the
// object's revision table instead, named by the object, the query id and its relationship
// keys in the container of the object's "dcserver" connection; a key value that would
// leave that name ("\", "/", "..") is refused with 8974. A relationship read given
// shared tables (a deep read's level, CReadTables) opens that table once and filters it
// for each parent row, when the keys are plain values and no join or command is needed.
//
// A write maps the relationship's and the object's values to typed keys, runs the insert,
// update or delete data access (a table write, CTableWrite, or a command) and reads back
// the row's primary keys and the output parameters. A plug-in without the capability for
// the write raises 8979. Writes go through the save's shared tables when the data source
// has them (CSaveTables); otherwise the table made by the first write serves the later
// ones and is released with the data source.
//
// Errors are XError: 8964, 8965, 8970, 8974, 8976, 8979; the schema library's, the data
// source manager's and the plug-in's pass through. Nothing is rolled back.
//
// Owns its write table; points into the schema and at the manager's plug-in, both of
// which outlive it. One request on one thread.
#pragma once

#include "CWDAL/CAbcDatasource.h"
#include "CWDAL/CPositionPredicate.h"
#include "Conduit/CAbcDatasourcePlugin.h"
#include "Conduit/CTablePtr.h"
#include "MetaLibrary/DataAccess.h"
#include "Plinth/CActivity.h"

namespace Brenmoor::Strata {

class CSQLStatement;
class CSaveTables;

class CRelDatasource : public CAbcDatasource {
public:
    CRelDatasource(const WCHAR* pluginName, CTableReader* reader, CSaveTables* tables = nullptr);
    CRelDatasource(const CRelDatasource&) = delete;
    CRelDatasource& operator=(const CRelDatasource&) = delete;

    LONG GetCapabilities() override;
    CValueMap Insert(const CValueMap& values, const MetaLibrary::CMetaObject& object,
                     const MetaLibrary::CMetaRelationship* relationship) override;
    CValueMap Update(const CValueMap& values, const MetaLibrary::CMetaObject& object,
                     const MetaLibrary::CMetaRelationship* relationship) override;
    CValueMap Delete(const CValueMap& values, const MetaLibrary::CMetaObject& object,
                     const MetaLibrary::CMetaRelationship* relationship) override;
    void Read(CoreLibrary::CForwardOnlyXML* writer, const WCHAR* model, const WCHAR* object,
              const WCHAR* queryId, bool deep) override;
    void ReadKeyed(CoreLibrary::CForwardOnlyXML* writer, const WCHAR* model, const WCHAR* object,
                   const WCHAR* queryId, CKeyMap& keys, bool deep, bool single) override;
    void ReadRelation(CoreLibrary::CForwardOnlyXML* writer, const WCHAR* model,
                      const MetaLibrary::CMetaObject& parent,
                      const MetaLibrary::CMetaRelationship& relationship, CKeyMap& keys,
                      bool deep) override;
    // writeType: 2 insert, 3 update, 4 delete.
    virtual CValueMap Write(const CValueMap& values, const MetaLibrary::CMetaObject& object,
                            const MetaLibrary::CMetaRelationship* relationship, LONG writeType);

    // The steps of a read. InitSelect finds the object, its select data access and
    // connection (or the revision table) and the position conditions of the keys.
    void InitSelect(const WCHAR* model, const WCHAR* object, const WCHAR* queryId, const WCHAR* use,
                    const CKeyMap& keys);
    // A new table of the plug-in, opened for the object's rows: by command, by Open and
    // Filter (keys null: no filter), or by a SELECT when the plug-in takes one.
    Conduit::CTablePtr GetData(const CKeyMap* keys, bool revision);
    // The same for the related rows of a relationship: by command or by a SELECT.
    Conduit::CTablePtr GetData(const MetaLibrary::CMetaObject& parent,
                               const MetaLibrary::CMetaRelationship& relationship,
                               const CKeyMap& keys, bool revision);
    // Appends the data access's parameters to table in schema order, valued from keys.
    void BuildStoredProcedure(Conduit::CAbcTable& table, const MetaLibrary::CDataAccess& access,
                              const CKeyMap& keys);
    // The statement with each "@name" of a parameter (the longest name first where names
    // share a start) replaced by "?", the parameters appended in text order.
    CBstr BuildReplaceString(Conduit::CAbcTable& table, const MetaLibrary::CDataAccess& access,
                             const CKeyMap& keys);
    // Appends one parameter: direction "in" or "out" (any case), else 8976; a type
    // without a data type, 8976; the value of its first key, or null without one.
    void AppendParameter(Conduit::CAbcTable& table, const MetaLibrary::CParameter& parameter,
                         const CKeyMap& keys);

    const CBstr& GetTableName() const { return tableName_; }
    const CBstr& GetConnection() const { return connection_; }
    const CPositionList& GetPositions() const { return positions_; }

private:
    // Opens the statement of a command data access and runs it.
    void RunCommand(Conduit::CTablePtr& table, const MetaLibrary::CDataAccess& access,
                    const CBstr& connection, const CKeyMap& keys);
    CBstr FilterText(const CKeyMap& keys) const;
    // The SELECT's columns (every aliased property, or "*" for a revision table) and its
    // conditions (the keys of aliased properties); Select runs the built statement.
    void AddColumns(CSQLStatement& statement, bool revision) const;
    void AddConditions(CSQLStatement& statement, const CKeyMap& keys, bool revision) const;
    void Select(Conduit::CAbcTable& table, CSQLStatement& statement) const;
    void RevisionTable(const CKeyMap& keys);
    // Reader check: reads need one.
    CTableReader& Reader() const;
    // The steps of a write: the plug-in's capability for it (8979 without), the keys the
    // relationship's parent gives, and the row written by the object's data access.
    void CheckCapability(const MetaLibrary::CMetaObject& written, LONG writeType);
    void MapRelationshipKeys(const CValueMap& values, const MetaLibrary::CMetaObject& object,
                             const MetaLibrary::CMetaRelationship& relationship, CKeyMap& keys,
                             CoreLibrary::CActivity& main);
    CValueMap WriteRow(const MetaLibrary::CMetaObject& written, const CBstr& queryId, CKeyMap& keys,
                       LONG writeType, CoreLibrary::CActivity& main);
    // Adds the typed key of property `name` of object; nothing for another name. The key
    // is null for the null text ("null" in any letter case) and for an empty text of a
    // property whose type is not text.
    void _AppendKey(const MetaLibrary::CMetaObject& object, const CBstr& name, const CBstr& text,
                    CKeyMap& keys);
    void _ReadRecord(const MetaLibrary::CMetaObject& object, CValueMap& result);
    void _ReadParameters(const MetaLibrary::CMetaObject& object, CValueMap& result);

    Conduit::CTablePtr table_;
    CPositionList positions_;
    CBstr tableName_;
    CBstr connection_;
    MetaLibrary::CDataAccess* select_ = nullptr;
    MetaLibrary::CMetaObject* object_ = nullptr;
    CBstr pluginName_;
    Conduit::CAbcDatasourcePlugin* plugin_ = nullptr;
    CTableReader* reader_;
    CSaveTables* tables_;
    CBstr modelName_;
};

}  // namespace Brenmoor::Strata
