/*
 * Reads and writes registry values as text or 32-bit numbers, on top of the raw registry calls.
 * Reads walk down from HKEY_LOCAL_MACHINE one key at a time and end in QueryValue; writes split a
 * full path with ParseKeyPath and open the key in one call. Both pass their results through Keep,
 * so a caller that got empty text can still ask LastStatus on the same thread whether the value
 * was missing or really empty.
 */
#include "FileRegManager/RegHandler.h"

#include <initializer_list>
#include <vector>

#include "Platform/Base/Log.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::FileRegManager::ModRegHandler {

namespace {

thread_local LONG lastStatus = ERROR_SUCCESS;

// Records a status and hands it back, so a call can be tested and remembered in one expression.
// Closing a key is deliberately not passed through here, which keeps the status of the real
// operation.
LONG Keep(LONG status) {
    lastStatus = status;
    return status;
}

void Warn(std::u16string_view text) {
    std::u16string line = u"ZORFileRegManager: ";
    line.append(text);
    line += u"\n";
    OutputDebugStringW(line.c_str());
}

// Opens the components one at a time below HKEY_LOCAL_MACHINE, read-only, and reads
// the value of the last; every key opened is closed again.
std::u16string ReadBelowMachine(std::initializer_list<std::u16string_view> components,
                                std::u16string_view name) {
    std::vector<HKEY> opened;
    HKEY current = HKEY_LOCAL_MACHINE;
    bool reached = true;
    for (std::u16string_view component : components) {
        // A view need not end in a null character, which the registry call requires, hence the
        // copy.
        const std::u16string part(component);
        HKEY next = nullptr;
        // The first key that fails to open ends the walk, and its status stays as the last one.
        if (Keep(RegOpenKeyExW(current, part.c_str(), 0, KEY_READ, &next)) != ERROR_SUCCESS) {
            reached = false;
            break;
        }
        opened.push_back(next);
        current = next;
    }
    std::u16string text;
    if (reached) QueryValue(current, name, &text);
    for (HKEY key : opened) RegCloseKey(key);
    return text;
}

}  // namespace

std::u16string ReadMakerKeyValue(std::u16string_view key, std::u16string_view name) {
    return ReadBelowMachine({u"Software", u"Brenmoor Solutions", key}, name);
}

std::u16string ReadProductKeyValue(std::u16string_view key, std::u16string_view name) {
    return ReadBelowMachine({u"Software", u"Brenmoor Solutions", u"Marlo5", key}, name);
}

std::u16string ReadApplicationValue(std::u16string_view application, std::u16string_view name,
                                    bool runTimeSpelling) {
    return ReadBelowMachine(
        {u"Software", u"Brenmoor Solutions", runTimeSpelling ? u"CWRunTime" : u"CWRuntime",
         u"Applications", application},
        name);
}

// Asks for type and size first, then reads the data in a second call suited to the type.
LONG QueryValue(HKEY key, std::u16string_view name, std::u16string* text) {
    const std::u16string valueName(name);
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (Keep(RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &size)) !=
        ERROR_SUCCESS)
        return lastStatus;
    if (type == REG_DWORD) {
        DWORD number = 0;
        size = sizeof number;
        if (Keep(RegQueryValueExW(key, valueName.c_str(), nullptr, &type,
                                  reinterpret_cast<BYTE*>(&number), &size)) == ERROR_SUCCESS)
            *text = Platform::Utf8ToWide(std::to_string(static_cast<LONG>(number)));
        return lastStatus;
    }
    if (type != REG_SZ) return Keep(-1);
    // The extra unit covers an odd byte count lost in the division. "8080" stored with its
    // terminator takes 10 bytes, so the buffer gets 6 units; the read reports 10 bytes, which
    // leaves 5 units, and dropping the trailing null gives 4 characters.
    std::u16string buffer(size / sizeof(char16_t) + 1, u'\0');
    size = static_cast<DWORD>(buffer.size() * sizeof(char16_t));
    if (Keep(RegQueryValueExW(key, valueName.c_str(), nullptr, &type,
                              reinterpret_cast<BYTE*>(buffer.data()), &size)) != ERROR_SUCCESS) {
        text->clear();
        return lastStatus;
    }
    buffer.resize(size / sizeof(char16_t));
    while (!buffer.empty() && buffer.back() == u'\0') buffer.pop_back();
    *text = std::move(buffer);
    return lastStatus;
}

HKEY GetRootKey(std::u16string_view name) {
    // The order is part of the result: the index is added to 0x80000000, so HKEY_LOCAL_MACHINE at
    // index 2 becomes 0x80000002. Reordering the names would return the wrong roots.
    static constexpr std::u16string_view kRoots[] = {
        u"HKEY_CLASSES_ROOT",     u"HKEY_CURRENT_USER",   u"HKEY_LOCAL_MACHINE", u"HKEY_USERS",
        u"HKEY_PERFORMANCE_DATA", u"HKEY_CURRENT_CONFIG", u"HKEY_DYN_DATA"};
    for (std::size_t i = 0; i < std::size(kRoots); ++i) {
        if (kRoots[i] == name)
            return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u + i));
    }
    return nullptr;
}

// A malformed path leaves both outputs untouched; an unknown root sets *root to null after *subKey
// has been filled.
bool ParseKeyPath(std::u16string_view path, HKEY* root, std::u16string* subKey) {
    if (!path.starts_with(u"HKEY_") || path.ends_with(u'\\')) {
        Warn(u"Incorrect Format:\n\n" + std::u16string(path));
        return false;
    }
    const std::size_t slash = path.find(u'\\');
    *root = GetRootKey(path.substr(0, slash));
    subKey->assign(slash == std::u16string_view::npos ? std::u16string_view()
                                                      : path.substr(slash + 1));
    if (*root == nullptr) Warn(u"Unknown root key: " + std::u16string(path));
    return *root != nullptr;
}

namespace {

// Opens an existing key for writing (never creating it), sets the value, closes it.
LONG SetValue(std::u16string_view path, std::u16string_view name, DWORD type, const BYTE* data,
              DWORD size) {
    HKEY root = nullptr;
    std::u16string subKey;
    // ParseKeyPath makes no registry call and records no status, so the refusal is recorded here.
    if (!ParseKeyPath(path, &root, &subKey)) return Keep(ERROR_BAD_PATHNAME);
    HKEY key = nullptr;
    const std::u16string valueName(name);
    if (Keep(RegOpenKeyExW(root, subKey.c_str(), 0, KEY_WRITE, &key)) == ERROR_SUCCESS) {
        Keep(RegSetValueExW(key, valueName.c_str(), 0, type, data, size));
        RegCloseKey(key);
    }
    return lastStatus;
}

}  // namespace

LONG SetStringValue(std::u16string_view path, std::u16string_view name, std::u16string_view text) {
    const std::u16string data(text);
    // The size is in bytes and includes the terminator: "x" is stored as 4 bytes.
    return SetValue(path, name, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                    static_cast<DWORD>((data.size() + 1) * sizeof(char16_t)));
}

LONG SetDWordValue(std::u16string_view path, std::u16string_view name, LONG number) {
    // A negative number survives the round trip, because QueryValue turns the stored DWORD back
    // into a LONG.
    return SetValue(path, name, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
}

LONG LastStatus() { return lastStatus; }

}  // namespace Brenmoor::FileRegManager::ModRegHandler
