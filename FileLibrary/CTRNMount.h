// CTRNMount: the one mount of a container volume that all its users in this process
// share.
//
// A second mount of a volume in the process that holds it fails like a mount from
// another process (the host file's sharing rule), so the users of a volume (each
// CTRNFile, each folder listing) take a lease on its shared mount instead of mounting it
// themselves. Acquire mounts the volume for its first user, read-only unless that user
// writes; the last lease to go unmounts it. A read-only mount cannot become writable in
// place: the writable mount needs the host file to itself, also against this process.
// So Ensure(true) unmounts the volume and mounts it again for writing, and from then on
// it stays writable until its last user lets it go. The file and search handles of the
// old mount die with it: a user sees that the generation (new with every mount) changed
// and opens its file again. When the writable mount fails (another process has the
// volume mounted) the volume is mounted read-only again for the users that read.
//
// Across processes the volume's own rule stands: while this process holds it writable
// no other process can mount it, and while it holds it read-only no other process can
// write to it. So a user holds a lease only while it has a file of the volume in use.
// Each deliverable compiles in its own copy of this library, and each copy keeps its own
// mounts: to the mounts of one copy, users in another copy count as another process.
//
// Thread-safety: Acquire, IsHeld and the lease's release from any thread. A user calls
// the container on the volume only while it holds a Use of the mount. A remount waits
// until no call is in progress, and a new Use waits while a remount does:
// readers that keep reading never hold a writer off. A thread holds one Use at a time
// and none when it calls Ensure.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "ContainerFS/trn.h"
#include "FileLibrary/CTRNVolume.h"

namespace Brenmoor::FileLibrary {

class CTRNMount {
public:
    struct Releaser {
        void operator()(CTRNMount* mount) const;
    };
    using Lease = std::unique_ptr<CTRNMount, Releaser>;

    // A lease on the mount of the container at `path` (ANSI), mounted for writing when
    // `writable`; null when the volume cannot be mounted so.
    static Lease Acquire(const std::string& path, bool writable);
    // Whether users in this process hold a mount of the container at `path` (ANSI).
    static bool IsHeld(const std::string& path);

    CTRNMount(const CTRNMount&) = delete;
    CTRNMount& operator=(const CTRNMount&) = delete;

    // Held while calling the container on the volume: the mount is not replaced meanwhile.
    class Use {
    public:
        Use() = default;
        explicit Use(const CTRNMount& mount);
        Use(Use&& other) noexcept : mount_(std::exchange(other.mount_, nullptr)) {}
        Use& operator=(Use&& other) noexcept;
        ~Use() { Leave(); }

    private:
        void Leave();
        const CTRNMount* mount_ = nullptr;
    };

    // Mounts the volume (again) unless it is mounted as needed: for writing when
    // `writable`, else at all (a mount lost when a mount for writing failed is made
    // again). False when it cannot be mounted so; a failed mount for writing falls
    // back to a read-only one.
    bool Ensure(bool writable);

    // Requires (all of them): a Use held. IsMounted is false only after a mount for
    // writing failed and the read-only one could not be made again.
    bool IsMounted() const { return volume_ != nullptr; }
    CTRNVolume& Volume() const { return *volume_; }
    trn_volume Handle() const { return volume_->Handle(); }
    unsigned Generation() const { return generation_; }

private:
    CTRNMount(std::string path, std::string key) : path_(std::move(path)), key_(std::move(key)) {}
    ~CTRNMount() = default;
    friend struct std::default_delete<CTRNMount>;

    // Requires: useMutex_ held and no Use held.
    bool Replace(bool writable);
    bool Mount(bool writable);
    static void Release(CTRNMount* mount);

    const std::string path_;
    const std::string key_;  // the native path: other spellings share the mount
    mutable std::mutex useMutex_;
    mutable std::condition_variable useChanged_;
    mutable int uses_ = 0;      // guarded by useMutex_
    int waitingToReplace_ = 0;  // guarded by useMutex_
    // Changed only under useMutex_ with no Use held, read with a Use.
    std::unique_ptr<CTRNVolume> volume_;
    bool writable_ = false;
    unsigned generation_ = 0;
    int users_ = 0;  // guarded by the table's mutex
};

}  // namespace Brenmoor::FileLibrary
