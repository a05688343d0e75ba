// The block pool of the cache's values; see CFixedBuffer.h.

#include "ZORMemory/CFixedBuffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Plinth/cwtry"

namespace Brenmoor::ZORMemory {

using CoreLibrary::CActivity;
using CoreLibrary::XError;

// Splits each value over equal blocks of one data area and links those blocks into a chain that
// starts at the value's handle. Two stacks hold the free block and handle indexes, so Set pops
// from them and Delete pushes back. A free block has owner -1, a used one names its handle, and
// Get and Delete compare that owner at each step before they trust the link. Configure must run
// before a value can be stored, and running it again drops the values held so far.
void CFixedBuffer::Configure(DWORD blockSize, size_t blocks, size_t handles) {
    blockSize_ = blockSize;
    data_ = Platform::PageMemory(blocks * blockSize);
    blocks_.assign(blocks, Block{});
    handles_.reset(new Handle[handles]);
    handleCount_ = handles;
    freeBlocks_.Reset(blocks);
    freeBlocks_.Fill();
    freeHandles_.Reset(handles);
    freeHandles_.Fill();
}

// Both shortages are tested before the first Pop, so a return of -1 leaves the pool as it was.
// With 16-byte blocks a value of 40 bytes takes three blocks, filled with 16, 16 and 8 bytes.
LONG CFixedBuffer::Set(const void* data, size_t length, size_t zeros) {
    CActivity activity("CFixedBuffer::Set");
    try {
        const size_t total = length + zeros;
        size_t needed = BlocksFor(total);
        if (freeHandles_.Count() == 0 || needed > freeBlocks_.Count()) return -1;
        activity.SetAction("Pop free handle");
        LONG handle = freeHandles_.Pop();
        Handle& h = handles_[handle];
        h.length = total;
        const BYTE* from = static_cast<const BYTE*>(data);
        LONG previous = -1;
        for (size_t i = 0; i < needed; ++i) {
            activity.SetAction("Get free block");
            LONG block = freeBlocks_.Pop();
            if (blocks_[block].owner != -1) throw XError(8975, u"Block in use");
            activity.SetAction("Set block details");
            // The first block hangs on the handle, each later one on its predecessor. An empty
            // value skips the loop, so its handle keeps first at -1.
            if (previous == -1) {
                h.first = block;
            } else {
                blocks_[previous].next = block;
            }
            blocks_[block] = Block{handle, -1};
            activity.SetAction("Copy buffer");
            const size_t at = i * blockSize_;
            const size_t chunk = std::min<size_t>(total - at, blockSize_);
            // The test against length also keeps length - at from wrapping below zero. With length
            // 4096, zeros 2 and 4096-byte blocks, the second block starts at 4096, copies nothing
            // and gets two zero bytes.
            const size_t fromData = at < length ? std::min(chunk, length - at) : 0;
            BYTE* to = data_.data() + size_t(block) * blockSize_;
            if (fromData > 0) std::memcpy(to, from + at, fromData);
            // Clears up to the value's end, not the block's end; what lies beyond stays from
            // earlier use, and Get does not copy it.
            std::memset(to + fromData, 0, chunk - fromData);
            previous = block;
        }
        return handle;
    }
    CW_CATCH_INNER(activity)
}

bool CFixedBuffer::Get(LONG handle, void* destination) {
    CActivity activity("CFixedBuffer::Get");
    try {
        // A first of -1 means a free handle or an empty value; both give false and leave the
        // destination untouched.
        if (!InRange(handle) || handles_[handle].first == -1) return false;
        Handle& h = handles_[handle];
        ++h.uses;
        BYTE* to = static_cast<BYTE*>(destination);
        LONG block = h.first;
        for (size_t copied = 0; copied < h.length; copied += blockSize_) {
            activity.SetAction("Iterate blocks");
            // The length decides how many blocks are read, so a chain that ends early is an error,
            // not a short copy.
            if (block == -1) throw XError(8975, u"Invalid index");
            activity.SetAction("Check handle");
            if (blocks_[block].owner != handle) throw XError(8975, u"Block handle mismatch");
            activity.SetAction("Copy buffer");
            size_t chunk = std::min<size_t>(h.length - copied, blockSize_);
            std::memcpy(to + copied, data_.data() + size_t(block) * blockSize_, chunk);
            activity.SetAction("Advance block");
            block = blocks_[block].next;
        }
        --h.uses;
        return true;
    }
    CW_CATCH_INNER(activity)
}

void CFixedBuffer::Populate(const std::atomic<bool>& stop) const {
    // Small steps: while a step is being backed, the process's allocations wait.
    constexpr size_t kStep = 1u << 20;
    // The flag is read between steps, so a caller that sets it waits for at most the 1 MiB step in
    // progress.
    for (size_t at = 0; at < data_.size() && !stop; at += kStep) {
        if (!data_.Populate(at, kStep)) return;  // the kernel cannot: pages come on first use
    }
}

// A free handle within range gives 0 and does not raise.
size_t CFixedBuffer::Length(LONG handle) const {
    if (!InRange(handle)) throw XError(8965, u"Handle out of range");
    return handles_[handle].length;
}

// Walks the chain from the handle and frees block by block; the handle itself goes back last, once
// its whole chain is released and counted.
void CFixedBuffer::Delete(LONG handle) {
    CActivity activity("CFixedBuffer::Delete");
    try {
        if (!InRange(handle)) throw XError(8965, u"Handle out of range");
        Handle& h = handles_[handle];
        if (h.uses != 0) throw XError(8975, u"Handle in use");
        size_t freed = 0;
        for (LONG block = h.first; block != -1; ++freed) {
            activity.SetAction("Iterate blocks");
            if (blocks_[block].owner != handle) throw XError(8975, u"Block handle mismatch");
            activity.SetAction("Push free block");
            freeBlocks_.Push(block);
            activity.SetAction("Clear block handle");
            blocks_[block].owner = -1;
            activity.SetAction("Get next block");
            // Reads the link and resets it in one step; clearing it first would lose the rest of
            // the chain.
            block = std::exchange(blocks_[block].next, -1);
        }
        // Must come before the length is zeroed, as the expected count derives from it: 40 bytes
        // in 16-byte blocks must have freed three.
        if (freed != BlocksFor(h.length)) throw XError(8975, u"Block count mismatch");
        activity.SetAction("Release handle");
        h.length = 0;
        h.first = -1;
        freeHandles_.Push(handle);
    }
    CW_CATCH_INNER(activity)
}

}  // namespace Brenmoor::ZORMemory
