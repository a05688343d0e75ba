/*
 * Hands out and takes back large buffer blocks through the pool current on the thread, with malloc
 * and free as the fallback. Scope sets t_current and restores the previous pool; when a pool's
 * outermost Scope ends, EndStatement drops the blocks that stayed unused.
 */
#include "CWCache/BufferPool.h"

#include <cstdlib>

namespace Brenmoor::CWCache {

namespace {
thread_local CBufferPool* t_current = nullptr;
}

void* CBufferPool::Take(std::size_t size, std::size_t* capacity) {
    // The vector's size stands for "none found yet".
    std::size_t best = m_blocks.size();
    for (std::size_t i = 0; i < m_blocks.size(); ++i)
        if (m_blocks[i].capacity >= size &&
            (best == m_blocks.size() || m_blocks[i].capacity < m_blocks[best].capacity))
            best = i;
    if (best == m_blocks.size()) return nullptr;
    const Block block = m_blocks[best];
    // The last block fills the hole, so the order of blocks is not kept.
    m_blocks[best] = m_blocks.back();
    m_blocks.pop_back();
    *capacity = block.capacity;
    return block.data;
}

void CBufferPool::Give(void* block, std::size_t capacity) {
    if (m_blocks.size() >= kMaximumBlocks) {
        std::free(block);
        return;
    }
    // Entering as not idle, a block outlives the current statement's end, which marks it idle; the
    // next end frees it unless it was taken meanwhile.
    m_blocks.push_back(Block{block, capacity, false});
}

void CBufferPool::EndStatement() {
    std::size_t kept = 0;
    for (const Block& block : m_blocks) {
        if (block.idle)
            std::free(block.data);
        else
            m_blocks[kept++] = Block{block.data, block.capacity, true};
    }
    m_blocks.resize(kept);
}

void CBufferPool::Release() {
    for (const Block& block : m_blocks) std::free(block.data);
    m_blocks.clear();
}

CBufferPool* CBufferPool::Current() { return t_current; }

CBufferPool::Scope::Scope(CBufferPool& pool) : m_pool(pool), m_previous(t_current) {
    t_current = &pool;
    ++pool.m_depth;
}

CBufferPool::Scope::~Scope() {
    t_current = m_previous;
    if (--m_pool.m_depth == 0) m_pool.EndStatement();
}

void* AllocateBlock(std::size_t size, std::size_t* capacity) {
    if (size >= CBufferPool::kMinimumBlock && t_current != nullptr)
        if (void* block = t_current->Take(size, capacity)) return block;
    *capacity = size;
    return std::malloc(size);
}

// The capacity must be the one AllocateBlock reported, as it decides between pool and heap and
// later which requests the block fits.
void FreeBlock(void* block, std::size_t capacity) {
    if (block == nullptr) return;
    if (capacity >= CBufferPool::kMinimumBlock && t_current != nullptr)
        t_current->Give(block, capacity);
    else
        std::free(block);
}

}  // namespace Brenmoor::CWCache
