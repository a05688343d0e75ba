// A FileSystem wrapper for tests: counts operations and injects failures.
//
// Install it over the real one with ScopedFileSystem; the code under test is left
// unchanged. Injected faults:
// - FailNth(op, n, error): the n-th call of `op` from now (1 = the next one) fails
//   with `error` without touching the disk; FailFrom(op, n, error) fails that call
//   and every later one.
// - SetDiskFull(true): every write, allocation or growth fails with ERROR_DISK_FULL
//   (a write that would not grow the file still succeeds), and free space reads 0.
// - PowerLoss(): simulates a crash: every file written through this wrapper goes
//   back to what was last made durable (its content when first opened for writing
//   through the wrapper, then at each Sync); a file created through the wrapper and
//   never synced goes back to empty. Renames and removals are kept (the metadata
//   journal is assumed to have committed them), so a rename over a file that was not
//   synced first leaves an empty or torn file behind, as ext4 can. Files opened
//   before the power loss are dead afterwards: every operation on them fails with
//   ERROR_INVALID_HANDLE, and their descriptors (with their sharing locks) are
//   closed, as a crashed process's would be.
//
// Thread-safe (one mutex), except that PowerLoss must not run while another thread
// uses a file opened through the wrapper.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Files/FileSystem.h"

namespace Brenmoor::Platform {

class PLATFORM_API FaultInjectingFileSystem : public FileSystem {
public:
    enum class Op {
        Open,
        Read,
        Write,
        Sync,
        SetSize,
        Allocate,
        Rename,
        Exchange,
        RemoveFile,
        MakeDirectory,
        RemoveDirectory
    };

    // base defaults to FileSystem::Default().
    explicit FaultInjectingFileSystem(FileSystem* base = nullptr);
    ~FaultInjectingFileSystem() override;

    void FailNth(Op op, int n, DWORD error);
    void FailFrom(Op op, int n, DWORD error);
    void ClearFaults();
    void SetDiskFull(bool full);
    void PowerLoss();
    // Calls of `op` made so far (failed ones included).
    int Count(Op op) const;

    DWORD Open(const std::string& path, const OpenMode& mode, std::unique_ptr<File>* file,
               bool* existed) override;
    DWORD Rename(const std::string& from, const std::string& to, bool replace) override;
    DWORD Exchange(const std::string& first, const std::string& second) override;
    DWORD RemoveFile(const std::string& path) override;
    DWORD MakeDirectory(const std::string& path, unsigned permissions) override;
    DWORD RemoveDirectory(const std::string& path) override;
    DWORD ListDirectory(const std::string& path, std::vector<std::string>* names) override;
    DWORD GetInfo(const std::string& path, FileInfo* info) override;
    DWORD SetReadOnly(const std::string& path, bool readOnly) override;
    DWORD SetPermissions(const std::string& path, unsigned permissions) override;
    DWORD GetSpace(const std::string& path, SpaceInfo* space) override;
    DWORD SyncDirectory(const std::string& folder) override;
    DWORD OpenLockFile(const std::string& path, std::unique_ptr<LockFile>* file) override;

private:
    class FaultFile;
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace Brenmoor::Platform
