// The cache server program's module; see CExeModule.h.

#include "ZORMemory/CExeModule.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "Platform/Base/Log.h"
#include "Platform/Com/Guid.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Kernel/Termination.h"
#include "Platform/Kernel/Thread.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/Format.h"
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
using Platform::ByteView;
using Platform::LocalServer;

namespace {

// {83B1EC51-CDE6-47BE-93F4-B0A98545808D}
constexpr GUID kAppId = {
    0x83B1EC51, 0xCDE6, 0x47BE, {0x93, 0xF4, 0xB0, 0xA9, 0x85, 0x45, 0x80, 0x8D}};
// Instances find each other by this name, so programs using different names would not notice one
// another.
constexpr const WCHAR* kInstanceMutex = u"{57EC62E6-AD45-494e-9DE0-86E4AD292402}";
constexpr const WCHAR* kProgramName = u"ZORMemory";

// Shared by RegisterServer and UnregisterServer, so both work on the same class and ProgIDs.
const Platform::ClassRegistration kClass{CLSID_Cache, u"Cache Class", u"ZORMemory.Cache.1",
                                         u"ZORMemory.Cache"};

// Writes one string below HKEY_CLASSES_ROOT, creating the key if needed; a null name sets the
// key's default value.
bool SetClassesString(const std::u16string& key, const WCHAR* name, const std::u16string& text) {
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle,
                        nullptr) != ERROR_SUCCESS)
        return false;
    // The size is in bytes and includes the terminator: "ZORMemory" has 9 characters, so (9 + 1) *
    // 2 = 20 bytes.
    LONG rc = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(handle);
    return rc == ERROR_SUCCESS;
}

std::u16string AppIdKey() { return u"AppID\\" + Platform::GuidToString(kAppId); }
std::u16string TypeLibKey() { return u"TypeLib\\" + Platform::GuidToString(LIBID_ZORMEMORYLib); }
std::u16string ClassKey() { return u"CLSID\\" + Platform::GuidToString(CLSID_Cache); }

// COM for a thread that calls into the module, for as long as the thread lives.
struct ThreadCom {
    ThreadCom() { CoInitialize(nullptr); }
    ~ThreadCom() { CoUninitialize(); }
    ThreadCom(const ThreadCom&) = delete;
    ThreadCom& operator=(const ThreadCom&) = delete;
};

// Used for the start message only, so a failure gives an empty name and does not stop the server.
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

// Tries each '-' or '/' in turn and compares everything after it with the switch names, ignoring
// case. In "-x /regserver" the first try sees "x /regserver" and fails, the second sees
// "regserver" and registers. Text after a switch, as in "-RegServer x", prevents the match, and
// the program serves.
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
    // The steps are chained, so the first failure skips the rest. Keys already written stay, and
    // the caller gets SELFREG_E_CLASS.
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
    // The only result that counts; those of the key deletions around it are ignored.
    HRESULT hr = Platform::UnregisterServer(kClass);
    // RegDeleteKeyW refuses a key that has subkeys, so the version key goes before its parent.
    RegDeleteKeyW(HKEY_CLASSES_ROOT, (TypeLibKey() + u"\\1.0").c_str());
    RegDeleteKeyW(HKEY_CLASSES_ROOT, TypeLibKey().c_str());
    return hr;
}

// Carries out one action and returns 0 for success or 1 for failure. The store is configured
// before the command line is read, so a failure there also ends a run that was only meant to
// register.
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
    // Skips the program's own name and joins the rest with single spaces, the form
    // ParseCommandLine searches.
    for (int i = 1; i < argc; ++i) line += (i > 1 ? u" " : u"") + Platform::Utf8ToWide(argv[i]);
    int code = 0;
    switch (ParseCommandLine(line)) {
        case CommandLineAction::Register:
            // The address of a function in this program tells ModulePath which module's path to
            // register.
            code =
                SUCCEEDED(RegisterServer(
                    Platform::ModulePath(reinterpret_cast<const void*>(&ParseCommandLine)).c_str()))
                    ? 0
                    : 1;
            break;
        case CommandLineAction::Unregister:
            code = SUCCEEDED(UnregisterServer()) ? 0 : 1;
            break;
        case CommandLineAction::Serve:
            try {
                code = Serve();
            } catch (const std::exception&) {  // the platform could not set up serving
                code = 1;
            }
            break;
    }
    CoUninitialize();
    return code;
}

// Decides whether this process serves at all. An existing mutex only marks it as a duplicate in
// the log; the result of Listen decides. Thus a successor can take over while its predecessor is
// still finishing.
int CExeModule::Serve() {
    // The mutex is never acquired; its existence is the signal. CreateMutexW returns a handle even
    // when the name exists and says so only through the last error, which must be read before
    // another call changes it.
    HANDLE instance = CreateMutexW(nullptr, FALSE, kInstanceMutex);
    if (!instance) CCWEventLogBridge::_Warning(u"Failed to create ZORMemory mutex", nullptr, 0);
    // Another instance holds the mutex while it serves (then it holds the endpoint
    // too, below) and in its last second after it gave the endpoint up.
    bool duplicate = instance && GetLastError() == ERROR_ALREADY_EXISTS;
    // Connections are served at once; the store's lock orders what they share.
    LocalServer server(std::min(Platform::ProcessorCount(), 8u));
    HRESULT listened = server.Listen(CLSID_Cache);
    // A rejected Listen means that another instance has the endpoint. This process then ends with
    // code 0, because a server is there; other failures end with 1.
    duplicate = duplicate || listened == RPC_E_CALL_REJECTED;
    // Logged after Listen so that Duplicate reflects both the mutex and the endpoint.
    CCWEventLogBridge::_Information(
        Platform::Format(u"ZORMemory starting PID=%i User=%s Duplicate=%s",
                         static_cast<int>(GetCurrentProcessId()), UserName().c_str(),
                         duplicate ? u"true" : u"false")
            .c_str(),
        nullptr, 0);
    int code = 0;
    if (SUCCEEDED(listened)) {
        code = SUCCEEDED(ServeOn(server)) ? 0 : 1;
    } else if (listened != RPC_E_CALL_REJECTED) {
        code = 1;
    }
    // Drops the objects of connections that never reported their closing, while the store and COM
    // are still there; Main gives up COM right after this.
    objects_.clear();
    // Held through all of ServeOn, so an instance that starts meanwhile still sees the name.
    if (instance) CloseHandle(instance);
    return code;
}

// Answers requests until Run returns, then revokes the class, serves latecomers and joins the
// populating thread. That thread uses a local flag by reference, so no path may return before it
// has ended.
HRESULT CExeModule::ServeOn(LocalServer& server) {
    LocalServer::Handlers handlers;
    handlers.request = [this](LocalServer::ConnectionId id, ByteView request, Bytes* reply) {
        return Handle(id, request, reply);
    };
    // Removes only the map's reference. A request still running for this connection keeps its
    // object through the pointer that ObjectOf returned.
    handlers.closed = [this](LocalServer::ConnectionId id) {
        std::lock_guard guard(objectsLock_);
        objects_.erase(id);
    };
    // Turns a request to terminate into server.Stop(), so that the shutdown steps below still run.
    Platform::TerminationRequests termination([&server] { server.Stop(); });
    // The store's memory is backed while the server already answers.
    std::atomic<bool> stopPopulating{false};
    // Without a thread for it, the store is backed as it is used.
    const HANDLE populate =
        Platform::StartThread([this, &stopPopulating] { store_.Populate(stopPopulating); });
    HRESULT hr = server.Run(handlers, IdleMilliseconds());
    // The class is revoked: clients from now on start another server, while the
    // ones that reached this one just before are still answered for a while.
    server.Revoke();
    // Skipped when Run failed. The result of this last period is not looked at; the caller gets
    // Run's.
    if (SUCCEEDED(hr)) server.RunFor(handlers, kRevokeWaitMilliseconds);
    // Set before the wait, which has no time limit and would otherwise last until the whole store
    // is populated.
    stopPopulating = true;
    if (populate != nullptr) {
        WaitForSingleObject(populate, INFINITE);
        CloseHandle(populate);
    }
    return hr;
}

// Gives each connection one object, made at its first request. The lock covers the lookup only, so
// a slow call on one connection does not hold up the others.
ComPtr<CCache> CExeModule::ObjectOf(LocalServer::ConnectionId id) {
    std::lock_guard guard(objectsLock_);
    // Indexing adds a null pointer for a new id, which the next line fills.
    ComPtr<CCache>& cache = objects_[id];
    if (!cache) cache = CCache::Create(store_);
    return cache;
}

