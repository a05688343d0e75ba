// CRegistryEx: one open registry key with typed reads and writes and enumeration of its
// sub-keys and string values; static one-shot forms open a key, read or write one value
// and close it again. CRegistry: a holder of a key path.
//
// The object owns its key: Close, Attach, OpenKey, CreateKey and the destructor close
// the key held before. Nothing here throws; failures answer FALSE (0).
//
// Names and texts go to the registry in the ANSI code page and come back through the
// same code page. Texts and names longer than 259 bytes (260 with the terminator) are
// not read. The two reading conventions differ on purpose: the static readers always
// leave a usable value (the value read or the caller's default), the member readers
// change their output only on success.
//
// Thread-safety: one object is used by one thread at a time.
#pragma once

#include "Platform/Registry/Registry.h"
#include "Plinth/CBstr.h"
#include "Plinth/Export.h"

namespace Brenmoor::CoreLibrary {

class PLINTH_API CRegistryEx {
public:
    CRegistryEx() = default;
    virtual ~CRegistryEx();
    CRegistryEx(const CRegistryEx&) = delete;
    CRegistryEx& operator=(const CRegistryEx&) = delete;

    HKEY GetKey() const { return key_; }

    // Closes the held key and takes over `key`.
    void Attach(HKEY key);
    int OpenKey(HKEY parent, const WCHAR* name, DWORD access);
    int OpenKey(const CRegistryEx& parent, const WCHAR* name, DWORD access);
    // Creates the key when missing (non-volatile, default security) and opens it.
    int CreateKey(HKEY parent, const WCHAR* name, DWORD access);
    int DeleteSubKey(const WCHAR* name);
    // TRUE when no key is held.
    int Close();

    // Sub-key names in the registry's enumeration order; FALSE at the end, name unchanged.
    int GetFirstKeyName(CBstr& name);
    int GetNextKeyName(CBstr& name);
    // Names of the REG_SZ values in creation order; values of other types are skipped.
    int GetFirstValueName(CBstr& name);
    int GetNextValueName(CBstr& name);

    // A REG_SZ value; `out` changes only on success.
    int GetValue(const WCHAR* name, CBstr& out) const;
    // A REG_DWORD (or 4-byte REG_BINARY) value; `*out` changes only on success.
    int GetDWORDValue(const WCHAR* name, DWORD* out) const;
    int SetValue(const WCHAR* name, const WCHAR* text);
    int SetDWORDValue(const WCHAR* name, DWORD value);
    int DeleteValue(const WCHAR* name);

    // One-shot readers: on any failure `out` receives the default (a null default text
    // gives the empty text) and the answer is FALSE.
    static int GetValue(HKEY root, const WCHAR* key, const WCHAR* name, CBstr& out, const WCHAR* defaultText);
    static int GetDWORDValue(HKEY root, const WCHAR* key, const WCHAR* name, DWORD* out, DWORD defaultValue);
    // One-shot writers into an existing key (it is not created).
    static int SetValue(HKEY root, const WCHAR* key, const WCHAR* name, const WCHAR* text);
    static int SetDWORDValue(HKEY root, const WCHAR* key, const WCHAR* name, DWORD value);

private:
    int ReadKeyName(CBstr& name);
    int ReadValueName(CBstr& name);

    HKEY key_ = nullptr;
    DWORD keyIndex_ = 0;
    DWORD valueIndex_ = 0;
};

class PLINTH_API CRegistry {
public:
    CRegistry() = default;
    // Keeps `path` with up to two leading backslashes removed and two put in front.
    explicit CRegistry(const CBstr& path);
    virtual ~CRegistry();
    CRegistry(const CRegistry&) = delete;
    CRegistry& operator=(const CRegistry&) = delete;

    // The kept path; null for a default-constructed holder.
    const CBstr* GetPath() const { return path_; }

private:
    CBstr* path_ = nullptr;
};

}  // namespace Brenmoor::CoreLibrary
