/*
 * Fills one shared schema from the registry, on first use, and answers model lookups from it.
 * getModel calls LoadSchemas, where one thread at a time may run loadAll; that walks the subkeys
 * of the Models key and sends each through LoadSchemaModel to CSchema::Load. The flag is set after
 * loadAll returns, so an error that leaves loadAll keeps the next use trying.
 */
#include "MetaLibrary/SchemaSingleton.h"

#include <atomic>
#include <mutex>

#include "Platform/Registry/Registry.h"
#include "Plinth/CRegistryEx.h"
#include "Plinth/cwtry"

namespace Brenmoor::MetaLibrary {
using CoreLibrary::CActivity;
using CoreLibrary::XError;

namespace {
const char16_t* kModelsKey = u"SOFTWARE\\Brenmoor Solutions\\Marlo5\\Models";
// Not a std::once_flag: a load that raised leaves the next use to try again, which
// std::call_once promises, but under ThreadSanitizer the next call waits for ever (its
// interception of pthread_once is not released by an exception).
std::mutex g_loadLock;
std::atomic<bool> g_loaded{false};
}  // namespace

CSchema& CSchemaSingleton::schema() {
    // Built at the first call, which C++ makes thread-safe. CSchemaSingleton objects hold no data,
    // so temporary ones reach this same schema.
    static CSchema instance;
    return instance;
}

void CSchemaSingleton::LoadSchemas() {
    CActivity activity("CSchemaSingleton::LoadSchemas");
    CActivity main("main", &activity);
    try {
        if (g_loaded.load(std::memory_order_acquire)) return;
        const std::lock_guard<std::mutex> hold(g_loadLock);
        // Checked again because another thread may have finished loading while this one waited.
        // Relaxed order is enough here, as the mutex already orders the two threads.
        if (g_loaded.load(std::memory_order_relaxed)) return;
        loadAll();
        // Pairs with the acquire load above: a thread that reads true without the lock also sees
        // the finished models.
        g_loaded.store(true, std::memory_order_release);
    }
    CW_CATCH_INNER(main)
}

void CSchemaSingleton::loadAll() {
    CoreLibrary::CRegistryEx models;
    if (models.OpenKey(HKEY_LOCAL_MACHINE, kModelsKey, KEY_READ) == 0) {
        throw XError(4876, CBstr(u"Open registry key failed (") + kModelsKey + u")");
    }
    CBstr name;
    for (int more = models.GetFirstKeyName(name); more != 0; more = models.GetNextKeyName(name)) {
        try {
            LoadSchemaModel(name.c_str());
        } catch (const CoreLibrary::XAbcBase& e) {
            // One broken repository must not take the other models with it.
            e.ReportError();
        }
    }
}

void CSchemaSingleton::LoadSchemaModel(const WCHAR* keyName) {
    CActivity activity("CSchemaSingleton::LoadSchemaModel");
    CActivity main("main", &activity);
    try {
        CBstr key = CBstr(kModelsKey) + u"\\" + keyName;
        main.SetAction("Get schema file");
        CBstr file;
        CoreLibrary::CRegistryEx::GetValue(HKEY_LOCAL_MACHINE, key.c_str(), u"RepositoryFile", file, u"");
        main.SetAction("Get schema path");
        CBstr path;
        int read = CoreLibrary::CRegistryEx::GetValue(HKEY_LOCAL_MACHINE, key.c_str(),
                                                      u"RepositoryPath", path, u"");
        // A bare drive root such as "C:\" has 3 characters and is passed over without an error, as
        // is a key with no path.
        if (read == 0 || path.Length() <= 3) return;
        main.SetAction("Load schema");
        schema().Load(key.c_str(), path.c_str(), file.c_str());
    }
    CW_CATCH_INNER(main)
}

CMetaModel* CSchemaSingleton::getModel(const WCHAR* name) {
    CActivity activity("CSchemaSingleton::getModel", &CoreLibrary::g_FileActivity);
    try {
        CSchemaSingleton().LoadSchemas();
    } catch (const CoreLibrary::XAbcBase& e) {
        // The lookup still runs after a reported error, so a caller sees null rather than an
        // exception when the Models key cannot be opened.
        e.ReportError();
    }
    return schema().getModel(name);
}

}  // namespace Brenmoor::MetaLibrary
