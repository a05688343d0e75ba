// CAbcDatasourcePlugin: a data source plug-in, registered with the data source manager
// under its name and asked for new tables.
//
// The virtual operations' order is a binary contract between libraries. The manager
// owns a registered plug-in and deletes it at shutdown, before the plug-in's library is
// unloaded; tables made by a plug-in must be released before then.
//
// A plug-in library exports one unmangled function:
//     extern "C" bool RegisterDatasources(CConduit* manager, int32_t reserved);
// which creates its plug-ins with new, hands each to manager->AddDatasource, deletes an
// object the manager refused, and answers whether its plug-ins are registered.
#pragma once

#include <cstdint>

#include "Conduit/CTablePtr.h"
#include "Conduit/Export.h"

namespace Brenmoor::Conduit {

class CConduit;

// Bits of GetCapabilities.
enum : LONG {
    kCapabilityBase = 0x1,
    kCapabilityInsert = 0x2,
    kCapabilityUpdate = 0x4,
    kCapabilityDelete = 0x8,
    kCapabilitySelect = 0x10,      // SELECT statements through Execute
    kCapabilityGetRecords = 0x20,  // rows in blocks through GetRecords
    kCapabilityStatements = 0x40,  // UPDATE and DELETE statements through Execute
    // A table's first change is refused when another writer committed the table after it
    // was read (CWCache/ChangedAfterRead.h): the data access server may repeat the write.
    kCapabilityRefusesStaleChanges = 0x80,
};

class CONDUIT_API CAbcDatasourcePlugin {
public:
    CAbcDatasourcePlugin() = default;
    CAbcDatasourcePlugin(const CAbcDatasourcePlugin&) = default;
    CAbcDatasourcePlugin& operator=(const CAbcDatasourcePlugin&) { return *this; }
    virtual ~CAbcDatasourcePlugin();

    virtual LONG GetCapabilities() = 0;
    // A new, unopened table of the plug-in.
    virtual CTablePtr CreateTable() = 0;
    // The data source name, looked up without regard to case.
    virtual CBstr GetName() = 0;
};

using RegisterDatasourcesFunction = bool (*)(CConduit* manager, std::int32_t reserved);

}  // namespace Brenmoor::Conduit
