#include "FileLibrary/CTRNMount.h"

#include <map>
#include <mutex>
#include <new>

#include "Platform/Files/Path.h"

namespace Brenmoor::FileLibrary {

namespace {

constexpr int kCacheBuffers = 80;

// The mounts in use, by native path of the container.
struct MountTable {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<CTRNMount>> mounts;
};

// Never destroyed, since leases may go at exit; made in static storage rather than on
// the heap, so that a plugin linking this library leaves no block behind when it is
// unloaded.
MountTable& Mounts() {
    alignas(MountTable) static unsigned char storage[sizeof(MountTable)];
    static MountTable* table = new (storage) MountTable;
    return *table;
}

std::string KeyOf(const std::string& path) {
    std::string native;
    return Platform::NarrowPathToNative(path, &native) ? native : path;
}

}  // namespace

CTRNMount::Lease CTRNMount::Acquire(const std::string& path, bool writable) {
    MountTable& table = Mounts();
    Lease lease;
    {
        const std::lock_guard guard(table.mutex);
        const std::string key = KeyOf(path);
        std::unique_ptr<CTRNMount>& mount = table.mounts[key];
        if (!mount) mount.reset(new CTRNMount(path, key));
        ++mount->users_;
        lease.reset(mount.get());
    }
    if (!lease->Ensure(writable)) lease.reset();
    return lease;
}

bool CTRNMount::IsHeld(const std::string& path) {
    MountTable& table = Mounts();
    const std::lock_guard guard(table.mutex);
    return table.mounts.count(KeyOf(path)) != 0;
}

bool CTRNMount::Ensure(bool writable) {
    std::unique_lock lock(useMutex_);
    if (volume_ != nullptr && (writable_ || !writable)) return true;
    ++waitingToReplace_;
    useChanged_.wait(lock, [&] { return uses_ == 0; });
    --waitingToReplace_;
    const bool ready = Replace(writable);  // new Uses wait for the mutex meanwhile
    lock.unlock();
    useChanged_.notify_all();
    return ready;
}

bool CTRNMount::Replace(bool writable) {
    if (volume_ != nullptr && (writable_ || !writable)) return true;  // another did it
    volume_.reset();  // unmounts: every handle of the old mount dies here
    writable_ = false;
    if (Mount(writable)) return true;
    if (writable) Mount(false);  // the readers carry on
    return false;
}

bool CTRNMount::Mount(bool writable) {
    ++generation_;
    auto volume = std::make_unique<CTRNVolume>(path_.c_str(), "", 0,
                                               writable ? 0 : TRN_MOUNT_READONLY, kCacheBuffers);
    if (!volume->IsMounted()) return false;
    volume_ = std::move(volume);
    writable_ = writable;
    return true;
}

CTRNMount::Use::Use(const CTRNMount& mount) : mount_(&mount) {
    std::unique_lock lock(mount.useMutex_);
    mount.useChanged_.wait(lock, [&] { return mount.waitingToReplace_ == 0; });
    ++mount.uses_;
}

CTRNMount::Use& CTRNMount::Use::operator=(Use&& other) noexcept {
    if (this != &other) {
        Leave();
        mount_ = std::exchange(other.mount_, nullptr);
    }
    return *this;
}

void CTRNMount::Use::Leave() {
    if (mount_ == nullptr) return;
    {
        const std::lock_guard lock(mount_->useMutex_);
        --mount_->uses_;
    }
    mount_->useChanged_.notify_all();
    mount_ = nullptr;
}

void CTRNMount::Releaser::operator()(CTRNMount* mount) const { Release(mount); }

void CTRNMount::Release(CTRNMount* mount) {
    MountTable& table = Mounts();
    const std::lock_guard guard(table.mutex);
    // Unmounted under the table's mutex, so the next Acquire never meets it still mounted.
    if (--mount->users_ == 0) table.mounts.erase(mount->key_);
}

}  // namespace Brenmoor::FileLibrary
