// The cache server program's module; see CExeModule.h.

#include "ZORMemory/CExeModule.h"

#include <signal.h>

#include <string>

#include "Platform/Text/Format.h"
#include "Platform/Com/Guid.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Base/Log.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/Text.h"
#include "Plinth/CCWEventLogBridge.h"
#include "Plinth/CRegistryEx.h"
#include "Plinth/cwtry"
#include "ZORMemory/CCache.h"
#include "ZORMemory/CacheWire.h"

namespace Brenmoor::ZORMemory {

using CoreLibrary::CActivity;
using CoreLibrary::CCWEventLogBridge;
using Platform::Bytes;
using Platform::LocalServer;

namespace {

// {83B1EC51-CDE6-47BE-93F4-B0A98545808D}
constexpr GUID kAppId = {
    0x83B1EC51, 0xCDE6, 0x47BE, {0x93, 0xF4, 0xB0, 0xA9, 0x85, 0x45, 0x80, 0x8D}};
constexpr const WCHAR* kInstanceMutex = u"{57EC62E6-AD45-494e-9DE0-86E4AD292402}";
constexpr const WCHAR* kProgramName = u"ZORMemory";

const Platform::ClassRegistration kClass{CLSID_Cache, u"Cache Class", u"ZORMemory.Cache.1",
                                         u"ZORMemory.Cache"};

bool SetClassesString(const std::u16string& key, const WCHAR* name, const std::u16string& text) {
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                        &handle, nullptr) != ERROR_SUCCESS)
        return false;
    LONG rc = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(handle);
    return rc == ERROR_SUCCESS;
}

std::u16string AppIdKey() { return u"AppID\\" + Platform::GuidToString(kAppId); }
std::u16string TypeLibKey() { return u"TypeLib\\" + Platform::GuidToString(LIBID_ZORMEMORYLib); }
std::u16string ClassKey() { return u"CLSID\\" + Platform::GuidToString(CLSID_Cache); }

LocalServer* g_server = nullptr;

void StopOnSignal(int) {
    if (g_server) g_server->Stop();
}

std::u16string UserName() {
    WCHAR user[257] = {};
    DWORD size = 257;
    if (!GetUserNameW(user, &size)) return u"";
    return user;
}

DWORD IdleMilliseconds() {
    DWORD idle = CExeModule::kDefaultIdleMilliseconds;
    CoreLibrary::CRegistryEx::GetDWORDValue(HKEY_LOCAL_MACHINE, kQueryResultCacheKey,
                                            u"IdleTimeout", &idle,
                                            CExeModule::kDefaultIdleMilliseconds);
    return idle;
}

}  // namespace

CommandLineAction ParseCommandLine(std::u16string_view line) {
    for (size_t at = line.find_first_of(u"-/"); at != std::u16string_view::npos;
         at = line.find_first_of(u"-/", at + 1)) {
        std::u16string_view rest = line.substr(at + 1);
        if (Platform::EqualsNoCaseAscii(rest, u"UnregServer")) return CommandLineAction::Unregister;
        if (Platform::EqualsNoCaseAscii(rest, u"RegServer")) return CommandLineAction::Register;
    }
    return CommandLineAction::Serve;
}

