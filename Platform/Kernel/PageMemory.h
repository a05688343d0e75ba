// PageMemory: zero-filled memory in whole pages straight from the kernel, for a pool
// that is allocated once and lives as long as its owner (the cache server's values).
//
// The kernel is asked to back it with 2 MiB pages where it offers them, and Populate
// has pages backed ahead of their first write: a first write to a fresh 4 KiB page
// costs a page fault, which in a virtual machine can take longer than the call that
// makes the write. Populating never changes what the memory holds, so one thread may
// populate while others read and write the memory.
//
// Movable, not copyable; the memory goes back to the kernel with the object.
#pragma once

#include <cstddef>

#include "Platform/Base/Types.h"

namespace Brenmoor::Platform {

class PLATFORM_API PageMemory {
public:
    PageMemory() = default;
    // Throws std::bad_alloc when the kernel refuses.
    explicit PageMemory(size_t bytes);
    ~PageMemory();
    PageMemory(PageMemory&& other) noexcept;
    PageMemory& operator=(PageMemory&& other) noexcept;
    PageMemory(const PageMemory&) = delete;
    PageMemory& operator=(const PageMemory&) = delete;

    BYTE* data() const { return data_; }
    size_t size() const { return size_; }
    // Has the pages of [offset, offset + bytes) (clipped to the memory) backed now.
    // False when the kernel cannot do that (before Linux 5.14): they then come at
    // their first write, as without it.
    bool Populate(size_t offset, size_t bytes) const;

private:
    void Swap(PageMemory& other) noexcept;

    BYTE* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace Brenmoor::Platform
