/*
 * Grows, shrinks and releases the byte block; shrinking keeps the block, and added bytes are not
 * initialised.
 */
#include "Tidewell/CByteBuffer.h"

#include <cstring>
#include <new>

namespace Brenmoor::Tidewell {

void CByteBuffer::Resize(std::size_t n) {
    if (capacity_ < n) {
        // Allocated before any member changes, so a throw leaves the buffer as it was.
        std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[n]);
        if (size_ != 0) std::memcpy(block.get(), data_.get(), size_);
        data_ = std::move(block);
        capacity_ = n;
    }
    size_ = n;
}

void CByteBuffer::Free() {
    data_.reset();
    size_ = 0;
    capacity_ = 0;
}

}  // namespace Brenmoor::Tidewell
