// CByteBuffer: a growable block of bytes that holds a response or a package.
//
// Resize(n) makes n bytes in use; when the capacity is below n it allocates a block of
// exactly n bytes, copies the bytes in use over and frees the old block, so a buffer
// sized once from a known length costs one allocation. Sizes are size_t; a size that
// cannot be allocated throws std::bad_alloc (callers' catch-all reports it). Free gives
// the block back. Buffers move between steps through CByteBufferPtr, which owns the one
// it holds. One buffer is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Brenmoor::Tidewell {

class CByteBuffer {
public:
    CByteBuffer() = default;
    CByteBuffer(const CByteBuffer&) = delete;
    CByteBuffer& operator=(const CByteBuffer&) = delete;

    void Resize(std::size_t n);
    void Free();

    std::uint8_t* Data() { return data_.get(); }
    const std::uint8_t* Data() const { return data_.get(); }
    std::size_t Size() const { return size_; }
    std::size_t Capacity() const { return capacity_; }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

using CByteBufferPtr = std::unique_ptr<CByteBuffer>;

}  // namespace Brenmoor::Tidewell
