// Memory in whole pages from the kernel; see PageMemory.h.

#include "Platform/Kernel/PageMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <utility>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace Brenmoor::Platform {

PageMemory::PageMemory(size_t bytes) : size_(bytes) {
    if (bytes == 0) return;
    void* memory =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<BYTE*>(memory);
    ::madvise(memory, bytes, MADV_HUGEPAGE);  // advice only: refused, the pages are 4 KiB
}

PageMemory::~PageMemory() {
    if (data_) ::munmap(data_, size_);
}

PageMemory::PageMemory(PageMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PageMemory& PageMemory::operator=(PageMemory&& other) noexcept {
    PageMemory(std::move(other)).Swap(*this);
    return *this;
}

void PageMemory::Swap(PageMemory& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
}

bool PageMemory::Populate(size_t offset, size_t bytes) const {
    if (offset >= size_) return true;
    bytes = std::min(bytes, size_ - offset);
    // Whole pages: the range is widened to the page that holds its start.
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t start = offset / page * page;
    return ::madvise(data_ + start, bytes + (offset - start), MADV_POPULATE_WRITE) == 0;
}

}  // namespace Brenmoor::Platform
