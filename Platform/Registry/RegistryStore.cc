// The registry's files: loading when they changed, writing under the file lock.
#include "Platform/Registry/RegistryStore.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "Platform/Files/FileGate.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Platform::RegistryDetail {
namespace {

// How long a writer waits for another process's write to finish.
constexpr auto kLockWait = std::chrono::seconds(30);

thread_local std::string t_error;

// The generations the thread's outermost RegistrySnapshot found, by hive.
struct Snapshot {
    int depth = 0;  // snapshots living on the thread
    bool known[2] = {false, false};
    std::uint64_t generation[2] = {0, 0};
};
thread_local Snapshot t_snapshot;

int Slot(Hive hive) { return hive == Hive::Machine ? 0 : 1; }

// What a stat tells about a file: enough to see that it was replaced or changed.
// Every write renames a new file into place, so the inode changes with each write.
struct Identity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modified = 0;  // ns
    long long changed = 0;   // ns

    bool operator==(const Identity&) const = default;
};

Identity StatIdentity(const std::string& path) {
    // A plain stat: the cheap check done on every read.
    struct stat st {};
    Identity id;
    if (::stat(path.c_str(), &st) != 0) return id;
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modified = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    id.changed = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
    return id;
}

struct HiveState {
    std::mutex mutex;  // guards the fields up to `error`
    std::string path;
    Identity identity;
    bool loaded = false;
    std::shared_ptr<const Key> tree;  // null while the file does not parse
    std::string error;
    std::uint64_t generation = 0;  // advanced with every new tree (or error)
    std::mutex writeMutex;         // one writer of this process at a time
};

HiveState& State(Hive hive) {
    static auto* states = new HiveState[2];  // never destroyed: used until the process ends
    return states[Slot(hive)];
}

const char* FileName(Hive hive) { return hive == Hive::Machine ? "machine.reg" : "user.reg"; }
// The machine file names libraries every process loads: only its owner may write it.
unsigned Permissions(Hive hive) { return hive == Hive::Machine ? 0644 : 0600; }

}  // namespace

std::string HivePath(Hive hive) { return RegistryFolder() + "/" + FileName(hive); }

