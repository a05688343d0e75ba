// Tests only: a file system that crashes its process at a chosen change to the disk
// (header only).
//
// A forked writer installs it with Platform::ScopedFileSystem. It passes every operation
// to the real file system and numbers, from 1, the changes made through it: each write,
// size change, allocation, rename, exchange and removal of a file. The change numbered
// `killAt` is never made: the process kills itself (SIGKILL, as a crash would) just
// before it. With `killAt` 0 nothing is killed, and Changes() tells how many points a
// run has where it can be killed. Unlike a delay, a change number lands at the same step
// of the writer however busy the machine is. Given a part of a path instead, it kills at
// the first change to a file whose path holds it (a table's temporary file too), before
// anything of that file has changed.
//
// Thread-safe (the count is atomic).
#pragma once

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Files/FileSystem.h"

namespace Brenmoor::Grocery::Testing {

class KillingFileSystem final : public Platform::FileSystem {
public:
    explicit KillingFileSystem(long killAt) : killAt_(killAt) {}
    explicit KillingFileSystem(std::string pathPart) : killAt_(0), pathPart_(std::move(pathPart)) {}

    long Changes() const { return changes_; }

    DWORD Open(const std::string& path, const Platform::OpenMode& mode,
               std::unique_ptr<Platform::File>* file, bool* existed) override {
        std::unique_ptr<Platform::File> opened;
        const DWORD e = base_->Open(path, mode, &opened, existed);
        if (e == ERROR_SUCCESS)
            *file = std::make_unique<KillingFile>(*this, std::move(opened), path);
        return e;
    }
    DWORD Rename(const std::string& from, const std::string& to, bool replace) override {
        Change(from + "\n" + to);
        return base_->Rename(from, to, replace);
    }
    DWORD Exchange(const std::string& first, const std::string& second) override {
        Change(first + "\n" + second);
        return base_->Exchange(first, second);
    }
    DWORD RemoveFile(const std::string& path) override {
        Change(path);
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
    class KillingFile final : public Platform::File {
    public:
        KillingFile(KillingFileSystem& owner, std::unique_ptr<Platform::File> file,
                    std::string path)
            : owner_(owner), file_(std::move(file)), path_(std::move(path)) {}
        DWORD ReadAt(std::uint64_t offset, void* buffer, std::size_t count,
                     std::size_t* done) override {
            return file_->ReadAt(offset, buffer, count, done);
        }
        DWORD WriteAt(std::uint64_t offset, const void* buffer, std::size_t count,
                      std::size_t* done) override {
            owner_.Change(path_);
            return file_->WriteAt(offset, buffer, count, done);
        }
        DWORD GetSize(std::uint64_t* size) override { return file_->GetSize(size); }
        DWORD SetSize(std::uint64_t size) override {
            owner_.Change(path_);
            return file_->SetSize(size);
        }
        DWORD Allocate(std::uint64_t size) override {
            owner_.Change(path_);
            return file_->Allocate(size);
        }
        DWORD Sync() override { return file_->Sync(); }
        DWORD GetInfo(Platform::FileInfo* info) override { return file_->GetInfo(info); }
        DWORD SetTimes(const FILETIME* lastAccess, const FILETIME* lastWrite) override {
            return file_->SetTimes(lastAccess, lastWrite);
        }

    private:
        KillingFileSystem& owner_;
        std::unique_ptr<Platform::File> file_;
        const std::string path_;
    };

    // A change to the file or files of `paths` (one per line).
    void Change(const std::string& paths) {
        if (++changes_ == killAt_ ||
            (!pathPart_.empty() && paths.find(pathPart_) != std::string::npos))
            ::kill(::getpid(), SIGKILL);
    }

    Platform::FileSystem* const base_ = Platform::FileSystem::Default();
    const long killAt_;
    const std::string pathPart_;
    std::atomic<long> changes_{0};
};

}  // namespace Brenmoor::Grocery::Testing
