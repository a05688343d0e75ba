// CRelDatasource: construction and the read side (InitSelect, GetData, the reads).
#include "CWDAL/CRelDatasource.h"

#include <memory>

#include "CWDAL/CSQLStatement.h"
#include "CWDAL/CSaveTables.h"
#include "CWDAL/CXPathProcessor.h"
#include "CWDAL/Formatted.h"
#include "CWDAL/MetaSchema.h"
#include "CWDAL/TableReader.h"
#include "CWDAL/ValueText.h"
#include "Conduit/CConduit.h"
#include "MetaLibrary/MetaCaching.h"
#include "MetaLibrary/MetaProperty.h"
#include "Plinth/cwtry"

namespace Brenmoor::Strata {

using Conduit::CTablePtr;
using CoreLibrary::CActivity;
using CoreLibrary::XError;
using MetaLibrary::CMetaProperty;

namespace {

// The presence of the key alone decides; its value plays no part.
bool IsRevisionRead(const CKeyMap& keys) { return keys.find(u"revision") != keys.end(); }

// Tells accesses that are run as a command from those that read a table. Null counts as no
// command, which matters for revision reads, where InitSelect leaves select_ null.
bool IsCommand(const MetaLibrary::CDataAccess* access) {
    if (access == nullptr) return false;
    const LONG type = access->getType();
    return type == MetaLibrary::daProc || type == MetaLibrary::daReplace ||
           type == MetaLibrary::daDirect;
}

// The column of a key entry: the alias of the object's property of that name, or empty.
CBstr KeyColumn(const MetaLibrary::CMetaObject& object, const CKeyEntry& entry) {
    // The callers take an empty result as a sign to skip the entry.
    const CMetaProperty* property = object.getProperty(entry.attribute.c_str());
    return property != nullptr ? property->getAlias() : CBstr();
}

// A revision table name holds key values: one that could lead out of the container, or
// into another table's folder, is refused.
void CheckPathValue(const CBstr& value) {
    // The test for ".." is a plain search, so a value such as "a..b" is refused as well as a real
    // step up.
    if (value.Find(u'\\') >= 0 || value.Find(u'/') >= 0 || value.Find(u"..") >= 0) {
        throw XError(
            8974, Formatted(u"Key value (%s) not allowed in a revision table name", value.c_str()));
    }
}

// Keys that a filter states as the SELECT would: each an equality or comparison with
// a value (no null, no row position).
bool IsPlainFilter(const CKeyMap& keys) {
    // An empty map passes, since it has no entry that a filter could not state.
    for (const auto& [name, entry] : keys)
        if (entry.isNull || entry.op.Length() == 0 || entry.attribute == kPositionAttribute)
            return false;
    return true;
}

}  // namespace

// Either pointer may be null: without a reader the three read methods raise 8979, and without
// tables GetData creates a new table for each call.
std::unique_ptr<CAbcDatasource> CreateDatasource(const WCHAR*, const WCHAR* plugin,
                                                 CTableReader* reader, CSaveTables* tables) {
    return std::make_unique<CRelDatasource>(plugin, reader, tables);
}

CRelDatasource::CRelDatasource(const WCHAR* pluginName, CTableReader* reader, CSaveTables* tables)
    : pluginName_(CoreLibrary::toLower(pluginName)), reader_(reader), tables_(tables) {
    // With an empty name the choice is left to InitSelect, which takes the plug-in from the
    // object's connection.
    if (pluginName_.Length() > 0) plugin_ = Conduit::GetDatasourcePlugin(pluginName_);
}

LONG CRelDatasource::GetCapabilities() {
    return plugin_ != nullptr ? plugin_->GetCapabilities() : 0;
}

// Resolves model, object and query into the state that the other methods work from: object_,
// select_, plugin_, connection_, tableName_ and positions_. It has to run before GetData, and it
// replaces the plug-in that the constructor chose.
void CRelDatasource::InitSelect(const WCHAR* model, const WCHAR* object, const WCHAR* queryId,
                                const WCHAR* use, const CKeyMap& keys) {
    CActivity activity("CRelDatasource::InitSelect");
    CActivity main("main", &activity);
    try {
        // Cleared before any lookup, so that when this object is used again, a failure or a
        // missing connection cannot leave the previous call's query, plug-in or row conditions in
        // force.
        tableName_ = CBstr();
        select_ = nullptr;
        plugin_ = nullptr;
        positions_.clear();
        MetaLibrary::CMetaModel* schema = GetMetaSchema(model);
        object_ = schema != nullptr ? schema->getObject(object) : nullptr;
        // An unknown model and an unknown object end in the same error, because object_ is null in
        // both cases.
        if (object_ == nullptr) {
            throw XError(8965, u"Object does not exist in this model, or object name not found");
        }
        modelName_ = schema->getName();
        MetaLibrary::CMetaConnection* connection = nullptr;
        if (IsRevisionRead(keys)) {
            main.SetAction("Build Cache Table Path");
            // The base of the name has to be set first, as RevisionTable appends to it.
            tableName_ = object_->getName() + u"\\" + CBstr(queryId);
            RevisionTable(keys);
            main.SetAction("Get CWCache Settings");
            MetaLibrary::CCWCacheSettings* settings = object_->getCWCacheSettings();
            // Without settings the connection stays null and so does plugin_. That is no error
            // yet: ReadRelation then skips the level, while GetData raises 8976.
            connection = settings != nullptr ? settings->getDCConnection() : nullptr;
        } else {
            select_ = object_->getQuery(1, queryId, use);
            connection = object_->getSelectConnection(u"select", queryId, u"raw");
            // A normal read needs both the query and its connection, so unlike a revision read it
            // fails here if either is missing.
            if (select_ == nullptr || connection == nullptr) {
                throw XError(8965, Formatted(u"Data Connection for Query [%s] of Object [%s] in "
                                             u"Model [%s] Not Found",
                                             CBstr(queryId).c_str(), CBstr(object).c_str(),
                                             CBstr(model).c_str()));
            }
            main.SetAction("Tablename");
            tableName_ = select_->getName();
        }
        // Only a revision read can arrive here with a null connection.
        if (connection != nullptr) {
            pluginName_ = CoreLibrary::toLower(connection->getType());
            plugin_ = Conduit::GetDatasourcePlugin(pluginName_);
            connection_ = connection->getConnectionString();
        }
        for (const auto& [name, entry] : keys) {
            // Row-number conditions are collected for the reader, which gets them together with
            // the table. A key with operator "<=" and value 20 becomes a condition that holds for
            // rows 1 to 20. The entry is recognised by its attribute, not by its name in the map.
            if (entry.attribute == kPositionAttribute)
                positions_.emplace_back(entry.op.c_str(), ValueText(entry.value).c_str());
        }
    }
    CW_CATCH_INNER(main)
}

// Adds one "\attribute=value" part per relationship key to tableName_. The parts follow the order
// of the map, so the same keys have to come in the same order to name the same table.
void CRelDatasource::RevisionTable(const CKeyMap& keys) {
    for (const auto& [name, entry] : keys) {
        // Keys that the caller stated, and the revision key itself, are not part of the name.
        if (!entry.fromRelationship || entry.attribute.CompareNoCase(u"revision") == 0) continue;
        // A null key still gets its part, with the text "null", so the number of parts does not
        // depend on the values.
        const CBstr value = entry.isNull ? CBstr(u"null") : ValueText(entry.value);
        CheckPathValue(value);
        // With object Order, query default and a relationship key id of 7, the name becomes
        // "Order\default\id=7".
        tableName_ += CBstr(u"\\") + entry.attribute + u"=" + value;
    }
}

// Takes one of three ways to the rows: a command is run, a plug-in without SELECT opens the whole
// table and filters it, and any other gets a SELECT statement. Null keys mean no restriction.
CTablePtr CRelDatasource::GetData(const CKeyMap* keys, bool revision) {
    CActivity activity("CRelDatasource::GetData");
    CActivity main("main", &activity);
    try {
        if (plugin_ == nullptr)
            throw XError(8976, Formatted(u"Unknown Data source [%s]", pluginName_.c_str()));
        main.SetAction("Get Table");
        CTablePtr table = plugin_->CreateTable();
        // Checked before the capabilities, because a command is run in the same way whatever the
        // plug-in can do. Null keys are passed on as an empty map.
        if (IsCommand(select_)) {
            RunCommand(table, *select_, connection_, keys != nullptr ? *keys : CKeyMap());
            return table;
        }
        main.PushActivity("Table");
        // A plug-in that cannot select knows nothing of columns or conditions, so the table is
        // opened by name and the keys are turned into a filter text afterwards.
        if ((plugin_->GetCapabilities() & Conduit::kCapabilitySelect) == 0) {
            main.SetAction("Open Connection");
            table->Open(connection_.c_str(), tableName_.c_str());
            if (keys != nullptr) {
                main.SetAction("Create Filter");
                const CBstr filter = FilterText(*keys);
                main.SetAction("Filter");
                table->Filter(filter.c_str());
            }
            return table;
        }
        CSQLStatement statement;
        main.SetAction("Attach Field Names");
        AddColumns(statement, revision);
        main.SetAction("Attach Table Name");
        statement.AddTable(std::make_unique<CSQLText>(tableName_));
        if (keys != nullptr) {
            main.SetAction("Attach Expressions");
            AddConditions(statement, *keys, revision);
        }
        main.SetAction("Get SQL");
        // Columns, table and conditions are all attached before the statement is built, and Select
        // takes its text only after that.
        statement.BuildSelect();
        main.SetAction("Open Connection");
        Select(*table, statement);
        return table;
    }
    CW_CATCH_INNER(main)
}

// The variant for the children of one parent row. Where the keys can be put as a filter, it reuses
// a table shared by the whole deep read instead of running one statement per parent; otherwise it
// builds a SELECT.
CTablePtr CRelDatasource::GetData(const MetaLibrary::CMetaObject& parent,
                                  const MetaLibrary::CMetaRelationship& relationship,
                                  const CKeyMap& keys, bool revision) {
    CActivity activity("CRelDatasource::GetData()");
    CActivity main("main", &activity);
    try {
        if (plugin_ == nullptr)
            throw XError(8976, Formatted(u"Unknown Data source  [%s]", pluginName_.c_str()));
        if (IsCommand(select_)) {
            main.SetAction("Get Table");
            CTablePtr table = plugin_->CreateTable();
            RunCommand(table, *select_, connection_, keys);
            return table;
        }
        // Only the type name "ado", in any case, marks a relation that goes through a further
        // table. After a revision InitSelect select_ is null, so via is false.
        const bool via = select_ != nullptr && select_->getTypeName().CompareNoCase(u"ado") == 0;
        main.SetAction("Get Table");
        // The shared table serves only when a filter can say everything: a via relation needs a
        // join, a revision has a table name of its own, and null or position keys have no filter
        // form here.
        if (tables_ != nullptr && !via && !revision && IsPlainFilter(keys)) {
            // The deep read's table of this level: loaded once, filtered per parent row.
            CTablePtr table = tables_->Table(*plugin_, connection_, tableName_);
            // Opening happens on the first use only, while the filter is set anew on every call,
            // because each parent row brings other key values.
            if (!table->IsOpen()) table->Open(connection_.c_str(), tableName_.c_str());
            table->Filter(FilterText(keys).c_str());
            return table;
        }
        CTablePtr table = plugin_->CreateTable();
        CSQLStatement statement;
        main.SetAction("Build SQL Statement");
        AddColumns(statement, revision);
        main.SetAction("Get Table Names");
        statement.AddTable(std::make_unique<CSQLText>(tableName_));
        if (via) {
            statement.AddTable(std::make_unique<CSQLText>(tableName_));
            statement.AddTable(std::make_unique<CSQLText>(relationship.getVia()));
        }
        main.SetAction("Attach WHERE conditions");
        AddConditions(statement, keys, revision);
        if (via) {
            main.SetAction("Attach Relation Element");
            statement.AddWhere(std::make_unique<CSQLJoin>(relationship, parent));
        }
        main.SetAction("Build SQL Statement");
        statement.BuildSelect();
        main.SetAction("Execute SQL");
        Select(*table, statement);
        return table;
    }
    CW_CATCH_INNER(main)
}

// A revision read asks for all columns with a bare "*"; other reads name the columns of the object
// one by one, each qualified with the table name.
void CRelDatasource::AddColumns(CSQLStatement& statement, bool revision) const {
    if (revision) {
        statement.AddField(std::make_unique<CSQLColumn>(CBstr(), CBstr(u"*")));
        return;
    }
    for (int i = 0; i < object_->getPropertyCount(); ++i) {
        const CBstr alias = object_->getProperty(i)->getAlias();
        // A property without an alias has no column to select, so it is left out.
        if (alias.Length() > 0) statement.AddField(std::make_unique<CSQLColumn>(tableName_, alias));
    }
}

void CRelDatasource::AddConditions(CSQLStatement& statement, const CKeyMap& keys,
                                   bool revision) const {
    for (const auto& [name, entry] : keys) {
        // The alias is looked up on object_, so InitSelect must have set it to the object being
        // read, which for a relation is the child.
        const CBstr alias = KeyColumn(*object_, entry);
        // A revision table's name already holds the relationship's keys.
        if (alias.Length() == 0 || (revision && entry.fromRelationship)) continue;
        statement.AddWhere(std::make_unique<CSQLCompare>(tableName_, alias, entry.op, entry.value));
    }
}

// Needs a statement on which BuildSelect has already run, as both callers see to. The row count is
// required by Execute but not passed on.
void CRelDatasource::Select(Conduit::CAbcTable& table, CSQLStatement& statement) const {
    LONG rows = 0;
    table.Execute(connection_.c_str(), statement.GetText().c_str(), &rows);
}

CBstr CRelDatasource::FilterText(const CKeyMap& keys) const {
    CBstr filter;
    for (const auto& [name, entry] : keys) {
        const CBstr alias = KeyColumn(*object_, entry);
        if (alias.Length() == 0) continue;
        // The test looks at the text so far and not at the entry's place in the map, so skipped
        // entries leave no stray AND: if the first of three keys has no column, the result still
        // starts with the second.
        if (filter.Length() > 0) filter += u" AND ";
        // The operator goes in as written, without spaces, and the value is always quoted, numbers
        // included.
        filter += alias + entry.op + QuotedLiteral(ValueText(entry.value));
    }
    return filter;
}

// Each read method calls this before InitSelect, so a missing reader is reported before any
// connection or plug-in is touched.
CTableReader& CRelDatasource::Reader() const {
    if (reader_ == nullptr) throw XError(8979, u"No reader for the rows of a read");
    return *reader_;
}

// Reads the object without keys. The empty map gives InitSelect no row conditions, so positions_
// is empty when it reaches the reader, and GetData gets null and adds no restriction.
void CRelDatasource::Read(CoreLibrary::CForwardOnlyXML* writer, const WCHAR* model,
                          const WCHAR* object, const WCHAR* queryId, bool deep) {
    CActivity activity("CRelDatasource::Read()");
    CActivity main("main", &activity);
    try {
        main.SetAction("Select");
        CTableReader& reader = Reader();
        CKeyMap none;
        InitSelect(model, object, queryId, u"raw", none);
        CTablePtr table = GetData(nullptr, false);
        reader.ProcessData(writer, *object_, none, table, positions_, deep, false, false);
    }
    CW_CATCH_INNER(main)
}

void CRelDatasource::ReadKeyed(CoreLibrary::CForwardOnlyXML* writer, const WCHAR* model,
                               const WCHAR* object, const WCHAR* queryId, CKeyMap& keys, bool deep,
                               bool single) {
    CActivity activity("CRelDatasource::ReadKeyed()");
    CActivity main("main", &activity);
    try {
        main.SetAction("Select");
        CTableReader& reader = Reader();
        InitSelect(model, object, queryId, u"raw", keys);
        // InitSelect made the same test on the same keys, so the table name and the way of reading
        // agree.
        if (IsRevisionRead(keys)) {
            CTablePtr table = GetData(&keys, true);
            reader.ProcessRevisions(writer, *object_, keys, table, deep, single);
            return;
        }
        CTablePtr table = GetData(&keys, false);
        // Asked only after InitSelect, since that call decides which plug-in the answer comes
        // from.
        const bool bulk = (GetCapabilities() & Conduit::kCapabilityGetRecords) != 0;
        reader.ProcessData(writer, *object_, keys, table, positions_, deep, single, bulk);
    }
    CW_CATCH_INNER(main)
}

// Reads one level below a parent. The object and query come from the relationship, so after
// InitSelect object_ is the child, while parent is needed only for the join in GetData.
void CRelDatasource::ReadRelation(CoreLibrary::CForwardOnlyXML* writer, const WCHAR* model,
                                  const MetaLibrary::CMetaObject& parent,
                                  const MetaLibrary::CMetaRelationship& relationship, CKeyMap& keys,
                                  bool deep) {
    CActivity activity("CRelDatasource::ReadRelation()");
    CActivity main("main", &activity);
    try {
        main.SetAction("Select");
        CTableReader& reader = Reader();
        InitSelect(model, relationship.getChildObject()->getName().c_str(),
                   relationship.getQueryName().c_str(), u"raw", keys);
        // A level without a plug-in is left out and the rest of the deep read goes on; ReadKeyed
        // in the same state would get error 8976 from GetData.
        if (plugin_ == nullptr) return;
        if (IsRevisionRead(keys)) {
            main.SetAction("Get Data (revision)");
            CTablePtr table = GetData(parent, relationship, keys, true);
            main.SetAction("Process Data (revision)");
            reader.ProcessRevisions(writer, *object_, keys, table, deep, false);
            return;
        }
        main.SetAction("Get Data (normal)");
        CTablePtr table = GetData(parent, relationship, keys, false);
        main.SetAction("Process Data (normal)");
        // Both the single form and bulk reading are switched off here, whatever the plug-in
        // offers, whereas ReadKeyed passes them on.
        reader.ProcessData(writer, *object_, keys, table, positions_, deep, false, false);
    }
    CW_CATCH_INNER(main)
}

}  // namespace Brenmoor::Strata
