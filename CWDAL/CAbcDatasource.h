// CAbcDatasource: a source of an object's rows. Reads write object XML into a writer;
// writes store one object's row and give back the key values the store holds for it.
//
// Made for one read or one saved element (CreateDatasource) and dropped after it; keeps
// nothing between requests. The order of the virtual operations is the data source's
// contract with its callers. Not for concurrent use.
#pragma once

#include <memory>

#include "CWDAL/KeyMap.h"
#include "MetaLibrary/MetaObject.h"
#include "MetaLibrary/MetaRelationship.h"
#include "Plinth/CForwardOnlyXML.h"

namespace Brenmoor::Strata {

class CSaveTables;
class CTableReader;

class CAbcDatasource {
public:
    virtual ~CAbcDatasource() = default;

    // The plug-in's capability mask (Conduit's kCapability bits); 0 without a plug-in.
    virtual LONG GetCapabilities() = 0;
    // Write one row of object (reached through relationship, or none): values are the
    // row's texts by lower-cased attribute; the result maps property names to the texts
    // of the key values the store holds after the write.
    virtual CValueMap Insert(const CValueMap& values, const MetaLibrary::CMetaObject& object,
                             const MetaLibrary::CMetaRelationship* relationship) = 0;
    virtual CValueMap Update(const CValueMap& values, const MetaLibrary::CMetaObject& object,
                             const MetaLibrary::CMetaRelationship* relationship) = 0;
    virtual CValueMap Delete(const CValueMap& values, const MetaLibrary::CMetaObject& object,
                             const MetaLibrary::CMetaRelationship* relationship) = 0;
    // Every row of the object's select data access (queryId empty: its default query).
    virtual void Read(CoreLibrary::CForwardOnlyXML* writer, const WCHAR* model, const WCHAR* object,
                      const WCHAR* queryId, bool deep) = 0;
    // The rows the keys select; with a "revision" key, the changes since that revision.
    virtual void ReadKeyed(CoreLibrary::CForwardOnlyXML* writer, const WCHAR* model,
                           const WCHAR* object, const WCHAR* queryId, CKeyMap& keys, bool deep,
                           bool single) = 0;
    // The objects related to a parent's row through relationship, selected by keys.
    virtual void ReadRelation(CoreLibrary::CForwardOnlyXML* writer, const WCHAR* model,
                              const MetaLibrary::CMetaObject& parent,
                              const MetaLibrary::CMetaRelationship& relationship, CKeyMap& keys,
                              bool deep) = 0;
};

// A relational data source for the plug-in of that name (model is not used). An empty
// name leaves the plug-in to the read's connection; a name no plug-in registered raises
// the data source manager's 8975. Reads hand their tables to reader, which must outlive
// the data source (null for a data source that only writes). Writes go through the
// tables of `tables` when given (a save's shared tables, which must outlive the data
// source), else through a table of the data source's own; so do relationship reads
// (the tables of a deep read's level).
std::unique_ptr<CAbcDatasource> CreateDatasource(const WCHAR* model, const WCHAR* plugin,
                                                 CTableReader* reader = nullptr,
                                                 CSaveTables* tables = nullptr);

}  // namespace Brenmoor::Strata
