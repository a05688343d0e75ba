/*
 * Makes the file store known to the data source manager: RegisterDatasources creates the plug-in
 * object and offers it to the manager, and its CreateTable makes the tables.
 */
#include "Plugins/Folio/CFileDatasourcePlugin.h"

#include <cstdint>
#include <new>

#include "Conduit/CConduit.h"
#include "Plugins/Folio/CFileTable.h"

namespace Brenmoor::Folio {

using namespace Brenmoor::Conduit;

LONG CFileDatasourcePlugin::GetCapabilities() {
    return kCapabilityBase | kCapabilityInsert | kCapabilityUpdate | kCapabilityDelete;
}

CTablePtr CFileDatasourcePlugin::CreateTable() { return CTablePtr(new (std::nothrow) CFileTable); }

CoreLibrary::CBstr CFileDatasourcePlugin::GetName() { return CoreLibrary::CBstr(u"file"); }

}  // namespace Brenmoor::Folio

// The library's one export: registers the file store with the data source manager.
extern "C" __attribute__((visibility("default"))) bool RegisterDatasources(
    Brenmoor::Conduit::CConduit* manager, std::int32_t /*reserved*/) {
    auto* plugin = new (std::nothrow) Brenmoor::Folio::CFileDatasourcePlugin;
    if (plugin == nullptr) return false;
    // A true answer passes ownership to the manager; a refused plug-in is still this function's to
    // delete.
    if (manager->AddDatasource(plugin)) return true;
    delete plugin;
    return false;
}
