// Purging old daily event log files.
//
// Purge keeps the newest LogHistoryTotal files of the folder EventLogPath that are
// named like a daily file (six digits, then ".log": exactly 10 characters whose
// seventh is not a digit) and deletes the others; other files are never touched.
// A file's age is the date of its creation time, or of its modification time where the
// file system keeps no creation time; files of the same date are ordered by their
// modification time, then by name. Every daily file counts, so files that share a date
// (after a copy or restore of the folder, or where every file seems created the same
// day) are purged like any other. No lock is taken. Nothing here throws.
#pragma once

namespace Brenmoor::EventLog {

void Purge();

}  // namespace Brenmoor::EventLog
