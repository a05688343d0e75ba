// The handle table, the session settings, the cookie store and the error numbers.

#include <map>

#include "Platform/Net/NetInternal.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Platform::Net {
namespace {

// Handles are counted numbers, so a stale one is recognised instead of followed.
struct Table {
    // Held for every read and write of `objects` and `next`. It is not recursive, so nothing that
    // may come back to the table, a callback above all, may run under it.
    std::mutex lock;
    std::map<uintptr_t, std::shared_ptr<HandleObject>> objects;
    // Starts above zero, so no handle equals the null of a failed AddHandle, and only grows:
    // 0xC0000, 0xC0004, 0xC0008. A removed number is not handed out again.
    uintptr_t next = 0xC0000;
};

Table& Handles() {
    static auto* table = new Table;  // lives to exit: handles may be closed from destructors
    return *table;
}

// One limit for sessions, connections and requests together, as they share one map.
constexpr size_t kMaxHandles = 4096;

struct SharedCookies {
    std::mutex locks[CURL_LOCK_DATA_LAST];
    CURLSH* share = nullptr;
};

// libcurl names the kind of data and that kind's mutex is taken. The access argument is ignored,
// so readers exclude each other too.
void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<SharedCookies*>(user)->locks[data].lock();
}
void UnlockShare(CURL*, curl_lock_data data, void* user) {
    static_cast<SharedCookies*>(user)->locks[data].unlock();
}

const char16_t kSettingsKey[] = u"SOFTWARE\\Brenmoor Solutions\\Marlo5";

// A stored zero counts as unset, so the registry cannot set a time-out of 0. A missing value, a
// wrong type or data longer than four bytes gives the fallback too.
DWORD ReadDword(HKEY key, const char16_t* name, DWORD fallback) {
    DWORD value = 0, type = 0, size = sizeof value;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || value == 0) {
        return fallback;
    }
    return value;
}

// Empty when the value is missing, is not REG_SZ or does not fit into the 1024 units.
std::string ReadString(HKEY key, const char16_t* name) {
    char16_t text[1024];
    DWORD type = 0, size = sizeof text;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return {};
    }
    // `size` is in bytes and may or may not include a terminator, so the length comes from it and
    // trailing zeros are then dropped: "a.pem" stored with its terminator is 12 bytes, 6 units, 5
    // characters.
    std::u16string value(text, size / sizeof(char16_t));
    while (!value.empty() && value.back() == 0) value.pop_back();
    return WideToUtf8(value);
}

}  // namespace

void HandleObject::Notify(DWORD status, LPVOID info, DWORD length) {
    // Loaded once into a local, so the pointer tested is the pointer called even if another thread
    // changes it in between.
    if (INTERNET_STATUS_CALLBACK cb = callback.load()) cb(id, context, status, info, length);
}

HINTERNET AddHandle(std::shared_ptr<HandleObject> object) {
    Table& table = Handles();
    std::lock_guard guard(table.lock);
    if (table.objects.size() >= kMaxHandles) return Fail(ERROR_INTERNET_OUT_OF_HANDLES, nullptr);
    uintptr_t number = table.next;
    table.next += 4;
    // The id is set before the object enters the map and under the same lock, so no FindHandle can
    // return an object that lacks it.
    object->id = reinterpret_cast<HINTERNET>(number);
    table.objects.emplace(number, std::move(object));
    return reinterpret_cast<HINTERNET>(number);
}

// The returned pointer shares ownership: the object outlives a RemoveHandle on another thread for
// as long as the caller keeps it.
std::shared_ptr<HandleObject> FindHandle(HINTERNET handle, Kind kind) {
    Table& table = Handles();
    std::lock_guard guard(table.lock);
    auto found = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (found == table.objects.end()) return Fail(ERROR_INVALID_HANDLE, nullptr);
    if (found->second->kind != kind) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE, nullptr);
    return found->second;
}

