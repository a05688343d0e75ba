#include "FileRegManager/SyncFileHandler.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "EventLog/EventLogWarning.h"
#include "FileRegManager/Errors.h"
#include "FileRegManager/RegHandler.h"
#include "FileRegManager/SyncMarks.h"
#include "FileRegManager/SyncPaths.h"
#include "Platform/Basic/Value.h"
#include "Platform/Files/FileTree.h"
#include "Platform/Kernel/Thread.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::FileRegManager {

namespace {

using Platform::FileSystem;

std::u16string DecimalText(long long n) { return Platform::Utf8ToWide(std::to_string(n)); }

[[noreturn]] void Fail(std::u16string_view member, std::u16string description) {
    throw Error(kSyncFileError, u"ClsSyncFileHandler." + std::u16string(member),
                std::move(description));
}

[[noreturn]] void FailWith(std::u16string_view member, std::u16string what, DWORD error) {
    Fail(member, what + u" (error " + DecimalText(error) + u")");
}

void CheckSafe(std::u16string_view member, std::u16string_view location) {
    if (std::u16string problem = SafetyProblem(location); !problem.empty())
        Fail(member, u"Refused: [" + std::u16string(location) + u"] " + problem);
}

// Whether a native path exists, and as what.
bool Exists(const std::string& native, Platform::FileInfo* info) {
    return !native.empty() && FileSystem::Current()->GetInfo(native, info) == ERROR_SUCCESS;
}

std::string ParentFolderOf(const std::string& native) {
    const std::size_t slash = native.rfind('/');
    return slash == std::string::npos ? std::string(".")
                                      : native.substr(0, std::max<std::size_t>(slash, 1));
}

std::u16string Location(const Platform::Basic::Dictionary& locations, std::u16string_view name) {
    return Platform::Basic::CStr(locations.Item(name));
}

std::u16string Function(std::u16string_view member) {
    return u"ClsSyncFileHandler." + std::u16string(member);
}

// Why a location that stands where the handler makes its own is left alone, and what
// frees its place: `remedy` never leaves the shop without its data.
std::u16string NotMadeText(const std::u16string& location, std::u16string_view remedy) {
    return u"[" + location + u"] was not made by the synchronisation: nothing in it is touched (" +
           std::u16string(remedy) + u")";
}

// A sync copy holds a copy of the master or a new set, never the only data.
std::u16string SyncNotMadeText(const std::u16string& location) {
    return NotMadeText(location, u"move it away, or name another sync folder in the registry");
}

std::u16string MarkNotRemovedText(const std::string& location, DWORD error) {
    return u"The mark of [" + Platform::Utf8ToWide(location) + u"] could not be removed (error " +
           DecimalText(error) + u")";
}

std::u16string DeletedText(bool folder, const std::u16string& path) {
    return (folder ? u"Folder[" : u"File[") + path + u"]  deleted successfully";
}

}  // namespace

// The old set's deletion after a swap, run on the deleter thread. The lines the owner
// writes meanwhile are held here and written after the deletion's own.
struct SyncFileHandler::Deletion {
    explicit Deletion(LogFileHandler log) : log(std::move(log)) {}

    // False once the deletion has ended: the owner writes the line itself.
    bool Hold(const std::u16string& function, std::u16string_view details) {
        std::lock_guard guard(lock);
        if (ended) return false;
        held.emplace_back(function, details);
        return true;
    }

    // Writes the held lines, and those held while writing, then ends the holding.
    void End() {
        for (;;) {
            std::vector<std::pair<std::u16string, std::u16string>> lines;
            {
                std::lock_guard guard(lock);
                if (held.empty()) {
                    ended = true;
                    return;
                }
                lines.swap(held);
            }
            for (const auto& [function, details] : lines) log.WriteToLogFile(function, details);
        }
    }

    LogFileHandler log;
    std::mutex lock;
    bool ended = false;
    std::vector<std::pair<std::u16string, std::u16string>> held;
};

SyncFileHandler::SyncFileHandler(Clock clock) : log_(std::move(clock)) {}

SyncFileHandler::~SyncFileHandler() { WaitForDeletion(); }

void SyncFileHandler::Write(std::u16string_view member, std::u16string_view details) {
    const std::u16string function = Function(member);
    if (deletion_ && deletion_->Hold(function, details)) return;
    log_.WriteToLogFile(function, details);
}

