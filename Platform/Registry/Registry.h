// The registry: a hierarchical store of typed values shared by every process of the
// user, kept in text files.
//
// Roots: HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT live in "machine.reg" (created
// mode 0644: it names libraries that every process loads, so only its owner may
// write it), HKEY_CURRENT_USER in "user.reg" (0600), both in the folder named by
// BRENMOOR_REGISTRY (default $HOME/.config/brenmoor). A missing file is an empty
// root.
//
// File format (registry-export text, UTF-8, LF or CR LF line ends):
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Brenmoor Solutions\Marlo5]
//   @="the default value"
//   "Text"="a \"quoted\" \\ text"
//   "Number"=dword:0000001e
//   "Bytes"=hex:01,02,ff
//   "Expandable"=hex(2):25,54,45,4d,50,25,00
//   "Other"=hex(7):61,00,62,00,00
// A section names a key by its full path and creates it with its parents; values
// follow their section. Strings are written in quotes with \" and \\ escaped; a
// string holding a control character, and every REG_EXPAND_SZ (hex(2)) or
// REG_MULTI_SZ (hex(7)) value, is written as the bytes of its UTF-8 text with its
// NUL terminators; other types as hex(<type>). Long hex lines continue after a
// trailing backslash. Lines starting with ';' are comments. Imported text may also
// hold "[-HKEY_...\path]" (delete a key and its tree) and "Name"=- (delete a value).
//
// Semantics: key and value names are matched without regard to letter case (ASCII
// and the letters of the ANSI code page) and keep the case they were created with;
// subkeys enumerate in sorted order of their upper-cased names, values in the order
// they were created. A key name (one path component) is 1..255 characters, a value
// name 0..16383, neither holds a control character; longer names are refused with
// ERROR_INVALID_PARAMETER. String data are text: a REG_SZ or REG_EXPAND_SZ value is
// stored up to its first NUL and read back with one terminator.
//
// Sharing: every write takes an exclusive lock on "<file>.lock", re-reads the file,
// changes it and replaces it atomically, so concurrent writers in any process lose
// nothing. A read costs a stat of the file and re-parses only when it changed.
// A file that does not parse is never written: every function touching it returns
// ERROR_BADDB, and RegistryErrorText() says which file, which line and what is
// wrong (the text is also written once to standard error). A file that cannot be
// read gives ERROR_CANTREAD.
//
// Handles: an HKEY from RegOpenKeyEx/RegCreateKeyEx names its key by path; a key
// deleted under an open handle makes that handle fail with ERROR_KEY_DELETED.
// A handle opened without KEY_SET_VALUE / KEY_CREATE_SUB_KEY refuses writes with
// ERROR_ACCESS_DENIED. All functions are thread-safe; one HKEY may be used by
// several threads, closed once.
//
// Every function returns a Win32 error code (ERROR_SUCCESS = 0) and does not touch
// the thread's last error. Buffer sizes follow the platform: `*lpcbData` is a size
// in bytes, name sizes (`*lpcchName`) in characters. In: the buffer's capacity,
// terminator included; out: the length, terminator excluded for names and included
// in string data. A short buffer gives ERROR_MORE_DATA and the size needed in the
// same out-parameter. The "A" forms convert names and string data through the ANSI
// code page (Windows-1252), their sizes then count bytes of that form.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Base/Types.h"
#include "Platform/Kernel/Kernel.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = 0x00020019;
inline constexpr REGSAM KEY_WRITE = 0x00020006;
inline constexpr REGSAM KEY_EXECUTE = 0x00020019;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0x0000;
inline constexpr DWORD REG_CREATED_NEW_KEY = 0x0001;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 0x0002;

// Opens hKey\lpSubKey (null or empty: hKey itself). ERROR_FILE_NOT_FOUND when missing.
PLATFORM_API LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                PHKEY phkResult);
PLATFORM_API LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                PHKEY phkResult);
// Opens or creates hKey\lpSubKey with its missing parents; the class is ignored.
PLATFORM_API LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                                  DWORD dwOptions, REGSAM samDesired,
                                  const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                                  DWORD* lpdwDisposition);
PLATFORM_API LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass,
                                  DWORD dwOptions, REGSAM samDesired,
                                  const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                                  DWORD* lpdwDisposition);