bool RemoveHandle(HINTERNET handle) {
    // Declared outside the locked block: callbacks run, and last references go, only after the
    // lock is released.
    std::vector<std::shared_ptr<HandleObject>> removed;
    {
        Table& table = Handles();
        std::lock_guard guard(table.lock);
        auto found = table.objects.find(reinterpret_cast<uintptr_t>(handle));
        if (found == table.objects.end()) return Fail(ERROR_INVALID_HANDLE, false);
        removed.push_back(found->second);
        table.objects.erase(found);
        // Children follow their parent (a connection's requests, a session's connections).
        for (size_t i = 0; i < removed.size(); ++i) {
            // `removed` grows while the outer loop walks it, which reaches every depth: a
            // session's pass adds its connections, and each connection's later pass adds its
            // requests.
            for (auto it = table.objects.begin(); it != table.objects.end();) {
                if (it->second->parent == removed[i]->id) {
                    removed.push_back(it->second);
                    it = table.objects.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    for (auto& object : removed) {
        // A running call on the object sees the flag within one wait step.
        object->closed = true;
        // Parents are told before their children, each with its flag already set.
        object->Notify(INTERNET_STATUS_HANDLE_CLOSING);
    }
    return true;
}

// Defined here, where Transfer is a complete type, as the unique_ptr needs to delete it. At
// Request's own definition it is only declared.
Request::~Request() = default;

CURLSH* CookieShare() {
    // The static's initialiser runs once even when threads race here, so curl_global_init does
    // too. Transfer's constructor calls this before it makes any libcurl handle.
    static SharedCookies* cookies = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        auto* shared = new SharedCookies;  // lives to exit with every transfer using it
        shared->share = curl_share_init();
        curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, LockShare);
        curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, UnlockShare);
        curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared);
        curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        return shared;
    }();
    return cookies->share;
}

void ReadSessionSettings(Session& session) {
    HKEY key = nullptr;
    // Without the key the session keeps the defaults of Options, 30 and 60 seconds, and an empty
    // caFile, for which Transfer leaves libcurl's CA setting alone.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    session.options.connectTimeoutMs =
        ReadDword(key, u"InternetConnectTimeout", session.options.connectTimeoutMs);
    session.options.receiveTimeoutMs =
        ReadDword(key, u"InternetReceiveTimeout", session.options.receiveTimeoutMs);
    session.caFile = ReadString(key, u"InternetCertificateAuthorities");
    RegCloseKey(key);
}

DWORD InternetErrorFromCurl(CURLcode code) {
    switch (code) {
        case CURLE_OK:
            return ERROR_SUCCESS;
        case CURLE_URL_MALFORMAT:
            return ERROR_INTERNET_INVALID_URL;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return ERROR_INTERNET_NAME_NOT_RESOLVED;
        case CURLE_COULDNT_CONNECT:
            return ERROR_INTERNET_CANNOT_CONNECT;
        case CURLE_OPERATION_TIMEDOUT:
            return ERROR_INTERNET_TIMEOUT;
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
            return ERROR_INTERNET_CONNECTION_ABORTED;
        case CURLE_SEND_ERROR:
            return ERROR_INTERNET_CONNECTION_RESET;
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_FILESIZE_EXCEEDED:
        // What libcurl reports when a callback takes fewer bytes than it was given, as OnHeader
        // does for an oversized header block.
        case CURLE_WRITE_ERROR:
            return ERROR_HTTP_INVALID_SERVER_RESPONSE;
        case CURLE_TOO_MANY_REDIRECTS:
        // Transfer allows http and https only, so a redirect to another scheme ends here.
        case CURLE_UNSUPPORTED_PROTOCOL:
            return ERROR_HTTP_REDIRECT_FAILED;
        case CURLE_PEER_FAILED_VERIFICATION:
            return ERROR_INTERNET_INVALID_CA;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
            return ERROR_INTERNET_SECURE_FAILURE;
        case CURLE_ABORTED_BY_CALLBACK:
            return ERROR_INTERNET_OPERATION_CANCELLED;
        default:
            return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

}  // namespace Brenmoor::Platform::Net
