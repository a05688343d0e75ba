// CFixedBuffer: the block pool that holds the cache's values: a data area of
// fixed-size blocks allocated once, and a fixed number of handles, each owning a
// chain of blocks that holds one value.
//
// Set copies a value into as many free blocks as it needs ((length + block size - 1)
// / block size; any free blocks serve) and returns its handle, or -1 when there is
// no free handle or too few free blocks. Get copies it back, Delete frees its
// blocks and handle. The data area comes from the kernel in whole pages; Populate
// has them all backed ahead of use, so storing a value touches no fresh page. Integrity
// failures raise XError 8975 (texts as in the source), a handle out of range XError 8965 "Handle
// out of range". Sizes are 64-bit: a pool near 4 GiB cannot wrap to 0 blocks.
//
// Not thread-safe (the store serialises its calls), except Populate, which may run
// beside any call but Configure; only the per-handle use count is atomic, so a
// Delete during a Get is caught as "Handle in use".
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Base/Types.h"
#include "Platform/Kernel/PageMemory.h"
#include "ZORMemory/CFixedStack.h"

namespace Brenmoor::ZORMemory {

class CFixedBuffer {
public:
    static constexpr DWORD kBlockSize = 4096;

    CFixedBuffer() = default;
    // Replaces the pool with `blocks` free blocks and `handles` free handles.
    void Configure(DWORD blockSize, size_t blocks, size_t handles);

    // A new handle for a value of `length` + `zeros` bytes: a copy of the `length`
    // bytes at `data`, then `zeros` zero bytes (a text's terminator); or -1.
    LONG Set(const void* data, size_t length, size_t zeros = 0);
    // Copies the value of `handle` to `destination` (Length(handle) bytes); false for
    // a handle out of range or without a value.
    bool Get(LONG handle, void* destination);
    size_t Length(LONG handle) const;
    void Delete(LONG handle);
    // Backs the data area's pages, a few MiB at a time, until done or `stop` is set.
    void Populate(const std::atomic<bool>& stop) const;
    // Bytes of free blocks.
    uint64_t FreeSpace() const { return uint64_t{freeBlocks_.Count()} * blockSize_; }
    size_t BlockCount() const { return blocks_.size(); }

private:
    struct Block {
        LONG owner = -1;
        LONG next = -1;
    };
    struct Handle {
        LONG first = -1;
        size_t length = 0;
        std::atomic<LONG> uses{0};
    };
    size_t BlocksFor(size_t length) const { return (length + blockSize_ - 1) / blockSize_; }
    bool InRange(LONG handle) const {
        return handle >= 0 && static_cast<size_t>(handle) < handleCount_;
    }

    DWORD blockSize_ = kBlockSize;
    Platform::PageMemory data_;
    std::vector<Block> blocks_;
    std::unique_ptr<Handle[]> handles_;
    size_t handleCount_ = 0;
    CFixedStack<LONG> freeBlocks_;
    CFixedStack<LONG> freeHandles_;
};

}  // namespace Brenmoor::ZORMemory
