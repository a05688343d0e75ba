// CTableDatasourcePlugin: the plug-in object of the table store, the data source
// "dcserver". It holds nothing: each CreateTable makes a new CCWCTable with its own
// statement interface.
//
// Owned by the data source manager from RegisterDatasources until its Shutdown.
// Thread-safety: none needed (no state).
#pragma once

#include "Conduit/CAbcDatasourcePlugin.h"

namespace Brenmoor::Tabula {

class CTableDatasourcePlugin : public Brenmoor::Conduit::CAbcDatasourcePlugin {
public:
    ~CTableDatasourcePlugin() override = default;

    // Base, insert, update, delete, SELECT through Execute, GetRecords: 63. UPDATE and
    // DELETE statements are not announced.
    LONG GetCapabilities() override;
    // A new table; an empty pointer when it cannot be made.
    Brenmoor::Conduit::CTablePtr CreateTable() override;
    Brenmoor::CoreLibrary::CBstr GetName() override;
};

}  // namespace Brenmoor::Tabula
