/*
 * Reads the event log's settings from one registry key under HKEY_LOCAL_MACHINE. Each read opens
 * and closes the key afresh through QueryValue, so a changed value counts from the next call. The
 * readers above it check the type and fall back to a default, so callers never learn that a value
 * was missing or malformed.
 */
#include "EventLog/CEventLogSettings.h"

#include <optional>

#include "Platform/Registry/Registry.h"

namespace Brenmoor::EventLog {

namespace {

const char kSettingsKey[] = "SOFTWARE\\Brenmoor Solutions\\Marlo5";
constexpr DWORD kStringBufferSize = 260;

// The raw data and type of one settings value, or nothing when it cannot be read
// into `capacity` bytes.
std::optional<std::string> QueryValue(const char* name, DWORD capacity, DWORD* type) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    std::string data(capacity, '\0');
    DWORD size = capacity;
    // A value longer than `capacity` makes the query fail, so the caller gets its default and not
    // a cut-off text.
    const LONG result =
        RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE*>(data.data()), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return std::nullopt;
    data.resize(size);
    return data;
}

std::string ReadString(const char* name, const char* fallback) {
    DWORD type = REG_NONE;
    std::optional<std::string> data = QueryValue(name, kStringBufferSize, &type);
    if (!data || type != REG_SZ) return fallback;
    // The stored size may include the closing NUL; left in, "true" would not compare equal in
    // ReadSwitch. Without a NUL the whole value is taken.
    return data->substr(0, data->find('\0'));
}

// Only the exact text "true" switches on; "True" or "1" counts as off.
bool ReadSwitch(const char* name) { return ReadString(name, "") == "true"; }

}  // namespace

CEventLogSettings CEventLogSettings::Read() {
    CEventLogSettings settings;
    settings.fileOn = ReadSwitch("LogFile");
    settings.ntLogOn = ReadSwitch("LogWindowsEventLog");
    settings.debugOn = ReadSwitch("LogDebugOut");
    return settings;
}

std::string ReadEventLogPath() {
    std::string path = ReadString("EventLogPath", "C:\\");
    if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
    return path;
}

DWORD ReadLogHistoryTotal() {
    DWORD type = REG_NONE;
    std::optional<std::string> data = QueryValue("LogHistoryTotal", sizeof(DWORD), &type);
    if (!data || data->size() != sizeof(DWORD) || (type != REG_DWORD && type != REG_BINARY))
        return 20;
    // Lowest byte first: 2C 01 00 00 gives 0x12C, or 300. Unsigned bytes keep values from 0x80 up
    // from being sign-extended.
    const auto* bytes = reinterpret_cast<const unsigned char*>(data->data());
    return static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 |
           static_cast<DWORD>(bytes[2]) << 16 | static_cast<DWORD>(bytes[3]) << 24;
}

std::string ReadExcludeEvents() { return ReadString("ExcludeEvents", ""); }

char EventTypeLetter(LONG type) {
    switch (type) {
        case 0:
            return 'I';
        case 1:
            return 'W';
        case 2:
            return 'E';
        default:
            return 'A';
    }
}

}  // namespace Brenmoor::EventLog
