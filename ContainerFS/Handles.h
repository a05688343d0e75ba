// The table behind every handle the library gives out: volumes, open files and
// directory searches.
//
// A handle is a number that names a slot and the slot's generation, so a handle
// given back (or never given out) is recognised and refused instead of being
// followed to freed memory. Handles are above 0xFFF, so callers can tell them
// from error numbers (below 100) and from -1. The table keeps what a slot names
// alive (shared ownership) for as long as a caller is using it.
//
// Thread-safe (one mutex around the table; the objects have their own locks).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ContainerFS/FileOps.h"
#include "ContainerFS/Volume.h"

namespace Brenmoor::ContainerFS {

struct FileRecord {
    std::shared_ptr<Volume> volume;
    int fd = -1;
};

struct SearchRecord {
    std::shared_ptr<Volume> volume;
    Search search;
};

class HandleTable {
public:
    static HandleTable& Instance();

    std::intptr_t AddVolume(std::shared_ptr<Volume> volume);
    std::intptr_t AddFile(std::shared_ptr<FileRecord> file, std::intptr_t volumeHandle);
    std::intptr_t AddSearch(std::shared_ptr<SearchRecord> search, std::intptr_t volumeHandle);

    std::shared_ptr<Volume> FindVolume(std::intptr_t handle);
    std::shared_ptr<FileRecord> FindFile(std::intptr_t handle);
    std::shared_ptr<SearchRecord> FindSearch(std::intptr_t handle);
    // The volume a file or search handle belonged to after it was given back
    // (null when unknown or unmounted): it receives the "bad handle" error.
    std::shared_ptr<Volume> FormerVolume(std::intptr_t handle);

    // Removes a handle; false when it is not (or no longer) in the table.
    bool Remove(std::intptr_t handle);
    // Removes every file and search handle of `volume`; returns their searches so
    // the caller can let them go under the volume's lock.
    std::vector<std::shared_ptr<SearchRecord>> RemoveAllOf(const Volume* volume);

private:
    enum class Kind { Free, Volume, File, Search };
    struct Slot {
        Kind kind = Kind::Free;
        std::uint32_t generation = 0;
        std::shared_ptr<void> object;
        const Volume* owner = nullptr;
        std::intptr_t volumeHandle = 0;  // of a file or search, kept after removal
    };
    std::intptr_t Add(Kind kind, std::shared_ptr<void> object, const Volume* owner,
                      std::intptr_t volumeHandle);
    Slot* Find(std::intptr_t handle, Kind kind);

    std::mutex mutex_;
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> free_;
};

}  // namespace Brenmoor::ContainerFS
