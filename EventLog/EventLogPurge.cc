/*
 * Deletes the oldest daily log files once there are more than the settings keep. Purge lists the
 * files whose names fit, sorts them by age and deletes from the front of the list. Exceptions end
 * the purge silently, and files deleted by then stay deleted.
 */
#include "EventLog/EventLogPurge.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <tuple>
#include <vector>

#include "EventLog/CEventLogSettings.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Text/Time.h"

namespace Brenmoor::EventLog {

namespace {

struct Candidate {
    WORD date;                // DOS date: sorts chronologically, a day's resolution
    ULONGLONG lastWriteTime;  // breaks ties of the date
    std::string name;

    // Oldest first, which Purge relies on. The name comes last so that files with equal times
    // still have a fixed order.
    bool operator<(const Candidate& other) const {
        return std::tie(date, lastWriteTime, name) <
               std::tie(other.date, other.lastWriteTime, other.name);
    }
};

bool IsDailyFileName(const char* name) {
    const std::string text(name);
    // The length check comes first so that indexes 0 to 6 exist. "261213.log" passes, while
    // "2612130.log" has 11 characters and fails.
    if (text.size() != 10) return false;
    for (int i = 0; i < 6; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return !std::isdigit(static_cast<unsigned char>(text[6]));
}

ULONGLONG Ticks(const FILETIME& time) {
    // The high half is widened before the shift, since a 32-bit value cannot be shifted by 32.
    return static_cast<ULONGLONG>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

// The DOS date of the creation time, or of the modification time when the file system
// gives no creation time.
WORD AgeDate(const WIN32_FIND_DATAA& data) {
    WORD date = 0;
    WORD time = 0;
    if (Ticks(data.ftCreationTime) != 0 &&
        FileTimeToDosDateTime(&data.ftCreationTime, &date, &time))
        return date;
    if (FileTimeToDosDateTime(&data.ftLastWriteTime, &date, &time)) return date;
    // Zero sorts before every real date, so a file without a usable time counts as the oldest.
    return 0;
}

std::vector<Candidate> ListDailyFiles(const std::string& folder) {
    std::vector<Candidate> candidates;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((folder + "*.log").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return candidates;
    do {
        // A directory can match the pattern too, for example one named "261214.log", and is left
        // out.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            IsDailyFileName(data.cFileName))
            candidates.push_back({AgeDate(data), Ticks(data.ftLastWriteTime), data.cFileName});
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return candidates;
}

}  // namespace

void Purge() {
    try {
        const DWORD keep = ReadLogHistoryTotal();
        if (keep == 0xFFFFFFFF) return;
        const std::string folder = ReadEventLogPath();
        std::vector<Candidate> candidates = ListDailyFiles(folder);
        // This check must precede the subtraction below, which is unsigned: 5 files with 20 to
        // keep would wrap to a huge count.
        if (candidates.size() <= keep) return;
        std::sort(candidates.begin(), candidates.end());
        const std::size_t doomed = candidates.size() - keep;
        // With 23 files and 20 to keep, the first 3 go. A file that cannot be deleted is passed
        // over, and the loop continues.
        for (std::size_t i = 0; i < doomed; ++i) DeleteFileA((folder + candidates[i].name).c_str());
    } catch (...) {
    }
}

}  // namespace Brenmoor::EventLog