void SyncFileHandler::WaitForDeletion() {
    if (deleter_ != nullptr) {
        ::WaitForSingleObject(deleter_, INFINITE);
        ::CloseHandle(deleter_);
        deleter_ = nullptr;
    }
    deletion_.reset();
}

void SyncFileHandler::DeleteAfterSwap(const std::u16string& backup) {
    Write(u"Delete", u"Source [" + backup + u"] Event [0]");
    const std::string native = NativeLocation(backup);
    Platform::FileInfo info;
    if (!Exists(native, &info)) return;
    auto deletion = std::make_shared<Deletion>(log_);
    auto remove = [deletion, native, backup, folder = info.isDirectory] {
        const DWORD e = Platform::RemoveTree(native);
        const std::u16string outcome = e == ERROR_SUCCESS
                                           ? DeletedText(folder, backup)
                                           : u"[" + backup + u"] could not be deleted (error " +
                                                 DecimalText(e) +
                                                 u"); it goes at the next OpenSync or CloseSync";
        deletion->log.WriteToLogFile(Function(u"Delete"), outcome);
        if (e == ERROR_SUCCESS) {
            if (DWORD u = Unmark(native); u != ERROR_SUCCESS)
                deletion->log.WriteToLogFile(Function(u"Delete"), MarkNotRemovedText(native, u));
        }
        deletion->End();
    };
    deletion_ = deletion;
    deleter_ = Platform::StartThread(remove);
    if (deleter_ == nullptr) {
        deletion_.reset();
        remove();
    }
}

void SyncFileHandler::Init(std::u16string application) {
    application_ = std::move(application);
    Write(u"Init", u"Initialising File Handler for Sync");
    const std::u16string& app = application_;
    auto appValue = [](const std::u16string& key, std::u16string_view name) {
        return ModRegHandler::ReadApplicationValue(key, name, true);
    };
    struct Action {
        std::u16string name, master, sync;
    };
    const std::u16string store = app + u"StoreContent";
    std::vector<Action> actions{
        {u"Data", ModRegHandler::ReadProductKeyValue(u"DCServer", app),
         ModRegHandler::ReadProductKeyValue(u"DCServer", app + u"_Sync")},
        {u"WWWRoot", appValue(app, u"HTTPServer_Virtual_Directory"),
         appValue(app, u"Media_WWWRoot_Path")},
        {u"StoreContent", appValue(store, u"HTTPServer_Virtual_Directory"),
         appValue(store, u"Media_WWWRoot_Path")},
        {u"Repository", appValue(app, u"Repository_Path"), appValue(app, u"Media_Repository_Path")},
    };
    for (Action& action : actions) AddActionPath(action.name, action.master, action.sync);
    // An empty install folder would put "bin" at a root: nothing is registered then.
    std::u16string install = appValue(app, u"Application_Install_Directory");
    if (install.empty()) return;
    if (install.back() != u'\\') install += u'\\';
    const std::u16string bin = install + u"bin\\";
    CheckSafe(u"Init", bin);
    std::string native = NativeLocation(bin);
    if (DWORD e = Platform::MakeDirectories(native); e != ERROR_SUCCESS)
        FailWith(u"Init", u"Folder [" + bin + u"] cannot be created", e);
    std::u16string software = u"Software";
    AddActionPath(software, bin, appValue(app, u"Media_Software_Path"));
}

void SyncFileHandler::AddActionPath(std::u16string& name, const std::u16string& master,
                                    const std::u16string& sync) {
    name = Platform::ToLowerAscii(name);
    if (!PathsDiffer(master, sync)) return;
    if (master.empty() || sync.empty()) {
        Write(u"AddActionPath", u"Media Paths for [" + name + u"] not set: MasterPath[" + master +
                                    u"] SyncPath [" + sync + u"]");
        return;
    }
    if (std::u16string problem = PairProblem(master, sync); !problem.empty())
        Fail(u"AddActionPath", u"Refused paths for [" + name + u"]: " + problem);
    Write(u"AddActionPath", u"Setting Media Paths for [" + name + u"] to MasterPath[" + master +
                                u"] And SyncPath [" + sync + u"]");
    masters_.Add(name, Platform::Basic::Value(master));
    syncs_.Add(name, Platform::Basic::Value(sync));
    Write(u"AddActionPath", u"Media Paths for [" + name + u"] Set to MasterPath[" +
                                Location(masters_, name) + u"] And SyncPath [" +
                                Location(syncs_, name) + u"]");
}

