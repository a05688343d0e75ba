// BSTR storage: [4-byte byte length][text bytes][two NUL bytes], the BSTR
// pointing just past the length.
//
// One freed large block is kept for the next large string: a result of tens of
// megabytes handed out again and again (a query's text) would otherwise be a freshly
// mapped block each time, every page of it a page fault at its first write. Memory
// stays bounded: one block, none above kKeepUpTo, and it is freed at once when an
// allocation finds memory short. (Giving its pages to the kernel to take back lazily
// cost more in a virtual machine than the faults it saved.)
#include "Platform/Com/Bstr.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);
constexpr std::size_t kTerminator = sizeof(OLECHAR);
// The length prefix is 32 bits and the whole block must stay addressable.
constexpr std::uint64_t kMaxBytes = 0xFFFFFFFFull - kPrefix - kTerminator;

// Blocks from this size to the upper one are kept when freed; a smaller one is reused
// by malloc itself, a larger one is given back at once.
constexpr std::size_t kKeepFrom = std::size_t{1} << 20;
constexpr std::size_t kKeepUpTo = std::size_t{256} << 20;

std::atomic<char*> g_kept{nullptr};

char* Base(BSTR bstr) { return reinterpret_cast<char*>(bstr) - kPrefix; }

// Keeps `block` in place of the kept one (freed); false when it is not kept.
bool Keep(char* block) {
    const std::size_t size = ::malloc_usable_size(block);
    if (size < kKeepFrom || size > kKeepUpTo) return false;
    std::free(g_kept.exchange(block));
    return true;
}

// A block of at least `size` bytes: the kept one when it fits without wasting more
// than half of it, else a new one (the kept block freed first when memory runs out).
char* NewBlock(std::size_t size) {
    if (size >= kKeepFrom) {
        if (char* kept = g_kept.exchange(nullptr)) {
            const std::size_t capacity = ::malloc_usable_size(kept);
            if (capacity >= size && capacity / 2 <= size) return kept;
            std::free(kept);  // this string's block is kept in its place once freed
        }
    }
    char* block = static_cast<char*>(std::malloc(size));
    if (block == nullptr) {
        std::free(g_kept.exchange(nullptr));
        block = static_cast<char*>(std::malloc(size));
    }
    return block;
}

// A new block for `bytes` bytes: the text copied from `source` when not null,
// zero-filled otherwise (the platform leaves it undefined).
BSTR Allocate(const void* source, std::uint64_t bytes) {
    if (bytes > kMaxBytes) return nullptr;
    char* block = NewBlock(kPrefix + bytes + kTerminator);
    if (block == nullptr) return nullptr;
    const auto length = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &length, kPrefix);
    if (source != nullptr) {
        std::memcpy(block + kPrefix, source, bytes);
    } else {
        std::memset(block + kPrefix, 0, bytes);
    }
    std::memset(block + kPrefix + bytes, 0, kTerminator);
    return reinterpret_cast<BSTR>(block + kPrefix);
}

std::size_t TextLength(const OLECHAR* psz) {
    std::size_t n = 0;
    while (psz[n] != 0) ++n;
    return n;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
    if (psz == nullptr) return nullptr;
    return Allocate(psz, static_cast<std::uint64_t>(TextLength(psz)) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    return Allocate(strIn, static_cast<std::uint64_t>(ui) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) { return Allocate(psz, len); }

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    if (pbstr == nullptr) return FALSE;
    const std::size_t n = psz == nullptr ? 0 : TextLength(psz);
    return SysReAllocStringLen(pbstr, psz, static_cast<UINT>(n));
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
    if (pbstr == nullptr) return FALSE;
    // Allocate before freeing: psz may point into the old string.
    BSTR fresh = Allocate(psz, static_cast<std::uint64_t>(len) * sizeof(OLECHAR));
    if (fresh == nullptr) return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

void SysFreeString(BSTR bstr) {
    if (bstr != nullptr && !Keep(Base(bstr))) std::free(Base(bstr));
}

UINT SysStringByteLen(BSTR bstr) {
    if (bstr == nullptr) return 0;
    std::uint32_t length;
    std::memcpy(&length, Base(bstr), kPrefix);
    return length;
}

UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }
