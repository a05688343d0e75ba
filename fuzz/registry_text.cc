// Fuzz target: the registry's text file (Platform/Registry).
//
// The input is the machine file ("machine.reg") as another process might have left
// it. Checked: a file that does not parse gives ERROR_BADDB with a reason, and is
// never written; a file that parses is read whole (every key and value of
// HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT), then rewritten by two writes that undo
// each other, after which it reads back to the same keys and values.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/Base/TestSupport.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/Text.h"
#include "fuzz/FuzzSupport.h"

namespace {

const char16_t kProbe[] = u"fuzz probe key";

std::filesystem::path MachineFile() {
    static Brenmoor::Testing::TestEnvironment env;
    return std::filesystem::path(Brenmoor::Platform::RegistryFolder()) / "machine.reg";
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaced by a rename, as the registry replaces it, so readers see a new file.
void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    const std::filesystem::path next = path.string() + ".next";
    std::ofstream(next, std::ios::binary | std::ios::trunc) << bytes;
    std::filesystem::rename(next, path);
}

// Appends every value and subkey of `key` (named `path`) to `out`, one line each.
LONG Dump(HKEY key, const std::u16string& path, std::u16string& out) {
    DWORD subkeys = 0, longestKey = 0, values = 0, longestName = 0, longestData = 0;
    LONG r = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &longestKey, nullptr,
                              &values, &longestName, &longestData, nullptr, nullptr);
    if (r != ERROR_SUCCESS) return r;
    std::u16string name(longestName + 1, u'\0');
    std::string data(longestData, '\0');
    for (DWORD i = 0; i < values; ++i) {
        DWORD nameLength = longestName + 1, size = longestData, type = 0;
        r = RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &type,
                          reinterpret_cast<BYTE*>(data.data()), &size);
        if (r != ERROR_SUCCESS) return r;
        out += path + u" | " + name.substr(0, nameLength) + u" | " +
               Brenmoor::Platform::WidenBytes(std::to_string(type) + " | " + data.substr(0, size)) +
               u"\n";
    }
    std::u16string subkey(longestKey + 1, u'\0');
    for (DWORD i = 0; i < subkeys; ++i) {
        DWORD length = longestKey + 1;
        r = RegEnumKeyExW(key, i, subkey.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (r != ERROR_SUCCESS) return r;
        const std::u16string childName = subkey.substr(0, length);
        HKEY child = nullptr;
        r = RegOpenKeyExW(key, childName.c_str(), 0, KEY_READ, &child);
        if (r != ERROR_SUCCESS) return r;
        r = Dump(child, path + u"\\" + childName, out);
        RegCloseKey(child);
        if (r != ERROR_SUCCESS) return r;
    }
    return ERROR_SUCCESS;
}

LONG DumpMachine(std::u16string& out) {
    out.clear();
    const LONG r = Dump(HKEY_LOCAL_MACHINE, u"HKLM", out);
    return r != ERROR_SUCCESS ? r : Dump(HKEY_CLASSES_ROOT, u"HKCR", out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path file = MachineFile();
    const std::string text(Brenmoor::Fuzz::Bytes(data, size));
    WriteFile(file, text);
    std::u16string before;
    HKEY probe = nullptr;
    const LONG read = DumpMachine(before);
    if (read != ERROR_SUCCESS) {
        FUZZ_CHECK(read == ERROR_BADDB, "a file that cannot be read does not parse");
        FUZZ_CHECK(!Brenmoor::Platform::RegistryErrorText().empty(), "a broken file says why");
        FUZZ_CHECK(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProbe, 0, nullptr, 0, KEY_ALL_ACCESS,
                                   nullptr, &probe, nullptr) == ERROR_BADDB,
                   "a broken file refuses writes");
        FUZZ_CHECK(ReadFile(file) == text, "a broken file is never written");
        return 0;
    }
    if (before.find(kProbe) != std::u16string::npos) return 0;
    FUZZ_CHECK(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProbe, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                               &probe, nullptr) == ERROR_SUCCESS,
               "a key is created in a file that parses");
    RegCloseKey(probe);
    FUZZ_CHECK(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kProbe) == ERROR_SUCCESS, "and deleted");
    std::u16string after;
    FUZZ_CHECK(DumpMachine(after) == ERROR_SUCCESS, "the file the registry wrote parses");
    FUZZ_CHECK(after == before, "the file the registry wrote holds the same keys and values");
    return 0;
}