void SyncFileHandler::OpenSync(std::u16string& name) {
    WaitForDeletion();
    name = Platform::ToLowerAscii(name);
    Write(u"OpenSync", u"Check Sync Action [" + name + u"] set for backup in " + application_);
    if (!masters_.Exists(name)) return;
    Write(u"OpenSync", u"Open Sync for: " + name);
    RecoverPair(u"OpenSync", Location(masters_, name));
    // The copy replaces the sync copy: only one the handler made, and the mark goes first
    // so that a copy a crash cuts short is the handler's to replace.
    const std::u16string sync = Location(syncs_, name);
    const std::string nativeSync = NativeLocation(sync);
    Platform::FileInfo info;
    if (Exists(nativeSync, &info) && !IsMarked(nativeSync))
        Fail(u"OpenSync", u"Sync copy " + SyncNotMadeText(sync));
    if (DWORD e = Mark(nativeSync); e != ERROR_SUCCESS)
        FailWith(u"OpenSync", u"Sync copy [" + sync + u"] cannot be marked", e);
    if (Copy(0, Location(masters_, name), sync) != 0)
        Write(u"OpenSync", u"OpenSync Successful for: " + application_ + u" for action " + name);
}

void SyncFileHandler::CloseSync(std::u16string& name) {
    WaitForDeletion();
    name = Platform::ToLowerAscii(name);
    Write(u"CloseSync", u"Check Sync Action [" + name + u"] set for backup in " + application_);
    if (!masters_.Exists(name)) return;
    Write(u"CloseSync", u"Close sync for: " + application_ + u" for action " + name);
    RecoverPair(u"CloseSync", Location(masters_, name));
    Swap(Location(masters_, name), Location(syncs_, name));
    Write(u"CloseSync", u"CloseSync Successful for: " + application_ + u" for action " + name);
}

// A swap by moves that died between its first two moves left the master under its
// backup name: it goes back before anything else touches the pair. So does a backup the
// handler did not make, standing in place of a missing master: a swap by a version that
// marked nothing leaves that when it dies (whoever else could add the name could as well
// add the master itself), and the backup then holds the only data. Moving it back
// deletes nothing, and it is the master from then on: no mark names it. A process that
// died deleting the master left its data under the backup name, marked deleted: it goes,
// and the master stays deleted. A process that died after a swap, before the old set was
// deleted, left that set under the backup name beside a complete master: it goes, only
// when the handler made it. A backup's mark goes once its backup has, as does a mark
// whose backup is gone.
void SyncFileHandler::RecoverPair(std::u16string_view member, const std::u16string& master) {
    Platform::FileInfo info;
    const std::u16string backup = Exists(NativeLocation(master), &info)
                                      ? ClearBackup(member, master, info.isDirectory)
                                      : RecoverMissingMaster(member, master);
    if (backup.empty()) return;
    if (DWORD e = Unmark(NativeLocation(backup)); e != ERROR_SUCCESS)
        FailWith(member, u"The mark of [" + backup + u"] cannot be removed", e);
}

std::u16string SyncFileHandler::RecoverMissingMaster(std::u16string_view member,
                                                     const std::u16string& master) {
    for (bool folder : {true, false}) {
        const std::u16string candidate = BackupLocation(master, folder);
        const std::string native = NativeLocation(candidate);
        Platform::FileInfo info;
        if (!Exists(native, &info)) {
            // The mark of a backup that is gone goes: a stale mark would make whatever
            // later takes the name the handler's.
            if (DWORD e = Unmark(native); e != ERROR_SUCCESS)
                FailWith(member, u"The mark of [" + candidate + u"] cannot be removed", e);
            continue;
        }
        if (info.isDirectory != folder) continue;
        if (IsMarkedDeleted(native)) {
            if (DWORD e = Platform::RemoveTree(native); e != ERROR_SUCCESS)
                FailWith(member,
                         u"The deleted master's data at [" + candidate + u"] cannot be deleted", e);
            Write(member, u"The deleted master's data at [" + candidate +
                              u"] deleted; the master stays deleted");
            return candidate;
        }
        const bool made = IsMarked(native);
        FileSystem* fs = FileSystem::Current();
        if (DWORD e = fs->Rename(native, NativeLocation(master), false); e != ERROR_SUCCESS)
            FailWith(member,
                     u"Master [" + master + u"] cannot be restored from [" + candidate +
                         u"]; its data is there",
                     e);
        fs->SyncDirectory(ParentFolderOf(native));
        if (made) {
            Write(member, u"Master [" + master + u"] restored from [" + candidate + u"]");
        } else {
            // Not a step of a swap of ours: the user finds in the event log where the
            // data came back from.
            const std::u16string text =
                u"Master [" + master + u"] was missing: [" + candidate +
                u"], which the synchronisation did not make, was moved back to its place "
                u"and is the master now; nothing was deleted";
            Write(member, text);
            EventLog::WarnInEventLog(u"ClsSyncFileHandler." + std::u16string(member), text);
        }
        return candidate;
    }
    return {};
}

