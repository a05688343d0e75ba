/*
 * Appends lines to a dated log file and deletes the oldest logs beyond a configured number. The
 * constructor reads the folder and builds the file name, and both setters rebuild that name, so
 * writing only joins the two. An empty folder setting turns writing and purging off. The two
 * differ on failure: writing drops the line, purging raises when its settings or folder cannot be
 * used.
 */
#include "FileRegManager/LogFileHandler.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "FileRegManager/Errors.h"
#include "FileRegManager/RegHandler.h"
#include "Platform/Basic/Value.h"
#include "Platform/Files/FileTree.h"
#include "Platform/Files/Path.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::FileRegManager {

namespace {

constexpr LONG kPathNotFound = 76;

struct LogFile {
    std::string path;
    FILETIME created;
};

}  // namespace

LogFileHandler::LogFileHandler(Clock clock) : clock_(std::move(clock)) {
    path_ = ModRegHandler::ReadMakerKeyValue(u"Marlo5", u"EventLogPath");
    // Path and file name are later joined as they are, so the separator is added here. An empty
    // path stays empty, because that is the sign for "no log".
    if (!path_.empty() && path_.back() != u'\\') path_ += u'\\';
    BuildFileName();
}

void LogFileHandler::BuildFileName() {
    const SYSTEMTIME today = clock_();
    char stamp[24];
    // 3 March 2026 gives 260303, so the default name is Sync260303.log.
    std::snprintf(stamp, sizeof stamp, "%02u%02u%02u", today.wYear % 100u, today.wMonth,
                  today.wDay);
    fileName_ = prefix_ + Platform::Utf8ToWide(stamp) + extension_;
}

void LogFileHandler::SetFilePrefix(std::u16string prefix) {
    prefix_ = std::move(prefix);
    BuildFileName();
}

void LogFileHandler::SetFileExtention(std::u16string extension) {
    if (!extension.starts_with(u'.')) extension.insert(extension.begin(), u'.');
    extension_ = std::move(extension);
    BuildFileName();
}

void LogFileHandler::WriteToLogFile(std::u16string_view function, std::u16string_view details) {
    if (path_.empty()) return;
    std::string native;
    if (!Platform::NativePath(path_ + fileName_, &native)) return;
    std::u16string line = TimeText(clock_()) + u"-->";
    line.append(function);
    line += u": ";
    line.append(details);
    line += u"\r\n";
    // A missing folder is not created: the line is lost, as any other failure.
    Platform::FileInfo folder;
    if (Platform::FileSystem::Current()->GetInfo(native.substr(0, native.rfind('/')), &folder) !=
            ERROR_SUCCESS ||
        !folder.isDirectory)
        return;
    Platform::AppendToFile(native, Platform::WideToNarrow(line));
}

void LogFileHandler::Purge() {
    if (path_.empty()) return;
    // The default is text as well, so that it takes the same conversion as a configured total.
    const std::u16string total = [] {
        std::u16string value = ModRegHandler::ReadMakerKeyValue(u"Marlo5", u"LogHistoryTotal");
        return value.empty() ? std::u16string(u"30") : value;
    }();
    // The runtime's 16-bit conversion: a text that is no number raises 13, one out of
    // range 6.
    const int keep = Platform::Basic::CInt(Platform::Basic::Value(total));
    if (keep < 0) return;  // a negative total keeps every log, as the event log does
    Platform::FileSystem* fs = Platform::FileSystem::Current();
    std::string folder;
    std::vector<std::string> names;
    if (!Platform::NativePath(path_, &folder) || fs->ListDirectory(folder, &names) != ERROR_SUCCESS)
        throw Error(kPathNotFound, u"ClsLogFileHandler.Purge", u"Path not found");
    if (!folder.ends_with('/')) folder += '/';
    std::sort(names.begin(), names.end());  // equal times keep this order
    std::vector<LogFile> logs;
    const std::string prefix = Platform::WideToUtf8(prefix_);
    const std::string extension = Platform::WideToUtf8(extension_);
    for (const std::string& name : names) {
        // In Sync260303.log the prefix takes 4 characters and the date 6, so ".log" is first found
        // at index 10.
        if (!name.starts_with(prefix) || name.find(extension) != 10) continue;
        Platform::FileInfo info;
        if (fs->GetInfo(folder + name, &info) != ERROR_SUCCESS || info.isDirectory) continue;
        logs.push_back({folder + name, info.creationTime});
    }
    std::stable_sort(logs.begin(), logs.end(), [](const LogFile& a, const LogFile& b) {
        return CompareFileTime(&a.created, &b.created) < 0;
    });
    // The oldest logs come first. With 32 logs and 30 to keep, indexes 0 and 1 are removed. Adding
    // to i, not subtracting from the size, avoids unsigned wrap-around when there are fewer logs
    // than the total; keep is not negative here.
    for (std::size_t i = 0; i + keep < logs.size(); ++i) Platform::RemoveTree(logs[i].path);
}

}  // namespace Brenmoor::FileRegManager
