// Tests only: a file system that crashes its process, or refuses changes to the disk as
// a full disk would, at a chosen change (header only).
//
// A writer installs it with Platform::ScopedFileSystem. It passes every operation to the
// real file system and numbers, from 1, the changes made through it since it was armed (at
// once, unless it is made disarmed): each write, size change, allocation, rename, exchange
// and removal of a file. At the change numbered `at` it does what its fault says:
//   - kKill: the change is never made: the process kills itself (SIGKILL, as a crash
//     would) just before it;
//   - kFullFrom: the disk is full from that change on: it and every later write, size
//     change and allocation fail with ERROR_DISK_FULL, untouched (a rename or a removal,
//     which takes no space, still goes through);
//   - kFailOnce: that change alone fails with ERROR_DISK_FULL, untouched (as a write
//     refused for a moment would), whatever kind it is.
// Given a part of a path to count within, only changes to files whose paths hold it are
// numbered (and faulted): those of a store, say, not the host's copies of its pages. With
// `at` 0 nothing happens, and Changes() tells how many points a run has where a fault can
// land; Log() lists them, each the path of the file changed (two lines for a rename or an
// exchange). Unlike a delay, a change number lands at the same step of the writer however
// busy the machine is. Armed again (Arm), it numbers afresh with another change to fault
// and another part of a path, so one process can be faulted run after run; disarmed
// (Disarm), the disk is whole again. Given a part of a path instead, it kills at the first
// change to a file whose path holds it (a table's temporary file too), before anything of
// that file has changed; or, given something to do there instead (as another process would
// between two steps of the writer; by its own means, never through this file system), does
// it once and lets the change be made.
//
// Thread-safe (the arming, the count and the log are taken under a lock).
#pragma once

#include <signal.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Files/FileSystem.h"

namespace Brenmoor::Grocery::Testing {

class FaultAtAChange final : public Platform::FileSystem {
public:
    enum class Fault { kKill, kFullFrom, kFailOnce };

    explicit FaultAtAChange(long at, Fault fault = Fault::kKill, std::string within = "",
                            bool armed = true)
        : fault_(fault), at_(at), armed_(armed), within_(std::move(within)) {}
    explicit FaultAtAChange(std::string pathPart, std::function<void()> instead = nullptr)
        : fault_(Fault::kKill),
          pathPart_(std::move(pathPart)),
          instead_(std::move(instead)),
          at_(0),
          armed_(true) {}

    // Starts numbering the changes to files whose paths hold `within` from here (the first
    // one made after it is 1), faulting the one numbered `at` (0: none); the log empty.
    void Arm(long at, std::string within) {
        const std::lock_guard<std::mutex> lock(mutex_);
        at_ = at;
        within_ = std::move(within);
        log_.clear();
        armed_ = true;
    }
    // Stops numbering and faulting: the disk is whole again.
    void Disarm() {
        const std::lock_guard<std::mutex> lock(mutex_);
        armed_ = false;
    }
    long Changes() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<long>(log_.size());
    }
    std::vector<std::string> Log() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }

    DWORD Open(const std::string& path, const Platform::OpenMode& mode,
               std::unique_ptr<Platform::File>* file, bool* existed) override {
        std::unique_ptr<Platform::File> opened;
        const DWORD e = base_->Open(path, mode, &opened, existed);
        if (e == ERROR_SUCCESS)
            *file = std::make_unique<FaultyFile>(*this, std::move(opened), path);
        return e;
    }
    DWORD Rename(const std::string& from, const std::string& to, bool replace) override {
        if (const DWORD refused = Change(from + "\n" + to, false)) return refused;
        return base_->Rename(from, to, replace);
    }
    DWORD Exchange(const std::string& first, const std::string& second) override {
        if (const DWORD refused = Change(first + "\n" + second, false)) return refused;
        return base_->Exchange(first, second);
    }
    DWORD RemoveFile(const std::string& path) override {
        if (const DWORD refused = Change(path, false)) return refused;
        return base_->RemoveFile(path);
    }
    DWORD MakeDirectory(const std::string& path, unsigned permissions) override {
        return base_->MakeDirectory(path, permissions);
    }
    DWORD RemoveDirectory(const std::string& path) override { return base_->RemoveDirectory(path); }
    DWORD ListDirectory(const std::string& path, std::vector<std::string>* names) override {
        return base_->ListDirectory(path, names);
    }
    DWORD GetInfo(const std::string& path, Platform::FileInfo* info) override {
        return base_->GetInfo(path, info);
    }
    DWORD SetReadOnly(const std::string& path, bool readOnly) override {
        return base_->SetReadOnly(path, readOnly);
    }
    DWORD SetPermissions(const std::string& path, unsigned permissions) override {
        return base_->SetPermissions(path, permissions);
    }
    DWORD GetSpace(const std::string& path, Platform::SpaceInfo* space) override {
        return base_->GetSpace(path, space);
    }
    DWORD SyncDirectory(const std::string& folder) override { return base_->SyncDirectory(folder); }
    DWORD OpenLockFile(const std::string& path,
                       std::unique_ptr<Platform::LockFile>* file) override {
        return base_->OpenLockFile(path, file);
    }

