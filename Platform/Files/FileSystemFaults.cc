/*
 * Counted operations stop first at a shared State, which numbers the call and may answer with an
 * injected error; otherwise they go on to a base FileSystem. Open wraps the base's file in a
 * FaultFile that shares this State and remembers the epoch it was opened in. Open, Sync, Rename,
 * Exchange and RemoveFile maintain a map of the content a crash would go back to. PowerLoss raises
 * the epoch, which kills the open files, then writes that map back through the base. One mutex
 * guards the State and is not held during the base's reads and writes.
 */
#include "Platform/Files/FileSystemFaults.h"

#include <set>

#include "Platform/Files/FileSystemInternal.h"

namespace Brenmoor::Platform {

namespace {
// Must equal the number of enumerators in Op, now Open = 0 to RemoveDirectory = 10. An Op added
// without raising this would index past the end of rules and counts.
constexpr int kOpCount = 11;

// A planned fault for one Op. The call number is absolute, so setting a rule need not reset the
// running count.
struct Rule {
    bool active = false;
    bool sticky = false;
    int at = 0;  // the call number that fails
    DWORD error = ERROR_SUCCESS;
};
}  // namespace

// Shared by the file system and its open FaultFiles, so a file that outlives the wrapper can still
// lock the mutex and leave `live` in its destructor.
struct FaultInjectingFileSystem::State {
    // Not owned: it has to outlive the calls made through the wrapper.
    FileSystem* base;
    mutable std::mutex mutex;
    Rule rules[kOpCount];
    int counts[kOpCount] = {};
    bool diskFull = false;
    // Raised by PowerLoss; a FaultFile holding an older number is dead.
    int epoch = 0;
    std::set<File*> live;  // FaultFiles of the current epoch
    // Durable content of every file written through the wrapper since the last
    // power loss, by path.
    std::map<std::string, std::string> durable;

    // Counts a call of `op` and tells the injected error for it, if any.
    DWORD Call(Op op) {
        std::lock_guard<std::mutex> lock(mutex);
        const int i = static_cast<int>(op);
        const int n = ++counts[i];
        Rule& rule = rules[i];
        // With at = 5, calls 1 to 4 pass; a one-shot rule then fires at 5 only, a sticky one at 5,
        // 6 and on.
        if (!rule.active || n < rule.at || (!rule.sticky && n != rule.at)) return ERROR_SUCCESS;
        if (!rule.sticky) rule.active = false;
        return rule.error;
    }

    bool Alive(int fileEpoch) const {
        std::lock_guard<std::mutex> lock(mutex);
        return fileEpoch == epoch;
    }