// Closing a predefined root succeeds and does nothing.
PLATFORM_API LONG RegCloseKey(HKEY hKey);
// Deletes the key hKey\lpSubKey and its values; ERROR_ACCESS_DENIED when it has subkeys.
PLATFORM_API LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
PLATFORM_API LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
PLATFORM_API LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
PLATFORM_API LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
// The name of the subkey at dwIndex in sorted order; ERROR_NO_MORE_ITEMS past the end.
// The class comes back empty and the write time as 0.
PLATFORM_API LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD* lpcchName,
                                DWORD* lpReserved, LPWSTR lpClass, DWORD* lpcchClass,
                                FILETIME* lpftLastWriteTime);
PLATFORM_API LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD* lpcchName,
                                DWORD* lpReserved, LPSTR lpClass, DWORD* lpcchClass,
                                FILETIME* lpftLastWriteTime);
// The value at dwIndex in creation order: name, type and data, each optional.
PLATFORM_API LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, DWORD* lpcchValueName,
                                DWORD* lpReserved, DWORD* lpType, BYTE* lpData, DWORD* lpcbData);
PLATFORM_API LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, DWORD* lpcchValueName,
                                DWORD* lpReserved, DWORD* lpType, BYTE* lpData, DWORD* lpcbData);
// Type and data of a value (null or empty name: the default value). With lpData null
// and lpcbData set, reports the size only.
PLATFORM_API LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD* lpReserved, DWORD* lpType,
                                   BYTE* lpData, DWORD* lpcbData);
PLATFORM_API LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, DWORD* lpReserved, DWORD* lpType,
                                   BYTE* lpData, DWORD* lpcbData);
// Creates or replaces a value. REG_DWORD needs cbData 4.
PLATFORM_API LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                                 const BYTE* lpData, DWORD cbData);
PLATFORM_API LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                                 const BYTE* lpData, DWORD cbData);
// Counts and longest lengths (characters, terminator excluded; data in bytes) of the
// key's subkeys and values. The class and the security descriptor size come back
// empty and 0.
PLATFORM_API LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, DWORD* lpcchClass, DWORD* lpReserved,
                                   DWORD* lpcSubKeys, DWORD* lpcbMaxSubKeyLen,
                                   DWORD* lpcbMaxClassLen, DWORD* lpcValues,
                                   DWORD* lpcbMaxValueNameLen, DWORD* lpcbMaxValueLen,
                                   DWORD* lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime);

namespace Brenmoor::Platform {

// Applies registry text (the file format above, REGEDIT4 header included) to the
// store as one write per file. Throws std::runtime_error naming the line and the
// problem when the text does not parse; nothing is changed then.
PLATFORM_API void ImportRegistryText(std::string_view utf8);
PLATFORM_API void ImportRegistryText(std::u16string_view text);

// Why the registry cannot be taken as this user's own: the file gate's refusal
// (Platform/Files/FileGate.h) of the registry's folder, a folder above it, or a hive,
// present or not ("<file or folder> <why>"); empty when another user could change
// neither hive. A program that reads what to run or where to connect from the registry
// refuses to start on it.
PLATFORM_API std::string UntrustedRegistry();

// The description of the last ERROR_BADDB or ERROR_CANTREAD seen by the calling
// thread: "<file>:<line>: <problem>" or "<file>: cannot be read (error <n>)".
PLATFORM_API std::string RegistryErrorText();

// A number that changes whenever the tree behind `root` changes: written by this
// process, or found changed on its file (another process wrote it). Costs what a
// read does, a stat of the file. What a caller read from the root stays true while
// the number is the same. ERROR_BADDB and ERROR_CANTREAD as for a read.
PLATFORM_API LONG RegistryGeneration(HKEY root, ULONGLONG* generation);

// One operation (a page's run, an automation call) sees the registry as it stood when
// it first asked. While one lives on a thread, RegistryGeneration stats each file
// once and answers later askings on that thread with what it found, so the answers
// kept for class and container look-ups cost no stat each. A write made on the
// thread is seen at once; a change by another thread or process, by the next
// operation. Reads of keys and values still see every change. One made while
// another lives on the thread adds nothing to it.
class PLATFORM_API RegistrySnapshot {
public:
    RegistrySnapshot();
    ~RegistrySnapshot();
    RegistrySnapshot(const RegistrySnapshot&) = delete;
    RegistrySnapshot& operator=(const RegistrySnapshot&) = delete;
};

// The registry folder ($BRENMOOR_REGISTRY, default $HOME/.config/brenmoor).
PLATFORM_API std::string RegistryFolder();

}  // namespace Brenmoor::Platform
