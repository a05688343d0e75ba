// CConduit: the data source manager. It loads the plug-in libraries listed under
// HKEY_LOCAL_MACHINE "SOFTWARE\Brenmoor Solutions\Marlo5\Plugins" (one subkey per
// library, its string value "PluginPath" the library's path), lets each register its
// plug-ins through RegisterDatasources, hands the plug-ins out by data source name, and
// at shutdown deletes the plug-ins and then unloads their libraries.
//
// Every CConduit works on the same two process-wide registries (plug-ins by lower-cased
// name, libraries by path as read), so which object is used makes no difference. The
// registries carry no lock: Init and Shutdown run while the owning component starts and
// stops, lookups in between.
//
// Failures: XError 8962 (loading) and 8975 (unknown data source). Shutdown never throws.
#pragma once

#include "Conduit/CAbcDatasourcePlugin.h"
#include "Conduit/Export.h"

namespace Brenmoor::Conduit {

class CONDUIT_API CConduit {
public:
    CConduit() = default;
    CConduit(const CConduit&) {}
    CConduit& operator=(const CConduit&) { return *this; }
    virtual ~CConduit();  // runs Shutdown

    // Loads every listed library in the registry's order of the subkeys; stops at the
    // first library that fails.
    void Init();
    // Registers plugin under its lower-cased name and takes ownership; false (and the
    // caller keeps it) when the name is taken. Requires: plugin is not null.
    bool AddDatasource(CAbcDatasourcePlugin* plugin);
    // Deletes every plug-in, then unloads every library. A second call does nothing.
    void Shutdown();
};

// The plug-in registered under the lower-cased name, owned by the manager until
// Shutdown; XError 8975 "Unknown Data Source CAbcTable [<name>]" when none is.
CONDUIT_API CAbcDatasourcePlugin* GetDatasourcePlugin(const WCHAR* name);
CONDUIT_API CAbcDatasourcePlugin* GetDatasourcePlugin(const CBstr& name);

}  // namespace Brenmoor::Conduit