    bool DiskFull() const {
        std::lock_guard<std::mutex> lock(mutex);
        return diskFull;
    }
};

// Checks the epoch before anything else, because file_ is null once Kill has run.
class FaultInjectingFileSystem::FaultFile final : public File {
public:
    FaultFile(std::shared_ptr<State> state, std::unique_ptr<File> file, std::string path, int epoch)
        : state_(std::move(state)), file_(std::move(file)), path_(std::move(path)), epoch_(epoch) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->live.insert(this);
    }
    // After a power loss `live` is already empty, and erasing an absent pointer does nothing.
    ~FaultFile() override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->live.erase(this);
    }

    // The crash: the descriptor goes away (and its locks with it). Called with the
    // state's mutex held.
    void Kill() { file_.reset(); }

    DWORD ReadAt(std::uint64_t offset, void* buffer, std::size_t count,
                 std::size_t* done) override {
        *done = 0;
        if (DWORD e = Check(Op::Read); e != ERROR_SUCCESS) return e;
        return file_->ReadAt(offset, buffer, count, done);
    }

    DWORD WriteAt(std::uint64_t offset, const void* buffer, std::size_t count,
                  std::size_t* done) override {
        *done = 0;
        if (DWORD e = Check(Op::Write); e != ERROR_SUCCESS) return e;
        // The rule comes before the space check, so a write refused for lack of space has still
        // been counted.
        if (state_->DiskFull() && Grows(offset + count)) return ERROR_DISK_FULL;
        return file_->WriteAt(offset, buffer, count, done);
    }

    // No Op stands for this call, so it is neither counted nor subject to a rule; only the epoch
    // can stop it here. GetInfo and SetTimes work the same way.
    DWORD GetSize(std::uint64_t* size) override {
        if (!state_->Alive(epoch_)) return ERROR_INVALID_HANDLE;
        return file_->GetSize(size);
    }

    DWORD SetSize(std::uint64_t size) override {
        if (DWORD e = Check(Op::SetSize); e != ERROR_SUCCESS) return e;
        if (state_->DiskFull() && Grows(size)) return ERROR_DISK_FULL;
        return file_->SetSize(size);
    }

    DWORD Allocate(std::uint64_t size) override {
        if (DWORD e = Check(Op::Allocate); e != ERROR_SUCCESS) return e;
        if (state_->DiskFull() && Grows(size)) return ERROR_DISK_FULL;
        return file_->Allocate(size);
    }

    // Makes the current content the new durable content, but only after the base's sync succeeds.
    // An injected or real failure leaves the earlier snapshot in place.
    DWORD Sync() override {
        if (DWORD e = Check(Op::Sync); e != ERROR_SUCCESS) return e;
        if (DWORD e = file_->Sync(); e != ERROR_SUCCESS) return e;
        std::string content;
        // Reads through file_, not this object's ReadAt, so the snapshot adds nothing to the Read
        // count and cannot trigger a Read rule.
        if (DWORD e = ReadAll(*file_, &content); e != ERROR_SUCCESS)
            return ERROR_SUCCESS;  // write-only: not tracked
        std::lock_guard<std::mutex> lock(state_->mutex);
        // The mutex was free during the read, so the epoch is compared again: a file from before a
        // crash must not add to the map of the time after it.
        if (state_->epoch == epoch_) state_->durable[path_] = std::move(content);
        return ERROR_SUCCESS;
    }

    DWORD GetInfo(FileInfo* info) override {
        if (!state_->Alive(epoch_)) return ERROR_INVALID_HANDLE;
        return file_->GetInfo(info);
    }

    DWORD SetTimes(const FILETIME* lastAccess, const FILETIME* lastWrite) override {
        if (!state_->Alive(epoch_)) return ERROR_INVALID_HANDLE;
        return file_->SetTimes(lastAccess, lastWrite);
    }

    const std::string& path() const { return path_; }

private:
    // A dead file returns before Call, so its operations are not counted and cannot use up a
    // one-shot rule.
    DWORD Check(Op op) {
        if (!state_->Alive(epoch_)) return ERROR_INVALID_HANDLE;
        return state_->Call(op);
    }

    // Tells whether data ending at `end` needs more space. In a 100-byte file, 40 bytes at offset
    // 60 end at 100 and fit; at offset 61 they end at 101 and grow it. An unreadable size counts
    // as growth.
    bool Grows(std::uint64_t end) {
        std::uint64_t size = 0;
        return file_->GetSize(&size) != ERROR_SUCCESS || end > size;
    }

    std::shared_ptr<State> state_;
    std::unique_ptr<File> file_;
    std::string path_;
    int epoch_;
};

FaultInjectingFileSystem::FaultInjectingFileSystem(FileSystem* base)
    : state_(std::make_shared<State>()) {
    state_->base = base != nullptr ? base : FileSystem::Default();
}

FaultInjectingFileSystem::~FaultInjectingFileSystem() = default;

// Turns the relative n into an absolute call number: after 3 calls, n = 2 gives 5, so the 4th call
// passes and the 5th fails. A new rule replaces the Op's former one, whether set here or by
// FailFrom.
void FaultInjectingFileSystem::FailNth(Op op, int n, DWORD error) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const int i = static_cast<int>(op);
    state_->rules[i] = Rule{true, false, state_->counts[i] + n, error};
}

