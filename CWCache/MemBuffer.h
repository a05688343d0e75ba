// CMemBuffer: a growable heap block with a growth step.
//
// Every value store of the table engine (record blocks, offset arrays, bit
// arrays, text bodies) lives in one. The block never shrinks: lowering the
// size keeps the allocation and its bytes. Capacity grows in whole growth
// steps, and at least by half of the current capacity, so filling a buffer
// record by record costs amortised constant time. The buffer owns its block;
// large blocks come from and go back to the buffer pool of the statement that
// runs (BufferPool.h). Not thread-safe; one owner uses it at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Brenmoor::CWCache {

class CMemBuffer {
public:
    explicit CMemBuffer(int growBy = 16);
    CMemBuffer(const CMemBuffer&) = delete;
    CMemBuffer& operator=(const CMemBuffer&) = delete;
    virtual ~CMemBuffer();

    // Growth step = n rounded up to a multiple of 16 (at least 16).
    void SetGrowBy(int n);
    int GetGrowBy() const { return m_growBy; }

    // Size = n; grows the block when n exceeds the capacity (new bytes are not
    // initialised). Throws "realloc(%i) returned NULL" / "malloc returned NULL"
    // when memory runs out, and the same for a negative or overflowing n; the
    // buffer then keeps its old block and size.
    std::uint8_t* SetSize(int n);
    // SetSize(n), and every byte it adds (from the old size up to n) is 0, so
    // no heap garbage can reach a file through the new bytes.
    std::uint8_t* SetSizeZeroed(int n);
    void Copy(const void* source, int n);
    std::uint8_t* Assign(const CMemBuffer& other);
    void Swap(CMemBuffer& other);

    void SetBit(int index, bool value);
    int GetBit(int index) const;
    // Copies n bits bit by bit; overlapping ranges move correctly.
    void MoveBits(int destination, int source, int n);

    std::uint8_t* GetData() { return m_data; }
    const std::uint8_t* GetData() const { return m_data; }
    int GetSize() const { return m_size; }
    int GetCapacity() const { return m_capacity; }

protected:
    std::uint8_t* GrowFromPool(std::size_t want, int n);

    int m_growBy = 16;
    int m_capacity = 0;
    int m_size = 0;
    std::uint8_t* m_data = nullptr;
};

// Guarded memory routines: they check their arguments in this order and throw
// "NULL Destination", "NULL Source" or "Negative length" before touching any
// memory. Overlapping ranges are allowed for MemCopy and MemMove.
void MemCopy(void* destination, const void* source, long n);
void MemSet(void* destination, int value, long n);
void MemMove(void* destination, const void* source, long n);

}  // namespace Brenmoor::CWCache
