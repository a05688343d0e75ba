// HKEY_CLASSES_ROOT access for class creation, and server self-registration.

#include <dlfcn.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "Platform/Com/ComInternal.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Kernel/Module.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Registry/RegistryAnswers.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Platform {
namespace ComDetail {

namespace {

// Owns one open HKEY for the length of a scope. The functions below return early on several
// errors, and the destructor is what closes the handle on those paths.
class Key {
public:
    ~Key() {
        // A failed open or create leaves key_ null, and then there is nothing to close.
        if (key_) RegCloseKey(key_);
    }
    // Gives the slot to an API that fills it. It does not close a key already held, so call it
    // once per Key.
    HKEY* Out() { return &key_; }
    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// Reads one string value below HKEY_CLASSES_ROOT, bypassing the remembered answers. *value is
// assigned only on success. A null name asks for the default value of the key.
LONG ReadFromRegistry(const std::u16string& path, const WCHAR* name, std::u16string* value) {
    Key key;
    LONG rc = RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.Out());
    if (rc != ERROR_SUCCESS) return rc;
    DWORD type = 0;
    DWORD size = 0;
    // The first query passes no buffer and fetches just the type and the size in bytes.
    rc = RegQueryValueExW(key.Get(), name, nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    // Numbers and binary data are refused here, before their bytes could be taken for text. A
    // REG_EXPAND_SZ is passed on with its variables unexpanded.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    // One element more than the data needs, because stored text may lack its terminator. A size of
    // 6 bytes gives 3 + 1 elements, and the second query is then told 8 bytes.
    std::vector<WCHAR> buffer(size / sizeof(WCHAR) + 1);
    size = static_cast<DWORD>(buffer.size() * sizeof(WCHAR));
    rc = RegQueryValueExW(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                          &size);
    if (rc != ERROR_SUCCESS) return rc;
    // Ends the text in any case, since the assignment below reads up to the first zero.
    buffer.back() = 0;
    *value = buffer.data();
    return ERROR_SUCCESS;
}

// Class look-ups while the registry's tree is unchanged: a creation by ProgID asks
// for two strings, each an opening and two value reads of the registry, and pages and
// rules create objects by the dozen.
RegistryAnswers<std::u16string, std::u16string>& TheAnswers() {
    // Never destroyed: used until the process ends.
    static auto* answers =
        new RegistryAnswers<std::u16string, std::u16string>(HKEY_CLASSES_ROOT, 4096);
    return *answers;
}

}  // namespace

// The cached way to read a class string; ReadFromRegistry does the work when there is no answer
// yet. Path and name are joined into one look-up key with a line feed between them, so that "A"
// with "BC" and "AB" with "C" stay apart. A null and an empty name give the same key, as both mean
// the default value.
LONG ReadClassesString(const std::u16string& path, const WCHAR* name, std::u16string* value) {
    // No key or value name holds a control character.
    const std::u16string asked = path + u'\n' + (name == nullptr ? u"" : name);
    return TheAnswers().Find(
        asked, value, [&](std::u16string* read) { return ReadFromRegistry(path, name, read); });
}

// Creates the key at path where it is missing, parents included, and sets one REG_SZ value. A null
// name sets the default value.
LONG WriteClassesString(const std::u16string& path, const WCHAR* name,
                        const std::u16string& value) {
    Key key;
    LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_WRITE, nullptr, key.Out(), nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    // The size counts bytes and includes the terminator: "AB" is written as (2 + 1) * 2 = 6 bytes.
    return RegSetValueExW(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

// Deletes a key with everything below it, children first, because RegDeleteKeyW does not remove a
// key that still has subkeys. A missing key counts as success, so unregistering twice works. An
// error stops the walk and leaves what was not yet reached.
LONG DeleteClassesTree(const std::u16string& path) {
    // The names are gathered before anything is deleted: deleting during the enumeration would
    // shift the indexes and skip children. The inner block also closes this key before its
    // children and the key itself go.
    std::vector<std::u16string> children;
    {
        Key key;
        LONG rc = RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.Out());
        if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
        if (rc != ERROR_SUCCESS) return rc;
        for (DWORD i = 0;; ++i) {
            // Key names have at most 255 characters, so 256 leaves room for the terminator.
            // RegEnumKeyExW overwrites length with the length of the name, so it is set anew in
            // each round.
            WCHAR name[256];
            DWORD length = 256;
            rc = RegEnumKeyExW(key.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_NO_MORE_ITEMS) break;
            if (rc != ERROR_SUCCESS) return rc;
            children.emplace_back(name, length);
        }
    }
    for (const auto& child : children) {
        LONG rc = DeleteClassesTree(path + u"\\" + child);
        if (rc != ERROR_SUCCESS) return rc;
    }
    LONG rc = RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
    // The key may have vanished since it was opened, which is the wanted result too.
    return rc == ERROR_FILE_NOT_FOUND ? static_cast<LONG>(ERROR_SUCCESS) : rc;
}

std::u16string ClassKey(REFCLSID clsid) { return u"CLSID\\" + GuidToString(clsid); }

}  // namespace ComDetail

using namespace ComDetail;

namespace {

const WCHAR* OrEmpty(const WCHAR* text) { return text ? text : u""; }

// The keys shared by in-process and local servers; `serverKey` names the server.
HRESULT RegisterClass(const ClassRegistration& reg, const WCHAR* serverKey,
                      const std::u16string& path) {
    // Each step below runs only while ok holds, and the && chains stop at the first failed write.
    // Keys written up to then stay in place until UnregisterServer removes them.
    const std::u16string classKey = ClassKey(reg.clsid);
    const std::u16string clsidText = GuidToString(reg.clsid);
    const std::u16string description = OrEmpty(reg.description);
    bool ok = WriteClassesString(classKey, nullptr, description) == ERROR_SUCCESS &&
              WriteClassesString(classKey + u"\\Programmable", nullptr, u"") == ERROR_SUCCESS &&
              WriteClassesString(classKey + u"\\" + serverKey, nullptr, path) == ERROR_SUCCESS;
    // A threading model applies to in-process servers alone. The comparison goes through a
    // string_view because comparing two pointers would compare addresses, not text.
    if (ok && reg.threadingModel && std::u16string_view(serverKey) == u"InprocServer32") {
        ok = WriteClassesString(classKey + u"\\" + serverKey, u"ThreadingModel",
                                reg.threadingModel) == ERROR_SUCCESS;
    }
    // The link is written in both directions: the class names its ProgID, and the ProgID's CLSID
    // subkey leads back to the class. Creation by ProgID needs the second one.
    if (ok && reg.progId) {
        ok = WriteClassesString(classKey + u"\\ProgID", nullptr, reg.progId) == ERROR_SUCCESS &&
             WriteClassesString(reg.progId, nullptr, description) == ERROR_SUCCESS &&
             WriteClassesString(std::u16string(reg.progId) + u"\\CLSID", nullptr, clsidText) ==
                 ERROR_SUCCESS;
    }
    // The version is a subkey of the library's identifier, so "1.0" and "2.0" of one library can
    // stand side by side.
    if (ok && reg.typeLibrary) {
        const std::u16string libid = GuidToString(*reg.typeLibrary);
        ok = WriteClassesString(classKey + u"\\TypeLib", nullptr, libid) == ERROR_SUCCESS &&
             WriteClassesString(u"TypeLib\\" + libid + u"\\" + reg.typeLibraryVersion, nullptr,
                                OrEmpty(reg.typeLibraryName)) == ERROR_SUCCESS;
    }
    // The version-independent name gets its own CLSID subkey and so works without the versioned
    // one. CurVer is written only when there is a versioned ProgID to point at.
    if (ok && reg.versionIndependentProgId) {
        const std::u16string vi = reg.versionIndependentProgId;
        ok = WriteClassesString(classKey + u"\\VersionIndependentProgID", nullptr, vi) ==
                 ERROR_SUCCESS &&
             WriteClassesString(vi, nullptr, description) == ERROR_SUCCESS &&
             WriteClassesString(vi + u"\\CLSID", nullptr, clsidText) == ERROR_SUCCESS &&
             (!reg.progId ||
              WriteClassesString(vi + u"\\CurVer", nullptr, reg.progId) == ERROR_SUCCESS);
    }
    return ok ? S_OK : SELFREG_E_CLASS;
}

}  // namespace

// Finds the file of the loaded module that contains address. The result is empty when the address
// lies in no loaded module.
std::u16string ModulePath(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_fname) return {};
    char resolved[PATH_MAX];
    // Registered paths are read later by processes with other working directories, so a relative
    // name is made absolute. If realpath fails, the loader's own name is used.
    const char* path = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    return Utf8ToWide(path);
}

// The library registers itself by passing the address of something inside it. An unknown path
// fails before any key is written.
HRESULT RegisterInprocServer(const ClassRegistration& reg, const void* addressInLibrary) {
    std::u16string path = ModulePath(addressInLibrary);
    if (path.empty()) return SELFREG_E_CLASS;
    return RegisterClass(reg, u"InprocServer32", path);
}

// The program path is stored as given, without a check that the file exists.
HRESULT RegisterLocalServer(const ClassRegistration& reg, const WCHAR* programPath) {
    if (!programPath || !*programPath) return E_INVALIDARG;
    return RegisterClass(reg, u"LocalServer32", programPath);
}

// Removes what RegisterClass wrote, name by name. Optional names that are not set are skipped.
HRESULT UnregisterServer(const ClassRegistration& reg) {
    bool ok = DeleteClassesTree(ClassKey(reg.clsid)) == ERROR_SUCCESS;
    // The deletion stands to the left of && ok so that it runs even after an earlier one failed.
    // With ok first, one failure would leave the remaining keys behind.
    if (reg.progId) ok = DeleteClassesTree(reg.progId) == ERROR_SUCCESS && ok;
    if (reg.versionIndependentProgId)
        ok = DeleteClassesTree(reg.versionIndependentProgId) == ERROR_SUCCESS && ok;
    if (reg.typeLibrary)
        ok =
            DeleteClassesTree(u"TypeLib\\" + GuidToString(*reg.typeLibrary)) == ERROR_SUCCESS && ok;
    return ok ? S_OK : SELFREG_E_CLASS;
}

// Points additional ProgIDs at one class. Names that already have a CLSID key keep it, whatever
// class it names. The first failed write ends the loop, and names handled before it stay
// registered.
HRESULT RegisterProgIds(REFCLSID clsid, const WCHAR* const* progIds, size_t count) {
    const std::u16string value = GuidToString(clsid);
    for (size_t i = 0; i < count; ++i) {
        std::u16string path = std::u16string(progIds[i]) + u"\\CLSID";
        // Declared inside the loop so that the handle is closed at the end of each round, also on
        // continue.
        Key existing;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, existing.Out()) ==
            ERROR_SUCCESS)
            continue;
        LONG rc = WriteClassesString(path, nullptr, value);
        if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
    }
    return S_OK;
}