void FaultInjectingFileSystem::FailFrom(Op op, int n, DWORD error) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const int i = static_cast<int>(op);
    state_->rules[i] = Rule{true, true, state_->counts[i] + n, error};
}

// Counts and durable contents are kept, so Count goes on from where it was.
void FaultInjectingFileSystem::ClearFaults() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (Rule& rule : state_->rules) rule = Rule{};
    state_->diskFull = false;
}

void FaultInjectingFileSystem::SetDiskFull(bool full) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->diskFull = full;
}

int FaultInjectingFileSystem::Count(Op op) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->counts[static_cast<int>(op)];
}

void FaultInjectingFileSystem::PowerLoss() {
    std::map<std::string, std::string> durable;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Leaves the map empty, so the next open for writing records a fresh starting content.
        durable.swap(state_->durable);
        ++state_->epoch;
        // The old files are closed before the loop below reopens their paths, so their sharing
        // modes cannot block the restore.
        for (File* file : state_->live) static_cast<FaultFile*>(file)->Kill();
        state_->live.clear();
    }
    for (const auto& [path, content] : durable) {
        FileInfo info;
        if (state_->base->GetInfo(path, &info) != ERROR_SUCCESS)
            continue;  // removed since: stays removed
        OpenMode mode;
        mode.write = true;
        mode.read = true;
        mode.shareRead = mode.shareWrite = mode.shareDelete = true;
        // Truncating matters when the durable content is shorter: 3 bytes written over 10 would
        // otherwise leave 7 old ones behind.
        mode.create = OpenMode::Create::TruncateExisting;
        std::unique_ptr<File> file;
        if (state_->base->Open(path, mode, &file, nullptr) != ERROR_SUCCESS) continue;
        WriteAll(*file, 0, content);
    }
}

// An injected failure returns before the base is touched. For a writable open, the old content is
// read first, because the real open may truncate the file.
DWORD FaultInjectingFileSystem::Open(const std::string& path, const OpenMode& mode,
                                     std::unique_ptr<File>* file, bool* existed) {
    if (DWORD e = state_->Call(Op::Open); e != ERROR_SUCCESS) return e;
    std::string before;
    bool known = false;
    if (mode.write) {  // what a crash would go back to, unless already known
        std::lock_guard<std::mutex> lock(state_->mutex);
        known = state_->durable.count(path) != 0;
    }
    if (mode.write && !known) {
        // Goes straight to the base, so it is not counted, and shares everything to get along with
        // other open files. If it fails, `before` stays empty.
        OpenMode peek;
        peek.read = true;
        peek.shareRead = peek.shareWrite = peek.shareDelete = true;
        std::unique_ptr<File> current;
        if (state_->base->Open(path, peek, &current, nullptr) == ERROR_SUCCESS)
            ReadAll(*current, &before);
    }
    std::unique_ptr<File> inner;
    bool wasThere = false;
    if (DWORD e = state_->base->Open(path, mode, &inner, &wasThere); e != ERROR_SUCCESS) return e;
    if (existed != nullptr) *existed = wasThere;
    int epoch;
    {
        // This lock must end before the FaultFile is built, as its constructor takes the same
        // mutex. emplace keeps an entry that another thread recorded in the meantime.
        std::lock_guard<std::mutex> lock(state_->mutex);
        epoch = state_->epoch;
        if (mode.write && !known) state_->durable.emplace(path, wasThere ? before : std::string());
    }
    *file = std::make_unique<FaultFile>(state_, std::move(inner), path, epoch);
    return ERROR_SUCCESS;
}

DWORD FaultInjectingFileSystem::Rename(const std::string& from, const std::string& to,
                                       bool replace) {
    if (DWORD e = state_->Call(Op::Rename); e != ERROR_SUCCESS) return e;
    if (DWORD e = state_->base->Rename(from, to, replace); e != ERROR_SUCCESS) return e;
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->durable.find(from);
    // The target's old content is gone, so its entry goes too; the source's entry, if there is
    // one, takes its place. Unsynced new data therefore arrives at the target with the source's
    // older durable content.
    state_->durable.erase(to);
    if (it != state_->durable.end()) {
        state_->durable[to] = std::move(it->second);
        state_->durable.erase(from);
    }
    return ERROR_SUCCESS;
}

