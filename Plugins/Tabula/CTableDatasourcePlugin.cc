/*
 * Creates the table store's plug-in, offers it to the data source manager, and makes a separate
 * table for each request.
 */
#include "Plugins/Tabula/CTableDatasourcePlugin.h"

#include <cstdint>
#include <new>

#include "Conduit/CConduit.h"
#include "Plugins/Tabula/CWCTable.h"

namespace Brenmoor::Tabula {

using namespace Brenmoor::Conduit;

LONG CTableDatasourcePlugin::GetCapabilities() {
    return kCapabilityBase | kCapabilityInsert | kCapabilityUpdate | kCapabilityDelete |
           kCapabilitySelect | kCapabilityGetRecords | kCapabilityRefusesStaleChanges;
}

CTablePtr CTableDatasourcePlugin::CreateTable() {
    // nothrow covers the allocation alone; an exception from the constructor still reaches the
    // caller.
    CCWCTable* table = new (std::nothrow) CCWCTable;
    return CTablePtr(table);
}

Brenmoor::CoreLibrary::CBstr CTableDatasourcePlugin::GetName() {
    return Brenmoor::CoreLibrary::CBstr(u"dcserver");
}

}  // namespace Brenmoor::Tabula

// The library's one export: registers the table store with the data source manager.
extern "C" __attribute__((visibility("default"))) bool RegisterDatasources(
    Brenmoor::Conduit::CConduit* manager, std::int32_t /*reserved*/) {
    auto* plugin = new (std::nothrow) Brenmoor::Tabula::CTableDatasourcePlugin;
    if (plugin == nullptr) return false;
    if (manager->AddDatasource(plugin)) return true;
    // The manager owns the plug-in once AddDatasource returns true; a refused one still belongs to
    // this function.
    delete plugin;
    return false;
}