HRESULT CExeModule::Handle(LocalServer::ConnectionId id, ByteView request, Bytes* reply) {
    // The channel's threads call in without COM; the boundary's error events reach
    // the event log through a component.
    thread_local ThreadCom com;
    ComPtr<CCache> cache = ObjectOf(id);
    WireReader in(request);
    CacheOp op;
    // Returns with the reply untouched; only failures from Dispatch get the error texts below.
    if (!in.Op(&op)) return RPC_E_INVALID_DATAPACKET;
    HRESULT hr = Dispatch(*cache.Get(), op, in, reply);
    if (FAILED(hr)) {
        // Dispatch may have written part of an answer, such as ReadValue's found byte. A failed
        // reply holds just the source and then the description, both written even when empty so
        // that the layout stays the same.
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
    // Null means that no key was given, and it is passed on as null.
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

// Get: the reply is the found byte and the value's text, which the store copies
// straight into the reply.
HRESULT ReadValue(CCache& cache, WireReader& in, Bytes* reply) {
    const WCHAR* key = nullptr;
    DWORD keyLength = 0;
    // Bytes left over after the key also make the request invalid.
    if (!in.TextView(&key, &keyLength) || !in.AtEnd()) return RPC_E_INVALID_DATAPACKET;
    // Provisional "not found"; intoReply sets it to 1. The reply must be empty on entry, since
    // that code addresses this byte as index 0.
    reply->push_back(0);
    // Runs when the store has a value, with its size including the terminator. For "abc" that is 8
    // bytes: the length goes out as 8 / 2 - 1 = 3, followed by room for 8 bytes, of which the last
    // 2 are cut off afterwards.
    auto intoReply = [reply](size_t bytes) -> void* {
        (*reply)[0] = 1;
        WireWriter(reply).U32(static_cast<DWORD>(bytes / sizeof(WCHAR) - 1));
        const size_t at = reply->size();
        // Resizing can move the buffer, so the position is kept as an index and the pointer is
        // taken only afterwards.
        reply->resize(at + bytes);
        return reply->data() + at;
    };
    bool found = false;
    HRESULT hr = cache.GetText(key, keyLength, intoReply, &found);
    if (FAILED(hr)) return hr;
    if (!found) {
        // A miss is exactly one zero byte, with no length after it.
        reply->assign(1, 0);
    } else {
        reply->resize(reply->size() - sizeof(WCHAR));  // the terminator does not travel
    }
    return S_OK;
}

// Set: a text value goes from the request into the store in one copy.
HRESULT StoreValue(CCache& cache, WireReader& in) {
    double date = 0;
    // Travels unsigned and is cast back to LONG: -5 arrives as 4294967291 and becomes -5 again,
    // which Store takes as no sliding expiry.
    DWORD sliding = 0;
    const WCHAR* key = nullptr;
    DWORD keyLength = 0;
    VARTYPE type = VT_EMPTY;
    // The fields must be read in this order, and the type comes last because it decides how the
    // value after it is read.
    if (!in.Double(&date) || !in.U32(&sliding) || !in.TextView(&key, &keyLength) || !in.Type(&type))
        return RPC_E_INVALID_DATAPACKET;
    // Key and text are views into the request, which stays in place until SetText returns.
    if (type == VT_BSTR) {
        const WCHAR* text = nullptr;
        DWORD length = 0;
        if (!in.TextView(&text, &length) || !in.AtEnd()) return RPC_E_INVALID_DATAPACKET;
        return cache.SetText(key, keyLength, text, length, date, static_cast<LONG>(sliding));
    }
    Arguments args;
    if (!in.NonText(type, &args.value) || !in.AtEnd()) return RPC_E_INVALID_DATAPACKET;
    // The view is no BSTR, which needs its length stored in front, so Set gets a copy. A null key
    // stays null, and the check below tells it from a failed allocation.
    if (key) args.key = SysAllocStringLen(key, keyLength);
    if (key && !args.key) return E_OUTOFMEMORY;
    return cache.Set(args.key, args.value, date, static_cast<LONG>(sliding));
}

}  // namespace

// Each operation reads its arguments and checks for the request's end before it calls the cache,
// so a malformed request changes nothing there.
HRESULT CExeModule::Dispatch(CCache& cache, CacheOp op, WireReader& in, Bytes* reply) {
    Arguments args;
    switch (op) {
        case CacheOp::Connect:
            // Nothing is left to do, because Handle has already made the connection's object.
            return in.AtEnd() ? S_OK : RPC_E_INVALID_DATAPACKET;
        case CacheOp::Clear:
            return in.AtEnd() ? cache.Clear() : RPC_E_INVALID_DATAPACKET;
        case CacheOp::Remove:
            if (!in.Text(&args.key) || !in.AtEnd()) return RPC_E_INVALID_DATAPACKET;
            return cache.Remove(args.key);
        case CacheOp::Get:
            return ReadValue(cache, in, reply);
        case CacheOp::Set:
            return StoreValue(cache, in);
        case CacheOp::GetProperty: {
            if (!in.Text(&args.key) || !in.AtEnd()) return RPC_E_INVALID_DATAPACKET;
            HRESULT hr = cache.GetProperty(args.key, &args.value);
            if (FAILED(hr)) return hr;
            // Refused before anything is written, as the reply format has no form for such a type.
            if (!IsWireVariantType(args.value.vt)) return RPC_E_SERVERFAULT;
            WireWriter(reply).Variant(args.value);
            return S_OK;
        }
    }
    // Reached by an operation value that matches none of the cases.
    return RPC_E_INVALID_DATAPACKET;
}

}  // namespace Brenmoor::ZORMemory