std::u16string SyncFileHandler::ClearBackup(std::u16string_view member,
                                            const std::u16string& master, bool isFolder) {
    const std::u16string backup = BackupLocation(master, isFolder);
    CheckSafe(member, backup);
    Platform::FileInfo info;
    if (Exists(NativeLocation(backup), &info)) {
        if (!IsMarked(NativeLocation(backup)))
            Fail(member, u"Backup " + NotMadeText(backup, u"the data is in [" + master +
                                                              u"]; move it away to keep it"));
        if (DWORD e = Platform::RemoveTree(NativeLocation(backup)); e != ERROR_SUCCESS)
            FailWith(member, u"Leftover backup [" + backup + u"] cannot be deleted", e);
        Write(member, u"Leftover backup [" + backup + u"] deleted");
    }
    return backup;
}

void SyncFileHandler::Swap(const std::u16string& master, const std::u16string& sync) {
    if (std::u16string problem = PairProblem(master, sync); !problem.empty())
        Fail(u"CloseSync", u"Refused: " + problem);
    const std::string nativeMaster = NativeLocation(master);
    const std::string nativeSync = NativeLocation(sync);
    Platform::FileInfo masterInfo, syncInfo;
    if (!Exists(nativeMaster, &masterInfo))
        Fail(u"CloseSync", u"Master [" + master + u"] does not exist");
    if (!Exists(nativeSync, &syncInfo)) Fail(u"CloseSync", u"Sync [" + sync + u"] does not exist");
    if (masterInfo.isDirectory != syncInfo.isDirectory)
        Fail(u"CloseSync", u"Master [" + master + u"] and sync [" + sync + u"] differ in kind");
    if (masterInfo.device != syncInfo.device)
        Fail(u"CloseSync",
             u"Master [" + master + u"] and sync [" + sync + u"] are not on one file system");
    if (!IsMarked(nativeSync)) Fail(u"CloseSync", u"Sync " + SyncNotMadeText(sync));
    // RecoverPair checked the backup location and removed anything left there. The old
    // data takes the backup name marked, so that a crash leaves it the handler's to delete.
    const std::u16string backup = BackupLocation(master, masterInfo.isDirectory);
    const std::string nativeBackup = NativeLocation(backup);
    if (DWORD e = Mark(nativeBackup); e != ERROR_SUCCESS)
        FailWith(u"CloseSync", u"Backup [" + backup + u"] cannot be marked", e);
    FileSystem* fs = FileSystem::Current();
    const DWORD e = fs->Exchange(nativeSync, nativeMaster);
    if (e == ERROR_NOT_SUPPORTED) return SwapByMoves(nativeMaster, nativeSync, nativeBackup);
    if (e != ERROR_SUCCESS)
        FailWith(u"CloseSync",
                 u"Master [" + master + u"] and sync [" + sync + u"] cannot be swapped", e);
    fs->SyncDirectory(ParentFolderOf(nativeMaster));
    // The master now holds the new data; the old data, at the sync location, takes the
    // backup name and goes.
    if (DWORD r = fs->Rename(nativeSync, nativeBackup, false); r != ERROR_SUCCESS)
        FailWith(u"CloseSync",
                 u"Old data at [" + sync + u"] cannot take the name [" + backup + u"]", r);
    fs->SyncDirectory(ParentFolderOf(nativeSync));
    Write(u"CloseSync", u"Backup of master '" + master + u"' successful");
    Write(u"CloseSync", u"Rename of sync '" + sync + u"' to master '" + master + u"' successful");
    UnmarkAfterSwap(nativeSync);
    DeleteAfterSwap(backup);
}

