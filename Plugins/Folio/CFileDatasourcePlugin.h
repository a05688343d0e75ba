// CFileDatasourcePlugin: the plug-in object of the file store, the data source "file".
// It holds nothing: each CreateTable makes a new, closed CFileTable.
//
// Owned by the data source manager from RegisterDatasources until its Shutdown.
// Thread-safety: none needed (no state).
#pragma once

#include "Conduit/CAbcDatasourcePlugin.h"

namespace Brenmoor::Folio {

class CFileDatasourcePlugin : public Conduit::CAbcDatasourcePlugin {
public:
    ~CFileDatasourcePlugin() override = default;

    // Base, insert, update, delete: 15. No statements, no block reads.
    LONG GetCapabilities() override;
    // A new table; an empty pointer when it cannot be made.
    Conduit::CTablePtr CreateTable() override;
    CoreLibrary::CBstr GetName() override;
};

}  // namespace Brenmoor::Folio
