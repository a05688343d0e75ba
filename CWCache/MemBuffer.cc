/*
 * Grows, copies and edits the byte block behind a CMemBuffer. Growth goes through SetSize, which
 * picks a capacity and then either calls malloc or realloc itself or, while a pool is current,
 * hands a large request to GrowFromPool. SetSizeZeroed, Copy and Assign call SetSize first and
 * write through m_data afterwards, because growth may move the block. When the block grows,
 * pointer, capacity and size are updated only after the new block has been obtained.
 */
#include "CWCache/MemBuffer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "CWCache/BufferPool.h"
#include "CWCache/Failure.h"
#include "Plinth/cwtry"

namespace Brenmoor::CWCache {

CMemBuffer::CMemBuffer(int growBy) { SetGrowBy(growBy); }

CMemBuffer::~CMemBuffer() { FreeBlock(m_data, static_cast<size_t>(m_capacity)); }

// The upper clamp keeps n + 15 within int. A new step leaves the present block alone and counts
// from the next growth.
void CMemBuffer::SetGrowBy(int n) {
    if (n < 16) n = 16;
    if (n > (1 << 30)) n = 1 << 30;
    m_growBy = (n + 15) / 16 * 16;
}

std::uint8_t* CMemBuffer::SetSize(int n) {
    // A size within the capacity changes only m_size, so pointers into the block stay valid. A
    // fresh buffer asked for 0 also leaves here, with a null pointer.
    if (n <= m_capacity && n >= 0) {
        m_size = n;
        return m_data;
    }
    // 64-bit arithmetic: a size near 2^31 must fail cleanly, not wrap.
    const long long g = m_growBy;
    // With a step of 16, 21 becomes 32. The -1 marks a negative n, which the range check below
    // turns into a throw.
    long long want = n < 0 ? -1 : (g - 1 + static_cast<long long>(n)) / g * g;
    const long long geometric = (static_cast<long long>(m_capacity) * 3 / 2 + g - 1) / g * g;
    if (want >= 0 && geometric > want && geometric <= 0x7FFFFFFF) want = geometric;
    // A large block's first allocation gets an eighth more: a column read whole takes
    // the inserts of a batch without being copied into a larger block. Pages that are
    // never written are never faulted in.
    const long long roomy = (want + want / 8 + g - 1) / g * g;
    if (m_capacity == 0 && want >= static_cast<long long>(CBufferPool::kMinimumBlock) &&
        roomy <= 0x7FFFFFFF)
        want = roomy;
    // Rounding up can carry a valid int past the limit: 0x7FFFFFFF with a step of 16 becomes 2^31
    // and is refused here, before the block is touched.
    if (want < 0 || want > 0x7FFFFFFF) {
        char text[64];
        std::snprintf(text, sizeof text, "realloc(%lld) returned NULL", want < 0 ? static_cast<long long>(n) : want);
        CWC_THROW(text);
    }
    if (want >= static_cast<long long>(CBufferPool::kMinimumBlock) &&
        CBufferPool::Current() != nullptr)
        return GrowFromPool(static_cast<size_t>(want), n);
    if (m_data == nullptr) {
        auto* block = static_cast<std::uint8_t*>(std::malloc(static_cast<size_t>(want)));
        if (block == nullptr) CWC_THROW("malloc returned NULL");
        m_data = block;
    } else {
        // The result goes into a local first: when realloc fails, the old block stays allocated
        // and m_data must still point to it.
        auto* block = static_cast<std::uint8_t*>(std::realloc(m_data, static_cast<size_t>(want)));
        if (block == nullptr) {
            char text[64];
            std::snprintf(text, sizeof text, "realloc(%i) returned NULL", static_cast<int>(want));
            CWC_THROW(text);
        }
        m_data = block;
    }
    m_capacity = static_cast<int>(want);
    m_size = n;
    return m_data;
}

// A large block from the pool of the running statement (or the heap), with the
// old block's bytes; the old block goes back to the pool.
std::uint8_t* CMemBuffer::GrowFromPool(size_t want, int n) {
    size_t capacity = 0;
    auto* block = static_cast<std::uint8_t*>(AllocateBlock(want, &capacity));
    if (block == nullptr)
        CWC_THROW(m_data == nullptr ? "malloc returned NULL" : "realloc returned NULL");
    // Copies the whole capacity, not just m_size bytes, so bytes left behind by an earlier shrink
    // survive the move, as they do with realloc.
    if (m_data != nullptr && m_capacity > 0)
        std::memcpy(block, m_data, static_cast<size_t>(m_capacity));
    FreeBlock(m_data, static_cast<size_t>(m_capacity));
    m_data = block;
    m_capacity = static_cast<int>(std::min<size_t>(capacity, 0x7FFFFFFF));
    m_size = n;
    return m_data;
}

std::uint8_t* CMemBuffer::SetSizeZeroed(int n) {
    // Must be read before SetSize replaces m_size. Bytes above it may be left over from a larger
    // size, so they are cleared even when the block does not grow.
    const int old = m_size;
    SetSize(n);
    if (m_data != nullptr && n > old) std::memset(m_data + old, 0, static_cast<size_t>(n - old));
    return m_data;
}

void CMemBuffer::Copy(const void* source, int n) {
    const char* step = nullptr;
    try {
        step = "Set Size";
        SetSize(n);
        if (n >= 1 && m_data != nullptr) MemCopy(m_data, source, n);
    }
    CW_CATCH_INNER_STEP("CMemBuffer::Copy", step)
}

// Takes over the other buffer's growth step and its used bytes, not its capacity; a larger block
// already held here is kept.
std::uint8_t* CMemBuffer::Assign(const CMemBuffer& other) {
    if (&other == this) return m_data;
    m_growBy = other.m_growBy;
    SetSize(other.m_size);
    if (other.m_size > 0) std::memcpy(m_data, other.m_data, static_cast<size_t>(other.m_size));
    return m_data;
}

// Exchanges the blocks without copying bytes, so a pointer obtained from one buffer afterwards
// points into the other's block.
void CMemBuffer::Swap(CMemBuffer& other) {
    std::swap(m_growBy, other.m_growBy);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_size, other.m_size);
    std::swap(m_data, other.m_data);
}