void SyncFileHandler::SwapByMoves(const std::string& master, const std::string& sync,
                                  const std::string& backup) {
    FileSystem* fs = FileSystem::Current();
    const std::u16string m = Platform::Utf8ToWide(master), s = Platform::Utf8ToWide(sync),
                         b = Platform::Utf8ToWide(backup);
    if (DWORD e = fs->Rename(master, backup, false); e != ERROR_SUCCESS)
        FailWith(u"CloseSync", u"Backup of master [" + m + u"] failed", e);
    Write(u"CloseSync", u"Backup of master '" + m + u"' successful");
    if (DWORD e = fs->Rename(sync, master, false); e != ERROR_SUCCESS) {
        // The master must not stay missing: its data goes back (the backup's mark goes at
        // the next OpenSync or CloseSync).
        const DWORD back = fs->Rename(backup, master, false);
        FailWith(u"CloseSync",
                 u"Rename of sync [" + s + u"] to master [" + m + u"] failed" +
                     (back == ERROR_SUCCESS ? u"; the master was restored"
                                            : u"; the master's data is at [" + b + u"]"),
                 e);
    }
    fs->SyncDirectory(ParentFolderOf(master));
    Write(u"CloseSync", u"Rename of sync '" + s + u"' to master '" + m + u"' successful");
    UnmarkAfterSwap(sync);
    DeleteAfterSwap(b);
}

// The sync copy's name is free once the swap is done: its mark goes. The swap stands
// whatever happens to the mark, so a failure is logged, not raised (the next OpenSync
// marks the name again anyway).
void SyncFileHandler::UnmarkAfterSwap(const std::string& sync) {
    if (DWORD e = Unmark(sync); e != ERROR_SUCCESS)
        Write(u"CloseSync", MarkNotRemovedText(sync, e));
}

void SyncFileHandler::CancelSync() {
    WaitForDeletion();
    Write(u"CancelSync", u"Cancelling sync for: " + application_);
    // Only sync copies the handler made are deleted: a pair whose sync copy was never
    // opened in this run may name a folder that is someone else's. A sync copy that is
    // gone loses its mark. Cancelling is a way out of a failed run, so what it leaves is
    // logged, not raised.
    for (const auto& [name, item] : syncs_.Entries()) {
        const std::u16string sync = Platform::Basic::CStr(item);
        const std::string native = NativeLocation(sync);
        Platform::FileInfo info;
        if (Exists(native, &info) && !IsMarked(native)) {
            Write(u"CancelSync", u"Sync copy " + SyncNotMadeText(sync));
            continue;
        }
        if (Delete(0, sync) != std::optional<bool>(true))
            Write(u"CancelSync", u"unable to delete " + sync);
        if (DWORD e = Unmark(native); e != ERROR_SUCCESS)
            Write(u"CancelSync", MarkNotRemovedText(native, e));
    }
    Write(u"CancelSync", u"Cancel sync successful");
}

LONG SyncFileHandler::Copy(LONG eventId, const std::u16string& source,
                           const std::u16string& destination) {
    WaitForDeletion();
    Write(u"Copy", u"Source [" + source + u"] Destination [" + destination + u"] Event [" +
                       DecimalText(eventId) + u"]");
    CheckSafe(u"Copy", destination);
    const std::string from = NativeLocation(source);
    const std::string to = NativeLocation(destination);
    Platform::FileInfo info;
    if (!Exists(from, &info)) Fail(u"Copy", u"Source [" + source + u"] does not exist");
    if (std::u16string problem = PairProblem(source, destination); !problem.empty())
        Fail(u"Copy", u"Refused: " + problem);
    std::uint64_t device = 0;
    Platform::SpaceInfo space;
    if (DWORD e = Platform::FileSystemOf(to, &device, &space); e != ERROR_SUCCESS)
        FailWith(u"Copy", u"The drive of [" + destination + u"] does not exist", e);
    std::uint64_t needed = 0;
    if (DWORD e = Platform::TreeSize(from, &needed); e != ERROR_SUCCESS)
        FailWith(u"Copy", u"Source [" + source + u"] cannot be read", e);
    std::uint64_t replaced = 0;  // what an existing destination frees on the same drive
    Platform::FileInfo old;
    if (Exists(to, &old) && old.device == device) Platform::TreeSize(to, &replaced);
    if (needed > space.freeToCaller + replaced) Fail(u"Copy", u"Not enough Drive Space available.");
    DWORD e = ERROR_SUCCESS;
    if (!info.isDirectory) {
        e = Platform::CopyFileReplacing(from, to);
    } else {
        if (Exists(to, &old)) e = Platform::RemoveTree(to);
        if (e == ERROR_SUCCESS) e = Platform::CopyTree(from, to);
        if (e != ERROR_SUCCESS) Platform::RemoveTree(to);  // no partial copy stays
    }
    if (e != ERROR_SUCCESS)
        FailWith(u"Copy", u"[" + source + u"] could not be copied to [" + destination + u"]", e);
    Write(u"Copy", u"[" + source + u"] copied successfully to [" + destination + u"]");
    return -1;
}