// Loads a server library and calls its registration or unregistration entry point. detail may be
// null; it is filled when the file, the load or the entry point fails, but not when the entry
// point itself returns an error.
HRESULT CallServerRegistration(const std::string& given, bool unregister, std::string* detail) {
    // A bare name would make the loader search its library path instead.
    const std::string path = given.find('/') == std::string::npos ? "./" + given : given;
    struct stat st {};
    // Checked before loading so that a missing file gets its own code and message instead of a
    // general load error.
    if (::stat(path.c_str(), &st) != 0) {
        if (detail) *detail = path + ": no such file";
        return HRESULT_MOD_NOT_FOUND;
    }
    std::string refusal;
    void* library = LoadTrustedLibrary(path, &refusal);
    // An empty refusal means that the loader failed, and dlerror has the reason. Otherwise the
    // library was turned down before use and refusal says why, which is reported as
    // E_ACCESSDENIED.
    if (!library) {
        if (detail) *detail = refusal.empty() ? std::string(dlerror()) : path + ": " + refusal;
        return refusal.empty() ? CO_E_ERRORINDLL : E_ACCESSDENIED;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto function = reinterpret_cast<LPFNREGISTERSERVER>(dlsym(library, entry));
    // The message is built before dlclose. Closing is possible here because the entry point has
    // not been called.
    if (!function) {
        if (detail) *detail = path + ": the entry point " + entry + " was not found";
        dlclose(library);
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT hr = function();
    // Left loaded: the library may have handed out state (atexit handlers,
    // threads) that must outlive this call.
    return hr;
}

}  // namespace Brenmoor::Platform
