// CBufferPool: large blocks that the engine's growable buffers (CMemBuffer)
// hand back when they go, kept for the next statement instead of being
// returned to the system.
//
// Every statement on a table reads the whole table into fresh column buffers
// and drops them again; for a table of some megabytes, giving those blocks
// back to the system and taking new ones costs more (page faults on fresh
// pages) than reading and writing the table. A table interface owns a pool and
// makes it current on its thread while it runs a statement (Scope): blocks of
// at least kMinimumBlock bytes that buffers free then go into the pool, and
// buffers that grow then take the smallest pooled block that fits. Without a
// current pool buffers use the heap directly. Every block is a heap block, so
// a buffer may free one whatever pool it came from.
//
// The pool keeps at most kMaximumBlocks blocks, and only those that statements
// keep using: a block that lies in the pool through a whole statement without
// being taken is freed when that statement ends, so the blocks of a large table
// go one statement after the interface moved on to others. Release frees every
// block (the interface does so when it goes). Blocks held by buffers are the
// buffers'. A pool belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <vector>

namespace Brenmoor::CWCache {

class CBufferPool {
public:
    static constexpr std::size_t kMinimumBlock = 64 * 1024;
    static constexpr std::size_t kMaximumBlocks = 64;

    CBufferPool() = default;
    ~CBufferPool() { Release(); }
    CBufferPool(const CBufferPool&) = delete;
    CBufferPool& operator=(const CBufferPool&) = delete;

    // The smallest pooled block of at least `size` bytes (its size into
    // *capacity), or null when none is that large.
    void* Take(std::size_t size, std::size_t* capacity);
    // Keeps the heap block `block` of `capacity` bytes, or frees it when the
    // pool is full.
    void Give(void* block, std::size_t capacity);
    // Frees every pooled block.
    void Release();
    std::size_t GetBlockCount() const { return m_blocks.size(); }

    // The pool current on this thread, or null.
    static CBufferPool* Current();

    // Makes `pool` current on this thread for the scope's lifetime: one
    // statement. Scopes of one pool may nest; the outermost one ends the
    // statement.
    class Scope {
    public:
        explicit Scope(CBufferPool& pool);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        CBufferPool& m_pool;
        CBufferPool* m_previous;
    };

private:
    // Frees the blocks that no buffer took during the statement.
    void EndStatement();

    struct Block {
        void* data;
        std::size_t capacity;
        bool idle;  // in the pool since before the statement that runs
    };
    std::vector<Block> m_blocks;
    int m_depth = 0;
};

// Heap blocks for CMemBuffer: from and to the current pool when the block is
// large enough, from and to the heap otherwise. AllocateBlock gives at least
// `size` bytes (the real size into *capacity) or null when memory ran out.
void* AllocateBlock(std::size_t size, std::size_t* capacity);
void FreeBlock(void* block, std::size_t capacity);

}  // namespace Brenmoor::CWCache
