/*
 * Keeps two process-wide maps, one of plug-ins by lower-cased name and one of loaded libraries by
 * path. Init walks the registry's subkeys and passes them to LoadModule, which loads a library and
 * calls its entry point; that call comes back into AddDatasource, which fills the plug-in map.
 * GetDatasourcePlugin answers lookups from the same map. Shutdown empties both maps, and plug-in
 * pointers handed out earlier are dead from then on.
 */
#include "Conduit/CConduit.h"

#include <map>
#include <string>
#include <utility>

#include "Platform/Com/Com.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Kernel/Module.h"
#include "Plinth/CCWEventLogBridge.h"
#include "Plinth/CRegistryEx.h"
#include "Plinth/TChar.h"
#include "Plinth/cwtry"

namespace Brenmoor::Conduit {

using CoreLibrary::CActivity;
using CoreLibrary::CCWEventLogBridge;
using CoreLibrary::CRegistryEx;
using CoreLibrary::XError;

namespace {

constexpr LONG kLoadError = 8962;
constexpr LONG kUnknownSource = 8975;
constexpr const WCHAR* kPluginsKey = u"SOFTWARE\\Brenmoor Solutions\\Marlo5\\Plugins";
constexpr const WCHAR* kStartupMutex = u"ZOR_CONDUITEFCDD7AD_A9A5_4776_82E5_DAB827727DD3";

struct Module {
    HMODULE handle;
    RegisterDatasourcesFunction entry;
};

// The map is allocated once and not destroyed at process exit, so a CConduit with static lifetime
// can still run Shutdown from its destructor, whatever the order of static destruction.
std::map<CBstr, CAbcDatasourcePlugin*>& Plugins() {
    static auto* plugins = new std::map<CBstr, CAbcDatasourcePlugin*>;
    return *plugins;
}

std::map<std::string, Module>& Modules() {
    static auto* modules = new std::map<std::string, Module>;
    return *modules;
}

// The system's text for the calling thread's last error, "HRESULT_%x" when it has none.
CBstr LastErrorText() {
    // Read before anything else here, since a later system call may overwrite the thread's last
    // error.
    DWORD code = GetLastError();
    const std::u16string text = Platform::SystemMessageText(code);
    if (!text.empty()) return CBstr(text.c_str());
    CBstr fallback;
    fallback.Format(u"HRESULT_%x", code);
    return fallback;
}

// The start-up mutex is asked for but never waited for: each process has registries of
// its own, so it orders nothing; it is kept because other programs may look for it.
class StartupMutex {
public:
    // TRUE asks for ownership, but when the named mutex already exists the call returns a handle
    // without it. ReleaseMutex then just fails, and its result is not used.
    StartupMutex() : handle_(CreateMutexW(nullptr, TRUE, kStartupMutex)) {}
    ~StartupMutex() {
        if (handle_ == nullptr) return;
        ReleaseMutex(handle_);
        CloseHandle(handle_);
    }
    StartupMutex(const StartupMutex&) = delete;
    StartupMutex& operator=(const StartupMutex&) = delete;

private:
    HANDLE handle_;
};

void LoadModule(const CBstr& subkey, CConduit* manager) {
    CActivity activity("loadmodule");
    CActivity main("main", &activity);
    try {
        if (subkey.Length() == 0 || manager == nullptr) {
            CCWEventLogBridge::_Warning(u"loadmodule in conduit project called incorrectly", u"Conduit", 0);
            return;
        }
        main.SetAction("Read plugin path");
        CBstr keyPath = CBstr(kPluginsKey) + u"\\" + subkey;
        CBstr path;
        // A missing value or a path of three characters or fewer, such as "bad", is logged and
        // skipped, so Init goes on with the next subkey; failures further down throw and end Init.
        if (!CRegistryEx::GetValue(HKEY_LOCAL_MACHINE, keyPath.c_str(), u"PluginPath", path, u"") ||
            path.Length() <= 3) {
            CBstr text = CBstr(u"Conduit failed to open registry key (") + keyPath +
                         u"), not all datasources will be available.";
            CCWEventLogBridge::_Warning(text.c_str(), u"Conduit", 0);
            return;
        }
        CoreLibrary::_tchar_t narrowPath(path.c_str());
        std::string key(static_cast<const char*>(narrowPath));
        // Paths are compared as written: a repeated "/x/p.so" stops here, while "/x/./p.so" counts
        // as a new library and has its entry point called again.
        if (Modules().count(key) != 0) return;

        main.SetAction("Load library");
        HMODULE handle = LoadLibraryA(narrowPath);
        if (handle == nullptr)
            throw XError(kLoadError, CBstr(u"Failed to load the datasource plugin '") + path + u"', system reports (" +
                                         LastErrorText() + u").");
        main.SetAction("Register datasources");
        const CBstr entryError =
            CBstr(u"Failed to locate the entry point 'RegisterDatasources' in the datasource plugin '") + path + u"'.";
        auto entry = reinterpret_cast<RegisterDatasourcesFunction>(GetProcAddress(handle, "RegisterDatasources"));
        // The count taken before the entry point runs shows whether it added a plug-in, even when
        // it answers false. With 2 before and 2 after, the library is freed; with 3 after, it
        // stays loaded, because the added plug-in's code, its destructor included, lives there.
        const size_t registered = Plugins().size();
        if (entry == nullptr || !entry(manager, 0)) {
            // A library that registered nothing holds no code anyone will call.
            if (Plugins().size() == registered) FreeLibrary(handle);
            throw XError(kLoadError, entryError);
        }
        if (!Modules().emplace(key, Module{handle, entry}).second)
            throw XError(kLoadError, CBstr(u"Failed to insert datasource plugin '") + path + u"'.");
    }
    CW_CATCH_INNER(main)
}

}  // namespace

// Destroying one CConduit empties the registries for the whole process, including plug-ins loaded
// through another object.
CConduit::~CConduit() { Shutdown(); }

void CConduit::Init() {
    CActivity activity("CConduit::Init");
    CActivity main("main", &activity);
    StartupMutex mutex;
    try {
        main.SetAction("Open plugins key");
        CRegistryEx plugins;
        if (!plugins.OpenKey(HKEY_LOCAL_MACHINE, kPluginsKey, KEY_READ))
            throw XError(kLoadError, CBstr(u"Conduit failed to open registry (") + kPluginsKey +
                                         u"), system reports '" + LastErrorText() + u"'");
        main.SetAction("Load plugins");
        CBstr name;
        // An exception from LoadModule leaves the loop; libraries loaded before it stay registered
        // until Shutdown.
        for (int more = plugins.GetFirstKeyName(name); more; more = plugins.GetNextKeyName(name))
            LoadModule(name, this);
    }
    CW_CATCH_INNER(main)
}

bool CConduit::AddDatasource(CAbcDatasourcePlugin* plugin) {
    CActivity activity("CConduit::AddDatasource");
    CActivity main("main", &activity);
    try {
        main.SetAction("Get plugins");
        CBstr key = CoreLibrary::toLowerKey(plugin->GetName());
        main.SetAction("Insert plugin");
        // emplace does not replace: once "TestSource" is in, "TESTSOURCE" yields the same key, the
        // first plug-in stays and the answer is false, which leaves the new object with the
        // caller.
        bool inserted = Plugins().emplace(key, plugin).second;
        main.SetAction("Plugin inserted");
        return inserted;
    }
    CW_CATCH_INNER(main)
}

void CConduit::Shutdown() {
    CActivity activity("CConduit::Shutdown");
    CActivity main("main", &activity);
    StartupMutex mutex;
    try {
        // Plug-ins go before their libraries: a plug-in's destructor is its library's code.
        main.SetAction("Pre-Plugin release");
        // Taking the map out first leaves the registry empty before a destructor runs, so a second
        // Shutdown finds nothing to delete twice.
        auto plugins = std::exchange(Plugins(), {});
        for (auto& [name, plugin] : plugins) delete plugin;
        main.SetAction("Pre-Module release");
        auto modules = std::exchange(Modules(), {});
        for (auto& [path, module] : modules) FreeLibrary(module.handle);
        main.SetAction("Finished");
    } catch (...) {
        CoreLibrary::ReportCaught(main, __FILE__, __LINE__);
    }
}

CAbcDatasourcePlugin* GetDatasourcePlugin(const WCHAR* name) {
    CActivity activity("GetDatasourcePlugin");
    CActivity main("main", &activity);
    try {
        main.SetAction("Get plugins");
        // Must fold the name exactly as AddDatasource does, or registered plug-ins would not be
        // found. A null name is looked up as an empty one.
        CBstr key = CoreLibrary::toLowerKey(name == nullptr ? u"" : name);
        main.SetAction("Find plugin");
        auto found = Plugins().find(key);
        if (found == Plugins().end()) {
            CBstr message;
            message.Format(u"Unknown Data Source CAbcTable [%s]", name == nullptr ? u"" : name);
            throw XError(kUnknownSource, message);
        }
        main.SetAction("Plugin find complete");
        return found->second;
    }
    CW_CATCH_INNER(main)
}

CAbcDatasourcePlugin* GetDatasourcePlugin(const CBstr& name) { return GetDatasourcePlugin(name.c_str()); }

CAbcDatasourcePlugin::~CAbcDatasourcePlugin() = default;

}  // namespace Brenmoor::Conduit
