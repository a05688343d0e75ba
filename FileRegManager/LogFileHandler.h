// The sync log: one line a call appended to a daily text file, and the removal of old
// sync logs.
//
// The file is Path + FileName: Path is the product value "EventLogPath" with a
// trailing '\'; FileName is FilePrefix ("Sync") + the creation day as YYMMDD +
// FileExtention (".log"), rebuilt when the prefix or extension is set (not when the
// day changes). A line is time of day + "-->" + function + ": " + details + CR LF, in
// the ANSI code page, appended in one write so that several writers' lines never mix.
// Writing never fails: a missing folder, a locked file or any other failure loses
// the line silently.
//
// An empty EventLogPath means no log at all: nothing is written and nothing purged
// (never the root of a drive or of the machine).
//
// Purge keeps the newest "LogHistoryTotal" (default 30) sync logs of Path by creation
// time and deletes the others, read-only ones too. A sync log is a file whose name
// starts with FilePrefix (exact case) and holds FileExtention first at position 11
// (where it stands after "Sync" and the date stamp). A negative total keeps them all.
// A total that is not a 16-bit number, or a Path that is not a folder, raises.
//
// Thread-safety: none; one owner thread. Several instances (and processes) may write
// the same file.
#pragma once

#include <string>

#include "FileRegManager/Clock.h"

namespace Brenmoor::FileRegManager {

class LogFileHandler {
public:
    explicit LogFileHandler(Clock clock = LocalNow);

    const std::u16string& FileName() const { return fileName_; }
    const std::u16string& Path() const { return path_; }
    const std::u16string& FilePrefix() const { return prefix_; }
    const std::u16string& FileExtention() const { return extension_; }
    void SetFilePrefix(std::u16string prefix);
    // Adds the leading '.' when missing.
    void SetFileExtention(std::u16string extension);

    void WriteToLogFile(std::u16string_view function, std::u16string_view details);
    void Purge();

private:
    void BuildFileName();

    Clock clock_;
    std::u16string prefix_ = u"Sync";
    std::u16string extension_ = u".log";
    std::u16string fileName_;
    std::u16string path_;
};

}  // namespace Brenmoor::FileRegManager