void CMemBuffer::SetBit(int index, bool value) {
    if (m_data == nullptr) return;
    // Bits count from the lowest of each byte: index 11 is byte 1, mask 0x08. The index is not
    // checked against the size, so the caller keeps it in range.
    const std::uint8_t mask = static_cast<std::uint8_t>(1u << (index % 8));
    if (value)
        m_data[index / 8] |= mask;
    else
        m_data[index / 8] &= static_cast<std::uint8_t>(~mask);
}

int CMemBuffer::GetBit(int index) const {
    if (m_data == nullptr) return 0;
    return (m_data[index / 8] >> (index % 8)) & 1;
}

// The direction protects source bits that are still to be read. Moving 20 bits from 10 to 13
// upwards would overwrite bit 13 before its turn, so that case runs from the top down.
void CMemBuffer::MoveBits(int destination, int source, int n) {
    if (destination < source) {
        for (int i = 0; i < n; ++i) SetBit(destination + i, GetBit(source + i));
    } else if (destination > source) {
        for (int i = n - 1; i >= 0; --i) SetBit(destination + i, GetBit(source + i));
    }
}

// hasSource is false for MemSet, which has no source pointer to test.
static void CheckArguments(void* destination, const void* source, bool hasSource, long n) {
    if (destination == nullptr) CWC_THROW("NULL Destination");
    if (hasSource && source == nullptr) CWC_THROW("NULL Source");
    if (n < 0) CWC_THROW("Negative length");
}

void MemCopy(void* destination, const void* source, long n) {
    CheckArguments(destination, source, true, n);
    std::memmove(destination, source, static_cast<size_t>(n));
}

void MemSet(void* destination, int value, long n) {
    CheckArguments(destination, nullptr, false, n);
    std::memset(destination, value, static_cast<size_t>(n));
}

void MemMove(void* destination, const void* source, long n) {
    CheckArguments(destination, source, true, n);
    std::memmove(destination, source, static_cast<size_t>(n));
}

}  // namespace Brenmoor::CWCache
