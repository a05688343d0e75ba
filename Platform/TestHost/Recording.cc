// The record folder: each request that carries a body is kept as a file of its own, so
// that a test, or a person trying the sample, can see what a client sent after the
// host is gone.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "Platform/Files/FileSystem.h"
#include "Platform/TestHost/TestHost.h"

namespace Brenmoor::TestHost {
namespace {

std::mutex g_recordingLock;
std::string g_folder;
unsigned long g_last = 0;  // the highest record number in the folder

// A record's number, or 0 for any other file (the replacement's temporary files among
// them).
unsigned long NumberOf(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    if (!name.ends_with(".http")) return 0;
    const std::string digits = name.substr(0, name.size() - 5);
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return std::stoul(digits);
}

}  // namespace

bool KeepRecordsIn(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return false;
    // A host started again on the same folder numbers on, so earlier records stay.
    unsigned long last = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        last = std::max(last, NumberOf(entry.path()));
    if (error) return false;
    std::lock_guard guard(g_recordingLock);
    g_folder = folder;
    g_last = last;
    return true;
}

bool KeepRecord(const std::string& raw) {
    std::lock_guard guard(g_recordingLock);
    if (g_folder.empty()) return true;
    char name[16];
    std::snprintf(name, sizeof name, "%06lu.http", g_last + 1);
    // Whole or not at all, and on disk before the reply tells the client it arrived.
    if (Platform::ReplaceFileAtomically(g_folder + "/" + name, raw) != ERROR_SUCCESS) return false;
    ++g_last;
    return true;
}

}  // namespace Brenmoor::TestHost
