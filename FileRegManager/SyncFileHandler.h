// The sync folder handler: for each folder a synchronisation may change, a pair of
// locations (the master the application uses and the sync copy the synchronisation
// writes), the copy of a master to its sync copy before a run (OpenSync), the swap
// after it (CloseSync) and the removal of the sync copies on cancellation
// (CancelSync). Every step is written to the sync log through a log of its own.
//
// Actions registered by Init (looked up by lower-cased name): data (the table store's
// "DCServer" values <app> and <app>_Sync), wwwroot and storecontent
// (HTTPServer_Virtual_Directory / Media_WWWRoot_Path of the application's key and of
// <app>StoreContent), repository (Repository_Path / Media_Repository_Path), software
// (Application_Install_Directory + "bin\" / Media_Software_Path; no install folder
// registers nothing). A pair equal apart from case and a trailing '\' is not
// registered; a pair with one side empty is logged and not registered; a pair naming
// a root, the home folder or one side inside the other is refused with an error
// (SyncPaths.h). An action registered twice raises 457.
//
// The swap keeps the master a complete data set at every instant: master and sync
// copy must be on one file system (checked first); the two are exchanged in one
// atomic step and the old data then takes the backup name. Where the file system
// cannot exchange, the three moves are made and the backup is moved back when the
// second fails; should the process die between the moves, the next OpenSync or
// CloseSync of the action moves the backup back first. Every failure is raised
// (0x8004041C with the failing step's text, or the file system's error) after the
// step's log line.
//
// The handler replaces or deletes only what it made (SyncMarks.h): OpenSync marks a
// sync copy before it copies the master there and refuses, with an error naming it and
// touching nothing, a sync copy it did not make; CloseSync swaps in only a sync copy it
// made, and marks the backup before the old data takes that name; CancelSync deletes
// only sync copies it made, logging any other it leaves; a backup it did not make is
// never deleted (an error names it), and is moved back in place of a missing master
// (logged), which it then is. A mark goes once its location is gone. The Copy, Delete
// and Move primitives act on the paths they are given, with one exception: a master
// deleted or moved away (Delete or Move of a registered master's path) stays gone. Its
// backup name is freed first (a backup the handler did not make refuses the action and
// both stay whole), so the next run has no old set to move back in its place. A deleted
// master takes that name under a mark that says it was deleted and goes, so that a
// process dying on the way leaves the whole master or data the next OpenSync or
// CloseSync deletes; a moved one goes in one rename.
//
// CloseSync returns once the swap is done: the backup (the old set) is deleted on a
// thread of its own afterwards, and the handler's later log lines wait for that
// deletion's lines, so the log reads as if it had been deleted inside CloseSync. A
// failed deletion is logged, not raised. Every other member, and the destructor,
// first waits for a deletion still running (WaitForDeletion). A backup left by a
// process that died before its deletion ended is deleted by the next OpenSync or
// CloseSync of the action (when the master exists, the backup is only the old set).
//
// Errors are Error (Errors.h). Thread-safety: none; one owner thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "FileRegManager/LogFileHandler.h"
#include "Platform/Base/Types.h"
#include "Platform/Basic/Dictionary.h"

namespace Brenmoor::FileRegManager {

class SyncFileHandler {
public:
    explicit SyncFileHandler(Clock clock = LocalNow);
    ~SyncFileHandler();
    SyncFileHandler(const SyncFileHandler&) = delete;
    SyncFileHandler& operator=(const SyncFileHandler&) = delete;

    void Init(std::u16string application);
    // `name` is lower-cased in place.
    void AddActionPath(std::u16string& name, const std::u16string& master,
                       const std::u16string& sync);
    void OpenSync(std::u16string& name);
    void CloseSync(std::u16string& name);
    void CancelSync();
    // Returns -1 (true).
    LONG Copy(LONG eventId, const std::u16string& source, const std::u16string& destination);
    // true when done; nothing when `path` does not exist.
    std::optional<bool> Delete(LONG eventId, const std::u16string& path);
    std::optional<bool> Move(LONG eventId, const std::u16string& path, std::u16string newPath);

    // Returns once the deletion of the old set of the last CloseSync (if any) has ended
    // and its lines and those held behind them are in the log.
    void WaitForDeletion();

    LogFileHandler& Log() { return log_; }

private:
    struct Deletion;

    void Write(std::u16string_view member, std::u16string_view details);
    void RecoverPair(std::u16string_view member, const std::u16string& master);
    // With the master missing: moves a backup back in its place, or deletes the data of a
    // master that was deleted; returns that backup's location (empty when none is there).
    std::u16string RecoverMissingMaster(std::u16string_view member, const std::u16string& master);
    // Frees the backup location of an existing master and returns it.
    std::u16string ClearBackup(std::u16string_view member, const std::u16string& master,
                               bool isFolder);
    bool IsMaster(const std::string& native) const;
    void DeleteMaster(const std::u16string& master, bool isFolder);
    void DeleteAfterSwap(const std::u16string& backup);
    void Swap(const std::u16string& master, const std::u16string& sync);
    void SwapByMoves(const std::string& master, const std::string& sync, const std::string& backup);
    void UnmarkAfterSwap(const std::string& sync);

    // Locations by lower-cased action name, in the order registered.
    Platform::Basic::Dictionary masters_;
    Platform::Basic::Dictionary syncs_;
    std::u16string application_;
    LogFileHandler log_;
    // The deletion after the last swap and its thread, while it may still run.
    std::shared_ptr<Deletion> deletion_;
    HANDLE deleter_ = nullptr;
};

}  // namespace Brenmoor::FileRegManager
