// The registry functions: handles, names, access and the copying of results.
#include "Platform/Registry/Registry.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

#include "Platform/Registry/RegistryStore.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Platform {
namespace {

using namespace RegistryDetail;

// Holds a path and not a pointer into the tree, so the key is looked up again on each use. A key
// deleted meanwhile gives ERROR_KEY_DELETED, and one created again under the same path is
// reachable through the old handle.
struct KeyHandle {
    Hive hive;
    KeyPath path;  // the root's name first
    REGSAM access;
};

// Guards the set of live handles and the lifetime of the KeyHandle objects in it. It is released
// before a hive is read or written.
std::mutex g_handlesMutex;
std::unordered_set<const KeyHandle*>& LiveHandles() {
    // Allocated once and not freed, so the set is still usable by code that runs while the process
    // shuts down. Callers hold g_handlesMutex.
    static auto* handles = new std::unordered_set<const KeyHandle*>();
    return *handles;
}

// What a handle refers to, copied so that the caller needs no lock.
LONG Resolve(HKEY h, KeyHandle* out) {
    const auto value = reinterpret_cast<ULONG_PTR>(h);
    const char16_t* root = value == 0x80000000u   ? u"HKEY_CLASSES_ROOT"
                           : value == 0x80000001u ? u"HKEY_CURRENT_USER"
                           : value == 0x80000002u ? u"HKEY_LOCAL_MACHINE"
                                                  : nullptr;
    // Predefined roots are recognised by value, carry full access and do not appear in the live
    // set. The hive given first is a placeholder that HiveOfRoot replaces.
    if (root != nullptr) {
        *out = KeyHandle{Hive::Machine, KeyPath{root}, KEY_ALL_ACCESS};
        HiveOfRoot(root, &out->hive);
        return ERROR_SUCCESS;
    }
    std::lock_guard<std::mutex> hold(g_handlesMutex);
    auto* handle = reinterpret_cast<const KeyHandle*>(h);
    // The pointer is looked up before it is followed, so a closed or invented handle gives an
    // error and no stray read. The copy is made under the lock because RegCloseKey may delete the
    // object right after.
    if (LiveHandles().count(handle) == 0) return ERROR_INVALID_HANDLE;
    *out = *handle;
    return ERROR_SUCCESS;
}

// Ownership passes to the live set; RegCloseKey takes the handle out and frees it.
HKEY NewHandle(KeyHandle handle) {
    auto* made = new KeyHandle(std::move(handle));
    std::lock_guard<std::mutex> hold(g_handlesMutex);
    LiveHandles().insert(made);
    return reinterpret_cast<HKEY>(made);
}

// Splits "a\b\c" (one trailing '\' allowed) and checks each name.
LONG SplitPath(LPCWSTR subKey, KeyPath* names) {
    std::u16string_view rest =
        subKey == nullptr ? std::u16string_view() : std::u16string_view(subKey);
    // "a\b\" is read as "a\b", and a lone "\" becomes empty. A null or empty path succeeds with no
    // names added, which means the key of the handle itself.
    if (!rest.empty() && rest.back() == u'\\') rest.remove_suffix(1);
    if (rest.empty()) return ERROR_SUCCESS;
    for (;;) {
        std::size_t end = rest.find(u'\\');
        std::u16string_view name = rest.substr(0, end);
        // An empty name comes from a leading or doubled separator: "\a" and "a\\b" are both
        // refused here.
        if (name.empty()) return ERROR_BAD_PATHNAME;
        if (name.size() > kMaxKeyNameLength || HasControlCharacter(name))
            return ERROR_INVALID_PARAMETER;
        names->emplace_back(name);
        // Without a further separator, end is npos and substr has already taken the whole rest, so
        // this was the last name.
        if (end == std::u16string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return ERROR_SUCCESS;
}

// An empty name passes, as it stands for the key's default value. Just SetValue checks names this
// way; for reading and deleting, an unsuitable name is looked up like others.
LONG CheckValueName(std::u16string_view name) {
    return name.size() > kMaxValueNameLength || HasControlCharacter(name) ? ERROR_INVALID_PARAMETER
                                                                          : ERROR_SUCCESS;
}

// The key at `path` in a hive's tree; a root that holds nothing yet exists all the same.
const Key* Lookup(const Key& top, const KeyPath& path) {
    // Lets a caller open, query and enumerate a root before something is stored under it: the
    // result is a key without values or children, not an error. A path of two or more names gets
    // null when it is not found.
    static const Key emptyRoot;
    const Key* key = Find(top, path);
    return key == nullptr && path.size() == 1 ? &emptyRoot : key;
}

// Runs `read` on the key of an open handle that has `need` access.
LONG ReadKey(HKEY h, REGSAM need, const std::function<LONG(const Key&)>& read) {
    KeyHandle handle;
    if (LONG r = Resolve(h, &handle); r != ERROR_SUCCESS) return r;
    // Each requested bit must have been granted when the handle was opened. The check comes before
    // the hive is touched.
    if ((handle.access & need) != need) return ERROR_ACCESS_DENIED;
    // The Key passed to read belongs to the hive's tree, so callbacks copy out what they need and
    // do not keep the pointer.
    return ReadHive(handle.hive, [&](const Key& top) -> LONG {
        const Key* key = Lookup(top, handle.path);
        return key == nullptr ? static_cast<LONG>(ERROR_KEY_DELETED) : read(*key);
    });
}

// Runs `change` on the key of an open handle that has `need` access.
LONG ChangeKey(HKEY h, REGSAM need, const std::function<LONG(Key&, bool*)>& change) {
    KeyHandle handle;
    if (LONG r = Resolve(h, &handle); r != ERROR_SUCCESS) return r;
    if ((handle.access & need) != need) return ERROR_ACCESS_DENIED;
    return WriteHive(handle.hive, [&](Key& top, bool* changed) -> LONG {
        bool created;
        // A root is made on the first write under it, the counterpart of the empty root that
        // Lookup shows to readers. Creating it does not set *changed; that is left to the
        // callback. Deeper keys are not recreated, so writing through a handle to a deleted key
        // fails.
        Key* key = handle.path.size() == 1 ? top.MakeChild(handle.path[0], &created)
                                           : Find(top, handle.path);
        return key == nullptr ? static_cast<LONG>(ERROR_KEY_DELETED) : change(*key, changed);
    });
}

// Copies data out by the platform's rules for lpData/lpcbData.
LONG CopyData(const std::string& data, BYTE* out, DWORD* size) {
    const DWORD needed = static_cast<DWORD>(data.size());
    // Without a buffer this is a size query: the needed bytes are reported and the call succeeds.
    // With both pointers null it just confirms that the value exists.
    if (out == nullptr) {
        if (size != nullptr) *size = needed;
        return ERROR_SUCCESS;
    }
    if (size == nullptr) return ERROR_INVALID_PARAMETER;
    // A short buffer is left untouched and *size gets the byte count to retry with. Data of 6
    // bytes with *size 4 gives ERROR_MORE_DATA and *size 6.
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    std::memcpy(out, data.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

// Copies a name with its terminator; *length in and out as the platform counts it.
template <typename Char>
LONG CopyName(const std::basic_string<Char>& name, Char* out, DWORD* length) {
    if (out == nullptr || length == nullptr) return ERROR_INVALID_PARAMETER;
    // The incoming length counts room for the terminator, the outgoing one does not. "abc" needs 4
    // on entry and gives back 3, so a caller that enumerates in a loop must set the length again
    // before each call.
    if (*length < name.size() + 1) {
        *length = static_cast<DWORD>(name.size());
        return ERROR_MORE_DATA;
    }
    std::copy(name.begin(), name.end(), out);
    out[name.size()] = 0;
    *length = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

bool IsStringType(DWORD type) {
    // These types hold UTF-16 text in the store and are converted for the narrow functions; data
    // of other types passes through as bytes.
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Data of a value as the narrow functions see it: strings in the ANSI code page.
std::string NarrowData(const Value& value) {
    if (!IsStringType(value.type)) return value.data;
    // Copied into a real UTF-16 string because the stored bytes carry no alignment promise. An odd
    // last byte is dropped: 5 bytes give 2 units. The narrow text can differ in length from the
    // stored data, so sizes must be taken from this result.
    std::u16string text(value.data.size() / 2, u'\0');
    std::memcpy(text.data(), value.data.data(), text.size() * 2);
    return WideToNarrow(text);
}

LONG ValueNamed(HKEY h, std::u16string_view name, Value* out) {
    // The value is copied out inside the callback, so the callers can convert and copy it after
    // the hive access has ended.
    return ReadKey(h, KEY_QUERY_VALUE, [&](const Key& key) -> LONG {
        const Value* value = key.FindValue(name);
        if (value == nullptr) return ERROR_FILE_NOT_FOUND;
        *out = *value;
        return ERROR_SUCCESS;
    });
}

LONG ValueAt(HKEY h, DWORD index, Value* out) {
    return ReadKey(h, KEY_QUERY_VALUE, [&](const Key& key) -> LONG {
        // The index is a position in the key's list of values; the first one past the end gives
        // ERROR_NO_MORE_ITEMS, which ends a caller's loop.
        if (index >= key.values.size()) return ERROR_NO_MORE_ITEMS;
        *out = key.values[index];
        return ERROR_SUCCESS;
    });
}

LONG SubkeyAt(HKEY h, DWORD index, std::u16string* name) {
    return ReadKey(h, KEY_ENUMERATE_SUB_KEYS, [&](const Key& key) -> LONG {
        if (index >= key.children.size()) return ERROR_NO_MORE_ITEMS;
        *name = std::next(key.children.begin(), index)->second->name;
        return ERROR_SUCCESS;
    });
}

template <typename Char>
void ClearClassAndTime(Char* cls, DWORD* classLength, FILETIME* time) {
    // Classes and write times are not kept here, so callers get an empty class of length 0 and a
    // zero time. The terminator is written only if the buffer has room for it.
    if (cls != nullptr && classLength != nullptr && *classLength > 0) cls[0] = 0;
    if (classLength != nullptr) *classLength = 0;
    if (time != nullptr) *time = FILETIME{0, 0};
}

LONG OpenKey(HKEY h, LPCWSTR subKey, REGSAM access, PHKEY result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    KeyHandle base;
    KeyPath names;
    if (LONG r = Resolve(h, &base); r != ERROR_SUCCESS) return r;
    if (LONG r = SplitPath(subKey, &names); r != ERROR_SUCCESS) return r;
    KeyHandle target{base.hive, base.path, access};
    // The new path is the handle's path followed by the split names, so an empty subkey opens a
    // second handle to the same key. Access is the set asked for, not the set held by the base
    // handle.
    target.path.insert(target.path.end(), names.begin(), names.end());
    LONG r = ReadHive(base.hive, [&](const Key& top) -> LONG {
        if (Lookup(top, target.path) != nullptr) return ERROR_SUCCESS;
        // Separates two failures: the base key itself is gone, or the base exists and the subkey
        // does not. CreateKey depends on this, since it goes on to create a key just for
        // ERROR_FILE_NOT_FOUND.
        return Lookup(top, base.path) == nullptr ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
    });
    // The handle is made after the hive access has ended, and on failure *result is left as it
    // was.
    if (r == ERROR_SUCCESS) *result = NewHandle(std::move(target));
    return r;
}

LONG CreateKey(HKEY h, LPCWSTR subKey, REGSAM access, PHKEY result, DWORD* disposition) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    // Opening is tried first, so an existing key needs no KEY_CREATE_SUB_KEY right on the base
    // handle. Errors such as a bad path or a deleted base end the call here.
    if (LONG r = OpenKey(h, subKey, access, result); r != ERROR_FILE_NOT_FOUND) {
        if (r == ERROR_SUCCESS && disposition != nullptr) *disposition = REG_OPENED_EXISTING_KEY;
        return r;
    }
    KeyHandle base;
    KeyPath names;
    // The results can be ignored for the path, because OpenKey has just accepted the same text;
    // ChangeKey resolves the handle again and reports it if it was closed meanwhile.
    Resolve(h, &base);
    SplitPath(subKey, &names);
    bool created = false;
    LONG r = ChangeKey(h, KEY_CREATE_SUB_KEY, [&](Key& key, bool* changed) -> LONG {
        Key* at = &key;
        for (const std::u16string& name : names) {
            bool made;
            // Missing parents are made on the way: with "a" present, "a\b\c" creates b and c.
            // created stays false if another caller made the whole path since the open above, and
            // the disposition then says that the key existed.
            at = at->MakeChild(name, &made);
            created = created || made;
        }
        *changed = created;
        return ERROR_SUCCESS;
    });
    if (r != ERROR_SUCCESS) return r;
    base.path.insert(base.path.end(), names.begin(), names.end());
    base.access = access;
    *result = NewHandle(std::move(base));
    if (disposition != nullptr)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LONG DeleteKey(HKEY h, LPCWSTR subKey) {
    // Null is refused while an empty text is accepted: it names the key of the handle itself,
    // which is then deleted unless it is a root.
    if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
    KeyHandle base;
    KeyPath names;
    if (LONG r = Resolve(h, &base); r != ERROR_SUCCESS) return r;
    if (LONG r = SplitPath(subKey, &names); r != ERROR_SUCCESS) return r;
    KeyPath target = base.path;
    target.insert(target.end(), names.begin(), names.end());
    if (target.size() == 1) return ERROR_ACCESS_DENIED;  // a root stays
    // The target has at least two names here, so the parent path is not empty and keeps the root.
    const KeyPath parentPath(target.begin(), target.end() - 1);
    return WriteHive(base.hive, [&](Key& top, bool* changed) -> LONG {
        Key* parent = Find(top, parentPath);
        Key* key = parent == nullptr ? nullptr : parent->Child(target.back());
        // A missing key is reported as deleted if the handle's own key is gone, and as not found
        // otherwise.
        if (key == nullptr)
            return Find(top, base.path) == nullptr ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
        // Keys with subkeys are refused, so a caller removes a tree from its leaves upwards.
        if (!key->children.empty()) return ERROR_ACCESS_DENIED;
        // Children are stored under their folded names, so the erase must fold the name as well.
        // The key pointer is invalid after this.
        parent->children.erase(Fold(target.back()));
        *changed = true;
        return ERROR_SUCCESS;
    });
}

LONG DeleteValue(HKEY h, std::u16string_view name) {
    return ChangeKey(h, KEY_SET_VALUE, [&](Key& key, bool* changed) -> LONG {
        *changed = key.DeleteValue(name);
        // *changed doubles as the answer: nothing removed means that no value had this name.
        return *changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

LONG SetValue(HKEY h, std::u16string_view name, DWORD type, std::string data) {
    if (LONG r = CheckValueName(name); r != ERROR_SUCCESS) return r;
    return ChangeKey(h, KEY_SET_VALUE, [&](Key& key, bool* changed) -> LONG {
        const Value* old = key.FindValue(name);
        *changed = old == nullptr || old->type != type || old->data != data;
        if (*changed) key.SetValue(Value{std::u16string(name), type, data});
        return ERROR_SUCCESS;
    });
}

std::u16string Widen(LPCSTR text) {
    return text == nullptr ? std::u16string() : NarrowToWide(text);
}
// Keeps null apart from empty text, which DeleteKey treats differently. The result points into
// wide, so that string must outlive the call.
LPCWSTR OrNull(LPCSTR original, const std::u16string& wide) {
    return original == nullptr ? nullptr : wide.c_str();
}

void ImportHiveChanges(Hive hive, const std::vector<Change>& changes) {
    const bool any = std::any_of(changes.begin(), changes.end(), [&](const Change& change) {
        Hive belongs;
        return HiveOfRoot(change.path[0], &belongs) && belongs == hive;
    });
    // A hive without changes of its own is not opened for writing, so an import for one hive
    // cannot fail because of the other.
    if (!any) return;
    LONG r = WriteHive(hive, [&](Key& top, bool* changed) -> LONG {
        for (const Change& change : changes) {
            Hive belongs;
            HiveOfRoot(change.path[0], &belongs);
            // The list holds the changes of both hives in text order; each pass applies its own
            // and keeps that order, so a deletion followed by a new value works as written.
            if (belongs != hive) continue;
            ApplyChange(top, change);
            *changed = true;
        }
        return ERROR_SUCCESS;
    });
    if (r == ERROR_BADDB)
        throw std::runtime_error("cannot import registry text: " + RegistryErrorText());
    if (r != ERROR_SUCCESS)
        throw std::runtime_error("cannot write the registry: error " + std::to_string(r));
}

}  // namespace

void ImportRegistryText(std::string_view utf8) {
    std::vector<Change> changes;
    int line = 0;
    std::string error;
    // The whole text is parsed and checked before the first change is applied, so a syntax error
    // or a root deletion on the last line leaves the registry as it was.
    if (!ParseRegistryText(utf8, &changes, &line, &error))
        throw std::runtime_error("registry text, line " + std::to_string(line) + ": " + error);
    for (const Change& change : changes)
        if (change.kind == Change::Kind::DeleteTree && change.path.size() == 1)
            throw std::runtime_error("registry text, line " + std::to_string(change.line) +
                                     ": a root key cannot be deleted");
    // Two separate writes, the machine hive first: if the second one throws, the changes of the
    // first have already been made.
    ImportHiveChanges(Hive::Machine, changes);
    ImportHiveChanges(Hive::User, changes);
}

void ImportRegistryText(std::u16string_view text) { ImportRegistryText(WideToUtf8(text)); }

LONG RegistryGeneration(HKEY root, ULONGLONG* generation) {
    KeyHandle handle;
    if (LONG r = Resolve(root, &handle); r != ERROR_SUCCESS) return r;
    // The number belongs to the whole hive, so a subkey's handle gives the same answer as its
    // root.
    return HiveGeneration(handle.hive, generation);
}

}  // namespace Brenmoor::Platform

using namespace Brenmoor::Platform;
using namespace Brenmoor::Platform::RegistryDetail;

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    return OpenKey(hKey, lpSubKey, samDesired, phkResult);
}

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    const std::u16string sub = Widen(lpSubKey);
    return OpenKey(hKey, OrNull(lpSubKey, sub), samDesired, phkResult);
}

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                     const SECURITY_ATTRIBUTES*, PHKEY phkResult, DWORD* lpdwDisposition) {
    return CreateKey(hKey, lpSubKey, samDesired, phkResult, lpdwDisposition);
}

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                     const SECURITY_ATTRIBUTES*, PHKEY phkResult, DWORD* lpdwDisposition) {
    const std::u16string sub = Widen(lpSubKey);
    return CreateKey(hKey, OrNull(lpSubKey, sub), samDesired, phkResult, lpdwDisposition);
}

LONG RegCloseKey(HKEY hKey) {
    KeyHandle handle;
    if (LONG r = Resolve(hKey, &handle); r != ERROR_SUCCESS) return r;
    auto* key = reinterpret_cast<const KeyHandle*>(hKey);
    // Resolve has released the lock, so the set is asked again here: of two threads closing the
    // same handle, just the one whose erase removed it frees the object.
    std::lock_guard<std::mutex> hold(g_handlesMutex);
    if (LiveHandles().erase(key) == 1) delete key;  // a predefined root is not in the set
    return ERROR_SUCCESS;
}

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) { return DeleteKey(hKey, lpSubKey); }

LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    const std::u16string sub = Widen(lpSubKey);
    return DeleteKey(hKey, OrNull(lpSubKey, sub));
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    // A null name means the default value, which is stored under the empty name.
    return DeleteValue(hKey, lpValueName == nullptr ? u"" : lpValueName);
}

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    return DeleteValue(hKey, Widen(lpValueName));
}

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD* lpcchName, DWORD*,
                   LPWSTR lpClass, DWORD* lpcchClass, FILETIME* lpftLastWriteTime) {
    if (lpName == nullptr || lpcchName == nullptr) return ERROR_INVALID_PARAMETER;
    std::u16string name;
    if (LONG r = SubkeyAt(hKey, dwIndex, &name); r != ERROR_SUCCESS) return r;
    ClearClassAndTime(lpClass, lpcchClass, lpftLastWriteTime);
    // Comes last, so the class and time outputs are filled even if the name does not fit and
    // ERROR_MORE_DATA is returned.
    return CopyName(name, lpName, lpcchName);
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD* lpcchName, DWORD*, LPSTR lpClass,
                   DWORD* lpcchClass, FILETIME* lpftLastWriteTime) {
    if (lpName == nullptr || lpcchName == nullptr) return ERROR_INVALID_PARAMETER;
    std::u16string name;
    if (LONG r = SubkeyAt(hKey, dwIndex, &name); r != ERROR_SUCCESS) return r;
    ClearClassAndTime(lpClass, lpcchClass, lpftLastWriteTime);
    // The length is checked against the converted name, which can have another count of characters
    // than the wide one.
    return CopyName(WideToNarrow(name), lpName, lpcchName);
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, DWORD* lpcchValueName, DWORD*,
                   DWORD* lpType, BYTE* lpData, DWORD* lpcbData) {
    Value value;
    if (lpValueName == nullptr || lpcchValueName == nullptr) return ERROR_INVALID_PARAMETER;
    if (LONG r = ValueAt(hKey, dwIndex, &value); r != ERROR_SUCCESS) return r;
    if (lpType != nullptr) *lpType = value.type;
    LONG name = CopyName(value.name, lpValueName, lpcchValueName);
    // Done even if the name did not fit, so one call reports both lengths. If both copies fail,
    // the name's error is returned. A caller that retries must set the name length again, as a
    // successful copy has lowered it.
    LONG data = CopyData(value.data, lpData, lpcbData);
    return name != ERROR_SUCCESS ? name : data;
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, DWORD* lpcchValueName, DWORD*,
                   DWORD* lpType, BYTE* lpData, DWORD* lpcbData) {
    Value value;
    if (lpValueName == nullptr || lpcchValueName == nullptr) return ERROR_INVALID_PARAMETER;
    if (LONG r = ValueAt(hKey, dwIndex, &value); r != ERROR_SUCCESS) return r;
    if (lpType != nullptr) *lpType = value.type;
    LONG name = CopyName(WideToNarrow(value.name), lpValueName, lpcchValueName);
    // The size reported is that of the converted text, so buffer sizes learned from the wide
    // function do not apply here.
    LONG data = CopyData(NarrowData(value), lpData, lpcbData);
    return name != ERROR_SUCCESS ? name : data;
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD*, DWORD* lpType, BYTE* lpData,
                      DWORD* lpcbData) {
    // Checked before the lookup, so a buffer without a size is refused even when the value does
    // not exist.
    if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
    Value value;
    if (LONG r = ValueNamed(hKey, lpValueName == nullptr ? u"" : lpValueName, &value);
        r != ERROR_SUCCESS)
        return r;
    // Set before the data is copied, so the caller learns the type also from a size query or after
    // ERROR_MORE_DATA.
    if (lpType != nullptr) *lpType = value.type;
    return CopyData(value.data, lpData, lpcbData);
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, DWORD*, DWORD* lpType, BYTE* lpData,
                      DWORD* lpcbData) {
    if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
    Value value;
    if (LONG r = ValueNamed(hKey, Widen(lpValueName), &value); r != ERROR_SUCCESS) return r;
    if (lpType != nullptr) *lpType = value.type;
    return CopyData(NarrowData(value), lpData, lpcbData);
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                    DWORD cbData) {
    std::string data;
    // The data is put into its stored form before the key is touched; data that is refused changes
    // nothing.
    if (LONG r = NormaliseData(dwType, lpData, cbData, &data); r != ERROR_SUCCESS) return r;
    return SetValue(hKey, lpValueName == nullptr ? u"" : lpValueName, dwType, std::move(data));
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                    DWORD cbData) {
    if (lpData == nullptr && cbData > 0) return ERROR_INVALID_PARAMETER;
    std::string data(reinterpret_cast<const char*>(lpData), lpData == nullptr ? 0 : cbData);
    // Text is widened first, so that values written by the narrow functions are stored like those
    // of the wide ones. Three ASCII bytes become three units, or 6 bytes; the multiplication by 2
    // turns units into bytes.
    if (dwType == REG_SZ || dwType == REG_EXPAND_SZ || dwType == REG_MULTI_SZ) {
        std::u16string wide = NarrowToWide(data);
        data.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    }
    std::string stored;
    if (LONG r = NormaliseData(dwType, reinterpret_cast<const BYTE*>(data.data()),
                               static_cast<DWORD>(data.size()), &stored);
        r != ERROR_SUCCESS)
        return r;
    return SetValue(hKey, Widen(lpValueName), dwType, std::move(stored));
}

LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, DWORD* lpcchClass, DWORD*, DWORD* lpcSubKeys,
                      DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen, DWORD* lpcValues,
                      DWORD* lpcbMaxValueNameLen, DWORD* lpcbMaxValueLen,
                      DWORD* lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime) {
    return ReadKey(hKey, KEY_QUERY_VALUE, [&](const Key& key) -> LONG {
        // Key and value names are measured in UTF-16 units without a terminator, data in bytes. A
        // caller sizing a name buffer for the enumeration functions adds 1. A key without subkeys
        // or values gives zeros.
        DWORD maxSubKey = 0, maxName = 0, maxData = 0;
        for (const auto& [folded, child] : key.children)
            maxSubKey = std::max(maxSubKey, static_cast<DWORD>(child->name.size()));
        for (const Value& value : key.values) {
            maxName = std::max(maxName, static_cast<DWORD>(value.name.size()));
            maxData = std::max(maxData, static_cast<DWORD>(value.data.size()));
        }
        // All results are filled inside one read of the key, so the counts and the maxima describe
        // the same moment.
        ClearClassAndTime(lpClass, lpcchClass, lpftLastWriteTime);
        if (lpcSubKeys != nullptr) *lpcSubKeys = static_cast<DWORD>(key.children.size());
        if (lpcbMaxSubKeyLen != nullptr) *lpcbMaxSubKeyLen = maxSubKey;
        if (lpcbMaxClassLen != nullptr) *lpcbMaxClassLen = 0;
        if (lpcValues != nullptr) *lpcValues = static_cast<DWORD>(key.values.size());
        if (lpcbMaxValueNameLen != nullptr) *lpcbMaxValueNameLen = maxName;
        if (lpcbMaxValueLen != nullptr) *lpcbMaxValueLen = maxData;
        if (lpcbSecurityDescriptor != nullptr) *lpcbSecurityDescriptor = 0;
        return ERROR_SUCCESS;
    });
}
