/*
 * Reads, writes and enumerates registry keys through the narrow registry functions, converting
 * names and texts from and to wide characters. An object holds at most one key handle, which the
 * opening methods replace and Close releases; the enumeration indexes are kept beside it, so a
 * GetFirst call must come before the GetNext calls. The overloads that take a root and a key path
 * open a local object for one access, and its destructor closes the key again. Results are TRUE or
 * FALSE, without the system's error code.
 */
#include "Plinth/CRegistryEx.h"

#include <string_view>

#include "Platform/Text/Text.h"
#include "Plinth/TChar.h"

namespace Brenmoor::CoreLibrary {

namespace {

// The fixed buffers of the readers: a name or text needs its terminator within them.
constexpr DWORD kBufferBytes = 260;

CBstr FromAnsi(const char* text, size_t length) {
    return CBstr(Platform::NarrowToWide(std::string_view(text, length)).c_str());
}

}  // namespace

CRegistryEx::~CRegistryEx() { Close(); }

// The object takes over key: a later Close, or the destructor, closes it.
void CRegistryEx::Attach(HKEY key) {
    Close();
    key_ = key;
}

int CRegistryEx::OpenKey(HKEY parent, const WCHAR* name, DWORD access) {
    // The old key is closed first, so after a failed call the object holds no key at all.
    Close();
    HKEY key = nullptr;
    if (RegOpenKeyExA(parent, _tchar_t(name), 0, access, &key) != ERROR_SUCCESS) return FALSE;
    key_ = key;
    return TRUE;
}

int CRegistryEx::OpenKey(const CRegistryEx& parent, const WCHAR* name, DWORD access) {
    return OpenKey(parent.key_, name, access);
}

int CRegistryEx::CreateKey(HKEY parent, const WCHAR* name, DWORD access) {
    Close();
    HKEY key = nullptr;
    DWORD disposition = 0;
    // An existing key is opened rather than replaced. The disposition, which would tell the two
    // cases apart, is not passed on.
    if (RegCreateKeyExA(parent, _tchar_t(name), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key,
                        &disposition) != ERROR_SUCCESS)
        return FALSE;
    key_ = key;
    return TRUE;
}

int CRegistryEx::DeleteSubKey(const WCHAR* name) {
    // RegDeleteKeyA refuses a key that still has subkeys, so those have to be deleted first.
    return RegDeleteKeyA(key_, _tchar_t(name)) == ERROR_SUCCESS ? TRUE : FALSE;
}

int CRegistryEx::Close() {
    if (key_ == nullptr) return TRUE;
    LONG result = RegCloseKey(key_);
    // The handle is forgotten even when closing it failed, so a second Close does nothing and
    // returns TRUE. The enumeration indexes are left alone.
    key_ = nullptr;
    return result == ERROR_SUCCESS ? TRUE : FALSE;
}

int CRegistryEx::GetFirstKeyName(CBstr& name) {
    keyIndex_ = 0;
    return ReadKeyName(name);
}

int CRegistryEx::GetNextKeyName(CBstr& name) {
    // The index moves on before the read, as it still stands on the name reported last.
    ++keyIndex_;
    return ReadKeyName(name);
}

int CRegistryEx::ReadKeyName(CBstr& name) {
    char buffer[kBufferBytes];
    DWORD length = kBufferBytes;
    // length goes in as the room in the buffer and comes back as the number of characters without
    // the terminator. On failure name keeps its old text.
    if (RegEnumKeyExA(key_, keyIndex_, buffer, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return FALSE;
    name = FromAnsi(buffer, length);
    return TRUE;
}

int CRegistryEx::GetFirstValueName(CBstr& name) {
    valueIndex_ = 0;
    return ReadValueName(name);
}

int CRegistryEx::GetNextValueName(CBstr& name) {
    ++valueIndex_;
    return ReadValueName(name);
}

// Steps over values that are not strings, so a caller looping to FALSE sees every
// string value, not only those before the first number.
int CRegistryEx::ReadValueName(CBstr& name) {
    // The index stays on the value that was reported. With a number at 0 and strings at 1 and 2,
    // the first call stops at 1, and the next one starts at 2.
    for (;; ++valueIndex_) {
        char buffer[kBufferBytes];
        // Set anew in each pass, because RegEnumValueA overwrites it with the length of the name
        // it found.
        DWORD length = kBufferBytes;
        DWORD type = REG_NONE;
        LONG result = RegEnumValueA(key_, valueIndex_, buffer, &length, nullptr, &type, nullptr, nullptr);
        if (result == ERROR_MORE_DATA) continue;  // a name too long for the buffer is not reported
        if (result != ERROR_SUCCESS) return FALSE;
        if (type != REG_SZ) continue;
        name = FromAnsi(buffer, length);
        return TRUE;
    }
}

int CRegistryEx::GetValue(const WCHAR* name, CBstr& out) const {
    char buffer[kBufferBytes];
    DWORD size = kBufferBytes;
    DWORD type = REG_NONE;
    if (RegQueryValueExA(key_, _tchar_t(name), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return FALSE;
    // Stored text need not end with a 0, so the scan stops at the first 0 or at the end of the
    // data, whichever comes first.
    size_t length = 0;
    while (length < size && buffer[length] != 0) ++length;
    out = FromAnsi(buffer, length);
    return TRUE;
}

int CRegistryEx::GetDWORDValue(const WCHAR* name, DWORD* out) const {
    // Read into a local, so that *out stays untouched when the call fails. A binary value is
    // accepted if it has exactly 4 bytes, taken in the machine's byte order.
    DWORD value = 0;
    DWORD size = sizeof(value);
    DWORD type = REG_NONE;
    if (RegQueryValueExA(key_, _tchar_t(name), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        (type != REG_DWORD && type != REG_BINARY) || size != sizeof(value))
        return FALSE;
    *out = value;
    return TRUE;
}

int CRegistryEx::SetValue(const WCHAR* name, const WCHAR* text) {
    // A null text is stored as an empty string. The size given below counts the terminator, as
    // REG_SZ data should: abc is stored as 4 bytes.
    std::string narrow = Platform::WideToNarrow(text == nullptr ? std::u16string_view() : std::u16string_view(text));
    return RegSetValueExA(key_, _tchar_t(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(narrow.c_str()),
                          static_cast<DWORD>(narrow.size() + 1)) == ERROR_SUCCESS
               ? TRUE
               : FALSE;
}

int CRegistryEx::SetDWORDValue(const WCHAR* name, DWORD value) {
    return RegSetValueExA(key_, _tchar_t(name), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof(value)) == ERROR_SUCCESS
               ? TRUE
               : FALSE;
}

int CRegistryEx::DeleteValue(const WCHAR* name) {
    return RegDeleteValueA(key_, _tchar_t(name)) == ERROR_SUCCESS ? TRUE : FALSE;
}

int CRegistryEx::GetValue(HKEY root, const WCHAR* key, const WCHAR* name, CBstr& out, const WCHAR* defaultText) {
    CRegistryEx reg;
    // A missing key, a missing value and a value of another type all lead to the default; FALSE
    // tells the caller that out holds it.
    if (reg.OpenKey(root, key, KEY_READ) && reg.GetValue(name, out)) return TRUE;
    out = defaultText == nullptr ? CBstr() : CBstr(defaultText);
    return FALSE;
}

int CRegistryEx::GetDWORDValue(HKEY root, const WCHAR* key, const WCHAR* name, DWORD* out, DWORD defaultValue) {
    // The member overload writes through out without a check, so null is stopped here.
    if (out == nullptr) return FALSE;
    CRegistryEx reg;
    if (reg.OpenKey(root, key, KEY_READ) && reg.GetDWORDValue(name, out)) return TRUE;
    *out = defaultValue;
    return FALSE;
}

int CRegistryEx::SetValue(HKEY root, const WCHAR* key, const WCHAR* name, const WCHAR* text) {
    CRegistryEx reg;
    // The key is opened, not created, so writing below a missing key returns FALSE.
    return reg.OpenKey(root, key, KEY_WRITE) && reg.SetValue(name, text) ? TRUE : FALSE;
}

int CRegistryEx::SetDWORDValue(HKEY root, const WCHAR* key, const WCHAR* name, DWORD value) {
    CRegistryEx reg;
    return reg.OpenKey(root, key, KEY_WRITE) && reg.SetDWORDValue(name, value) ? TRUE : FALSE;
}

CRegistry::CRegistry(const CBstr& path) {
    CBstr kept(path);
    // Removes up to two leading backslashes, so that a path given with none, one or two of them
    // ends up with exactly two in path_. A third one would be kept as part of the path.
    for (int i = 0; i < 2 && kept.GetAt(0) == u'\\'; ++i) kept.Delete(0, 1);
    path_ = new CBstr(CBstr(u"\\\\") + kept);
}

CRegistry::~CRegistry() { delete path_; }

}  // namespace Brenmoor::CoreLibrary