namespace {

// Parses the bytes of a hive's file; null with the error text when they do not parse.
std::shared_ptr<const Key> Parse(Hive hive, const std::string& path, const std::string& bytes,
                                 std::string* error) {
    std::vector<Change> changes;
    int line = 0;
    std::string problem;
    if (!ParseRegistryText(bytes, &changes, &line, &problem)) {
        *error = path + ":" + std::to_string(line) + ": " + problem;
        return nullptr;
    }
    auto top = std::make_shared<Key>();
    for (const Change& change : changes) {
        Hive belongs;
        if (HiveOfRoot(change.path[0], &belongs) && belongs != hive) {
            *error = path + ":" + std::to_string(change.line) + ": " + WideToUtf8(change.path[0]) +
                     " does not belong in " + FileName(hive);
            return nullptr;
        }
        ApplyChange(*top, change);
    }
    return top;
}

// The hive's tree as its file holds it now: cached while the file is unchanged.
// Null with the error code (ERROR_BADDB, ERROR_CANTREAD) and its text otherwise.
std::shared_ptr<const Key> Current(Hive hive, LONG* code, std::string* error) {
    *code = ERROR_BADDB;
    HiveState& state = State(hive);
    const std::string path = HivePath(hive);
    const Identity identity = StatIdentity(path);
    {
        std::lock_guard<std::mutex> hold(state.mutex);
        if (state.loaded && state.path == path && state.identity == identity) {
            *error = state.error;
            return state.tree;
        }
    }
    std::string bytes;
    DWORD read = identity.exists ? ReadWholeFile(path, &bytes) : ERROR_FILE_NOT_FOUND;
    std::shared_ptr<const Key> tree;
    if (read == ERROR_FILE_NOT_FOUND) {
        tree = std::make_shared<Key>();
    } else if (const std::string refusal = LastGateRefusal(); !refusal.empty()) {
        *error = path + ": is refused: " + refusal;
        *code = ERROR_CANTREAD;
        return nullptr;  // not kept: judged again at the next read
    } else if (read != ERROR_SUCCESS) {
        *error = path + ": cannot be read (error " + std::to_string(read) + ")";
        *code = ERROR_CANTREAD;
        return nullptr;  // not cached: the next read tries again
    } else {
        tree = Parse(hive, path, bytes, error);
        if (tree == nullptr)
            std::fprintf(stderr, "registry: %s (the file is left as it is)\n", error->c_str());
    }
    std::lock_guard<std::mutex> hold(state.mutex);
    state.path = path;
    state.identity = identity;
    state.loaded = true;
    state.tree = tree;
    state.error = tree == nullptr ? *error : std::string();
    ++state.generation;
    return tree;
}

DWORD LockHive(const std::string& path, std::unique_ptr<LockFile>* lock) {
    std::unique_ptr<LockFile> file;
    if (DWORD r = FileSystem::Current()->OpenLockFile(path + ".lock", &file); r != ERROR_SUCCESS)
        return r;
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    auto pause = std::chrono::microseconds(100);
    for (;;) {
        DWORD r = file->Lock(0, 1, true, false);
        if (r == ERROR_SUCCESS) *lock = std::move(file);
        if (r != ERROR_LOCK_VIOLATION || std::chrono::steady_clock::now() >= deadline) return r;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
}

}  // namespace

void SetRegistryError(std::string text) { t_error = std::move(text); }

LONG ReadHive(Hive hive, const std::function<LONG(const Key& top)>& read) {
    std::string error;
    LONG code;
    std::shared_ptr<const Key> tree = Current(hive, &code, &error);
    if (tree == nullptr) {
        SetRegistryError(error);
        return code;
    }
    return read(*tree);
}

LONG HiveGeneration(Hive hive, std::uint64_t* generation) {
    Snapshot& snapshot = t_snapshot;
    const int slot = Slot(hive);
    if (snapshot.depth > 0 && snapshot.known[slot]) {
        *generation = snapshot.generation[slot];
        return ERROR_SUCCESS;
    }
    std::string error;
    LONG code;
    if (Current(hive, &code, &error) == nullptr) {
        SetRegistryError(error);
        return code;
    }
    // A tree loaded after Current's own may be counted here: the number then
    // only changes sooner, never later, than the tree a caller reads next.
    HiveState& state = State(hive);
    std::lock_guard<std::mutex> hold(state.mutex);
    *generation = state.generation;
    if (snapshot.depth > 0) {
        snapshot.known[slot] = true;
        snapshot.generation[slot] = *generation;
    }
    return ERROR_SUCCESS;
}

LONG WriteHive(Hive hive, const std::function<LONG(Key& top, bool* changed)>& change) {
    t_snapshot.known[Slot(hive)] = false;  // the thread sees its own writes
    HiveState& state = State(hive);
    std::lock_guard<std::mutex> writer(state.writeMutex);
    const std::string folder = RegistryFolder();
    if (DWORD r = MakeDirectories(folder, 0700); r != ERROR_SUCCESS) return static_cast<LONG>(r);
    const std::string path = HivePath(hive);
    std::unique_ptr<LockFile> lock;
    if (DWORD r = LockHive(path, &lock); r != ERROR_SUCCESS) return static_cast<LONG>(r);

    std::string error;
    LONG code;
    std::shared_ptr<const Key> tree =
        Current(hive, &code, &error);  // re-read: another process may have written
    if (tree == nullptr) {
        SetRegistryError(error);
        return code;
    }
    std::unique_ptr<Key> copy = tree->Clone();
    bool changed = false;
    if (LONG r = change(*copy, &changed); r != ERROR_SUCCESS || !changed) return r;
    if (DWORD r = ReplaceFileAtomically(path, FormatRegistryText(*copy), Permissions(hive));
        r != ERROR_SUCCESS)
        return static_cast<LONG>(r);

    std::lock_guard<std::mutex> hold(state.mutex);
    state.path = path;
    state.identity = StatIdentity(path);
    state.loaded = true;
    state.tree = std::move(copy);
    state.error.clear();
    ++state.generation;
    return ERROR_SUCCESS;
}

}  // namespace Brenmoor::Platform::RegistryDetail

namespace Brenmoor::Platform {

std::string RegistryErrorText() { return RegistryDetail::t_error; }

std::string UntrustedRegistry() {
    for (const RegistryDetail::Hive hive :
         {RegistryDetail::Hive::Machine, RegistryDetail::Hive::User}) {
        // The way is judged whether the hive is there or not: another user who may add
        // it chooses what it holds.
        int fd = -1;
        if (OpenThroughGate(RegistryDetail::HivePath(hive), O_RDONLY | O_NONBLOCK, 0, &fd) ==
            ERROR_SUCCESS)
            ::close(fd);
        if (std::string refusal = LastGateRefusal(); !refusal.empty()) return refusal;
    }
    return {};
}

RegistrySnapshot::RegistrySnapshot() {
    RegistryDetail::Snapshot& snapshot = RegistryDetail::t_snapshot;
    if (snapshot.depth++ == 0) snapshot.known[0] = snapshot.known[1] = false;
}

RegistrySnapshot::~RegistrySnapshot() { --RegistryDetail::t_snapshot.depth; }

std::string RegistryFolder() {
    if (const char* folder = std::getenv("BRENMOOR_REGISTRY"); folder != nullptr && *folder != '\0')
        return folder;
    std::string home;
    if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
        home = h;
    } else {
        char buffer[16384];
        struct passwd entry {};
        struct passwd* found = nullptr;
        if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 &&
            found != nullptr)
            home = found->pw_dir;
    }
    return home + "/.config/brenmoor";
}

}  // namespace Brenmoor::Platform