HRESULT RegisterServer(const WCHAR* programPath) {
    const std::u16string appId = Platform::GuidToString(kAppId);
    bool ok = SetClassesString(AppIdKey(), nullptr, kProgramName) &&
              SetClassesString(std::u16string(u"AppID\\") + kProgramName, u"AppID", appId);
    ok = ok && SUCCEEDED(Platform::RegisterLocalServer(kClass, programPath)) &&
         SetClassesString(ClassKey(), u"AppID", appId) &&
         SetClassesString(ClassKey() + u"\\TypeLib", nullptr,
                          Platform::GuidToString(LIBID_ZORMEMORYLib)) &&
         SetClassesString(TypeLibKey() + u"\\1.0", nullptr, u"ZORMemory 1.0 Type Library");
    return ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT UnregisterServer() {
    // Missing keys are no error: unregistering twice succeeds.
    RegDeleteKeyW(HKEY_CLASSES_ROOT, AppIdKey().c_str());
    RegDeleteKeyW(HKEY_CLASSES_ROOT, (std::u16string(u"AppID\\") + kProgramName).c_str());
    HRESULT hr = Platform::UnregisterServer(kClass);
    RegDeleteKeyW(HKEY_CLASSES_ROOT, (TypeLibKey() + u"\\1.0").c_str());
    RegDeleteKeyW(HKEY_CLASSES_ROOT, TypeLibKey().c_str());
    return hr;
}

int CExeModule::Main(int argc, char** argv) {
    CoInitialize(nullptr);
    {
        CActivity activity("CExeModule::Init");
        try {
            store_.Configure();
        } catch (...) {
            CoUninitialize();
            return 1;
        }
    }
    std::u16string line;
    for (int i = 1; i < argc; ++i) line += (i > 1 ? u" " : u"") + Platform::Utf8ToWide(argv[i]);
    int code = 0;
    switch (ParseCommandLine(line)) {
    case CommandLineAction::Register:
        code = SUCCEEDED(RegisterServer(Platform::ModulePath(reinterpret_cast<const void*>(
                   &ParseCommandLine)).c_str())) ? 0 : 1;
        break;
    case CommandLineAction::Unregister:
        code = SUCCEEDED(UnregisterServer()) ? 0 : 1;
        break;
    case CommandLineAction::Serve:
        code = Serve();
        break;
    }
    CoUninitialize();
    return code;
}

int CExeModule::Serve() {
    HANDLE instance = CreateMutexW(nullptr, FALSE, kInstanceMutex);
    if (!instance) CCWEventLogBridge::_Warning(u"Failed to create ZORMemory mutex", nullptr, 0);
    bool duplicate = instance && GetLastError() == ERROR_ALREADY_EXISTS;
    LocalServer server;
    HRESULT listened = server.Listen(CLSID_Cache);
    duplicate = duplicate || listened == RPC_E_CALL_REJECTED;
    CCWEventLogBridge::_Information(
        Platform::Format(u"ZORMemory starting PID=%i User=%s Duplicate=%s",
                         static_cast<int>(GetCurrentProcessId()), UserName().c_str(),
                         duplicate ? u"true" : u"false")
            .c_str(),
        nullptr, 0);
    int code = 0;
    if (!duplicate && SUCCEEDED(listened)) {
        g_server = &server;
        signal(SIGTERM, StopOnSignal);
        signal(SIGINT, StopOnSignal);
        LocalServer::Handlers handlers;
        handlers.request = [this](LocalServer::ConnectionId id, Platform::ByteView request, Bytes* reply) {
            return Handle(id, request, reply);
        };
        handlers.closed = [this](LocalServer::ConnectionId id) { objects_.erase(id); };
        code = SUCCEEDED(server.Run(handlers, IdleMilliseconds())) ? 0 : 1;
        g_server = nullptr;
    } else if (!duplicate) {
        code = 1;
    }
    objects_.clear();
    if (instance) CloseHandle(instance);
    return code;
}

HRESULT CExeModule::Handle(LocalServer::ConnectionId id, Platform::ByteView request, Bytes* reply) {
    ComPtr<ICache>& cache = objects_[id];
    if (!cache) cache = CCache::Create(store_);
    WireReader in(request);
    BYTE op = 0;
    if (!in.Byte(&op)) return RPC_E_INVALID_DATAPACKET;
    HRESULT hr = Dispatch(cache.Get(), op, in, reply);
    if (FAILED(hr)) {
        reply->clear();
        std::u16string source, description;
        Platform::TakeErrorText(&source, &description);
        WireWriter out(reply);
        out.Text(source.c_str(), static_cast<DWORD>(source.size()));
        out.Text(description.c_str(), static_cast<DWORD>(description.size()));
    }
    return hr;
}

namespace {

// Frees what a request's arguments hold.
struct Arguments {
    BSTR key = nullptr;
    VARIANT value;
    Arguments() { VariantInit(&value); }
    ~Arguments() {
        SysFreeString(key);
        VariantClear(&value);
    }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;
};

}  // namespace

HRESULT CExeModule::Dispatch(ICache* cache, BYTE op, WireReader& in, Bytes* reply) {
    Arguments args;
    WireWriter out(reply);
    switch (static_cast<CacheOp>(op)) {
    case CacheOp::Connect:
        return in.AtEnd() ? S_OK : RPC_E_INVALID_DATAPACKET;
    case CacheOp::Clear:
        return in.AtEnd() ? cache->Clear() : RPC_E_INVALID_DATAPACKET;
    case CacheOp::Remove:
        if (!in.Text(&args.key) || !in.AtEnd()) return RPC_E_INVALID_DATAPACKET;
        return cache->Remove(args.key);
    case CacheOp::Get: {
        if (!in.Text(&args.key) || !in.AtEnd()) return RPC_E_INVALID_DATAPACKET;
        VARIANT_BOOL found = VARIANT_FALSE;
        HRESULT hr = cache->Get(args.key, &args.value, &found);
        if (FAILED(hr)) return hr;
        bool hit = found != VARIANT_FALSE && args.value.vt == VT_BSTR;
        out.Byte(hit ? 1 : 0);
        if (hit) out.Text(args.value.bstrVal);
        return S_OK;
    }
    case CacheOp::Set: {
        double date = 0;
        DWORD sliding = 0;
        if (!in.Text(&args.key) || !in.Variant(&args.value) || !in.Double(&date) ||
            !in.U32(&sliding) || !in.AtEnd())
            return RPC_E_INVALID_DATAPACKET;
        return cache->Set(args.key, args.value, date, static_cast<LONG>(sliding));
    }
    case CacheOp::GetProperty: {
        if (!in.Text(&args.key) || !in.AtEnd()) return RPC_E_INVALID_DATAPACKET;
        HRESULT hr = cache->GetProperty(args.key, &args.value);
        if (FAILED(hr)) return hr;
        if (!IsWireVariantType(args.value.vt)) return RPC_E_SERVERFAULT;
        out.Variant(args.value);
        return S_OK;
    }
    }
    return RPC_E_INVALID_DATAPACKET;
}

}  // namespace Brenmoor::ZORMemory
