// Inside the registry: the tree of keys and values, its text form, and the two files
// that hold it. Not for use outside Registry*.cc; the format and the sharing rules
// are described in Registry.h.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Base/Types.h"

namespace Brenmoor::Platform::RegistryDetail {

inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxValueNameLength = 16383;

// Upper-cases the letters that compare equal without regard to case (ASCII,
// Latin-1, Latin Extended-A, Greek, Cyrillic); the result orders and matches names.
std::u16string Fold(std::u16string_view name);
// Key and value names never hold one, in the file as through the functions.
bool HasControlCharacter(std::u16string_view name);

struct Value {
    std::u16string name;
    DWORD type = 0;
    // The data as the wide functions see them: string types in UTF-16 (host order)
    // with their terminators, everything else as given.
    std::string data;
};

struct Key {
    std::u16string name;                                      // as created
    std::map<std::u16string, std::unique_ptr<Key>> children;  // by folded name: sorted enumeration
    std::vector<Value> values;                                // in creation order

    Key() = default;
    explicit Key(std::u16string keyName) : name(std::move(keyName)) {}
    std::unique_ptr<Key> Clone() const;
    Key* Child(std::u16string_view childName) const;
    // The child, created when missing; *created tells which.
    Key* MakeChild(std::u16string_view childName, bool* created);
    const Value* FindValue(std::u16string_view valueName) const;
    // Replaces the value of the same name in place, else appends it.
    void SetValue(Value value);
    bool DeleteValue(std::u16string_view valueName);
};

// A key path: the root's name ("HKEY_LOCAL_MACHINE", ...) and the key names below it.
using KeyPath = std::vector<std::u16string>;

// The key at `path` below the top of a file (whose children are the roots), or null.
Key* Find(const Key& top, const KeyPath& path);

// One statement of registry text.
struct Change {
    enum class Kind { CreateKey, DeleteTree, SetValue, DeleteValue } kind;
    KeyPath path;
    Value value;  // SetValue: the value; DeleteValue: its name
    int line = 0;
};

// Parses registry text into its statements in order. False with the line (1-based)
// and a description of the first problem found.
bool ParseRegistryText(std::string_view utf8, std::vector<Change>* changes, int* errorLine,
                       std::string* error);
void ApplyChange(Key& top, const Change& change);
// The text form of a file's tree (REGEDIT4, every key a section, in sorted order).
std::string FormatRegistryText(const Key& top);

// Normalises data written by RegSetValueExW (see Registry.h) and checks its size;
// ERROR_SUCCESS or ERROR_INVALID_PARAMETER.
LONG NormaliseData(DWORD type, const BYTE* data, DWORD size, std::string* stored);

// ---- The files ---------------------------------------------------------------------

enum class Hive { Machine, User };

// The native path of a hive's file.
std::string HivePath(Hive hive);

// The hive holding a root name (upper-case), false for an unknown root.
bool HiveOfRoot(std::u16string_view root, Hive* hive);

// Runs `read` on the current tree of a hive. ERROR_BADDB when its file does not
// parse, ERROR_CANTREAD when it cannot be read (RegistryErrorText tells why), else
// what `read` returns.
LONG ReadHive(Hive hive, const std::function<LONG(const Key& top)>& read);
// The number of the hive's current tree (see RegistryGeneration); a read's errors.
LONG HiveGeneration(Hive hive, std::uint64_t* generation);
// Runs `change` on a copy of the current tree under the hive's file lock and
// replaces the file with the result when `change` returns ERROR_SUCCESS and set
// *changed. Returns the first error.
LONG WriteHive(Hive hive, const std::function<LONG(Key& top, bool* changed)>& change);

// Sets the calling thread's RegistryErrorText.
void SetRegistryError(std::string text);

}  // namespace Brenmoor::Platform::RegistryDetail