private:
    class FaultyFile final : public Platform::File {
    public:
        FaultyFile(FaultAtAChange& owner, std::unique_ptr<Platform::File> file, std::string path)
            : owner_(owner), file_(std::move(file)), path_(std::move(path)) {}
        DWORD ReadAt(std::uint64_t offset, void* buffer, std::size_t count,
                     std::size_t* done) override {
            return file_->ReadAt(offset, buffer, count, done);
        }
        DWORD WriteAt(std::uint64_t offset, const void* buffer, std::size_t count,
                      std::size_t* done) override {
            if (const DWORD refused = owner_.Change(path_, true)) return refused;
            return file_->WriteAt(offset, buffer, count, done);
        }
        DWORD GetSize(std::uint64_t* size) override { return file_->GetSize(size); }
        DWORD SetSize(std::uint64_t size) override {
            if (const DWORD refused = owner_.Change(path_, true)) return refused;
            return file_->SetSize(size);
        }
        DWORD Allocate(std::uint64_t size) override {
            if (const DWORD refused = owner_.Change(path_, true)) return refused;
            return file_->Allocate(size);
        }
        DWORD Sync() override { return file_->Sync(); }
        DWORD GetInfo(Platform::FileInfo* info) override { return file_->GetInfo(info); }
        DWORD SetTimes(const FILETIME* lastAccess, const FILETIME* lastWrite) override {
            return file_->SetTimes(lastAccess, lastWrite);
        }

    private:
        FaultAtAChange& owner_;
        std::unique_ptr<Platform::File> file_;
        const std::string path_;
    };

    // A change to the file or files of `paths` (one per line), which takes space when
    // `grows`: ERROR_SUCCESS when it is to be made, else the error it fails with.
    DWORD Change(const std::string& paths, bool grows) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!armed_ || paths.find(within_) == std::string::npos) return ERROR_SUCCESS;
        log_.push_back(paths);
        const long number = static_cast<long>(log_.size());
        if (!pathPart_.empty() && paths.find(pathPart_) != std::string::npos) {
            if (!instead_) ::kill(::getpid(), SIGKILL);
            if (!done_) instead_();
            done_ = true;
        }
        if (at_ == 0 || number < at_) return ERROR_SUCCESS;
        switch (fault_) {
            case Fault::kKill:
                if (number == at_) ::kill(::getpid(), SIGKILL);
                return ERROR_SUCCESS;
            case Fault::kFullFrom:
                return grows ? ERROR_DISK_FULL : ERROR_SUCCESS;
            case Fault::kFailOnce:
                return number == at_ ? ERROR_DISK_FULL : ERROR_SUCCESS;
        }
        return ERROR_SUCCESS;
    }

    Platform::FileSystem* const base_ = Platform::FileSystem::Default();
    const Fault fault_;
    const std::string pathPart_;
    const std::function<void()> instead_;
    mutable std::mutex mutex_;  // guards what follows
    long at_;
    bool armed_;
    std::string within_;
    std::vector<std::string> log_;  // the changes numbered since armed
    bool done_ = false;             // `instead_` has been done
};

}  // namespace Brenmoor::Grocery::Testing