DWORD FaultInjectingFileSystem::Exchange(const std::string& first, const std::string& second) {
    if (DWORD e = state_->Call(Op::Exchange); e != ERROR_SUCCESS) return e;
    if (DWORD e = state_->base->Exchange(first, second); e != ERROR_SUCCESS) return e;
    // The durable contents follow their files: those at or below either name swap sides.
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Renamed entries wait here, since putting them back during the loop could get them visited
    // again and swapped back.
    std::map<std::string, std::string> moved;
    for (auto it = state_->durable.begin(); it != state_->durable.end();) {
        std::string path = it->first;
        for (const auto& [from, to] : {std::pair{&first, &second}, std::pair{&second, &first}}) {
            // The slash keeps the match to whole names: exchanging "a" and "b" turns "a/x" into
            // "b/x" but leaves "ab" alone. The break stops the second pair from undoing the first.
            if (path == *from || path.starts_with(*from + "/")) {
                path = *to + path.substr(from->size());
                break;
            }
        }
        if (path == it->first) {
            ++it;
            continue;
        }
        moved.emplace(std::move(path), std::move(it->second));
        it = state_->durable.erase(it);
    }
    // No key collides: entries under both names were taken out above.
    state_->durable.merge(moved);
    return ERROR_SUCCESS;
}

DWORD FaultInjectingFileSystem::RemoveFile(const std::string& path) {
    if (DWORD e = state_->Call(Op::RemoveFile); e != ERROR_SUCCESS) return e;
    if (DWORD e = state_->base->RemoveFile(path); e != ERROR_SUCCESS) return e;
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Without this, a new file at the same path would count as known and go back to the removed
    // file's content.
    state_->durable.erase(path);
    return ERROR_SUCCESS;
}

DWORD FaultInjectingFileSystem::MakeDirectory(const std::string& path, unsigned permissions) {
    if (DWORD e = state_->Call(Op::MakeDirectory); e != ERROR_SUCCESS) return e;
    return state_->base->MakeDirectory(path, permissions);
}

DWORD FaultInjectingFileSystem::RemoveDirectory(const std::string& path) {
    if (DWORD e = state_->Call(Op::RemoveDirectory); e != ERROR_SUCCESS) return e;
    return state_->base->RemoveDirectory(path);
}

DWORD FaultInjectingFileSystem::ListDirectory(const std::string& path,
                                              std::vector<std::string>* names) {
    return state_->base->ListDirectory(path, names);
}

DWORD FaultInjectingFileSystem::GetInfo(const std::string& path, FileInfo* info) {
    return state_->base->GetInfo(path, info);
}

DWORD FaultInjectingFileSystem::SetReadOnly(const std::string& path, bool readOnly) {
    return state_->base->SetReadOnly(path, readOnly);
}

DWORD FaultInjectingFileSystem::SetPermissions(const std::string& path, unsigned permissions) {
    return state_->base->SetPermissions(path, permissions);
}

// Only the two free figures are overridden; the rest of the base's answer stands.
DWORD FaultInjectingFileSystem::GetSpace(const std::string& path, SpaceInfo* space) {
    if (DWORD e = state_->base->GetSpace(path, space); e != ERROR_SUCCESS) return e;
    if (state_->DiskFull()) space->freeToCaller = space->free = 0;
    return ERROR_SUCCESS;
}

// Does not touch the durable map, which holds file contents only.
DWORD FaultInjectingFileSystem::SyncDirectory(const std::string& folder) {
    return state_->base->SyncDirectory(folder);
}

DWORD FaultInjectingFileSystem::OpenLockFile(const std::string& path,
                                             std::unique_ptr<LockFile>* file) {
    return state_->base->OpenLockFile(path, file);
}

}  // namespace Brenmoor::Platform