std::optional<bool> SyncFileHandler::Delete(LONG eventId, const std::u16string& path) {
    WaitForDeletion();
    Write(u"Delete", u"Source [" + path + u"] Event [" + DecimalText(eventId) + u"]");
    CheckSafe(u"Delete", path);
    const std::string native = NativeLocation(path);
    Platform::FileInfo info;
    if (!Exists(native, &info)) return std::nullopt;
    if (IsMaster(native)) {
        DeleteMaster(path, info.isDirectory);
    } else if (DWORD e = Platform::RemoveTree(native); e != ERROR_SUCCESS) {
        FailWith(u"Delete", u"[" + path + u"] could not be deleted", e);
    }
    Write(u"Delete", DeletedText(info.isDirectory, path));
    return true;
}

bool SyncFileHandler::IsMaster(const std::string& native) const {
    for (const auto& [name, item] : masters_.Entries())
        if (NativeLocation(Platform::Basic::CStr(item)) == native) return true;
    return false;
}

// The backup name is freed first (a backup the handler did not make refuses the deletion,
// untouched); the master takes it under a mark that says it was deleted, and goes. A
// process that dies on the way leaves the whole master, or data the next run deletes
// and never moves back.
void SyncFileHandler::DeleteMaster(const std::u16string& master, bool isFolder) {
    const std::u16string backup = ClearBackup(u"Delete", master, isFolder);
    const std::string nativeMaster = NativeLocation(master), nativeBackup = NativeLocation(backup);
    if (DWORD e = MarkDeleted(nativeBackup); e != ERROR_SUCCESS)
        FailWith(u"Delete", u"Backup [" + backup + u"] cannot be marked", e);
    FileSystem* fs = FileSystem::Current();
    if (DWORD e = fs->Rename(nativeMaster, nativeBackup, false); e != ERROR_SUCCESS)
        FailWith(u"Delete", u"[" + master + u"] could not be deleted", e);
    fs->SyncDirectory(ParentFolderOf(nativeMaster));
    // The master is gone from its place: what stops its data going now is logged, and the
    // data goes at the next OpenSync or CloseSync.
    if (DWORD e = Platform::RemoveTree(nativeBackup); e != ERROR_SUCCESS) {
        Write(u"Delete", u"The deleted master's data at [" + backup +
                             u"] could not be deleted (error " + DecimalText(e) +
                             u"); it goes at the next OpenSync or CloseSync");
    } else if (DWORD u = Unmark(nativeBackup); u != ERROR_SUCCESS) {
        Write(u"Delete", MarkNotRemovedText(nativeBackup, u));
    }
}

std::optional<bool> SyncFileHandler::Move(LONG eventId, const std::u16string& path,
                                          std::u16string newPath) {
    WaitForDeletion();
    Write(u"Move", u"Source [" + path + u"] Destination [" + newPath + u"] Event [" +
                       DecimalText(eventId) + u"]");
    CheckSafe(u"Move", path);
    const std::string from = NativeLocation(path);
    Platform::FileInfo info;
    if (!Exists(from, &info)) return std::nullopt;
    if (!newPath.empty() && newPath.back() == u'\\') newPath.pop_back();
    CheckSafe(u"Move", newPath);
    // A master moved away stays away: the next run must find no backup to put back.
    if (IsMaster(from)) {
        const std::string backup = NativeLocation(ClearBackup(u"Move", path, info.isDirectory));
        if (DWORD u = Unmark(backup); u != ERROR_SUCCESS)
            Write(u"Move", MarkNotRemovedText(backup, u));
    }
    const std::string to = NativeLocation(newPath);
    Platform::FileInfo old;
    if (Exists(to, &old) && old.isDirectory) {
        if (DWORD e = Platform::RemoveTree(to); e != ERROR_SUCCESS)
            FailWith(u"Move", u"[" + newPath + u"] could not be deleted", e);
    }
    if (DWORD e = FileSystem::Current()->Rename(from, to, false); e != ERROR_SUCCESS)
        FailWith(u"Move", u"[" + path + u"] could not be moved to [" + newPath + u"]", e);
    Write(u"Move", u"File [" + path + u"] successfully moved to [" + newPath + u"]");
    return true;
}

}  // namespace Brenmoor::FileRegManager
