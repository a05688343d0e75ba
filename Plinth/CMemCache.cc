/*
 * Manages one malloc block; growing in SetSize and cutting in SetApeture both go through
 * Reallocate. Sizes are rounded to the aperture by RoundUp first. used_ never exceeds allocated_,
 * and both are 0 while data_ is null.
 */
#include "Plinth/CMemCache.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "Plinth/XError.h"

namespace Brenmoor::CoreLibrary {

namespace {

// Half the range of size_t, so that neither adding step - 1 in RoundUp nor doubling in SetSize can
// wrap.
constexpr std::size_t kMaxSize = std::numeric_limits<std::size_t>::max() / 2;

[[noreturn]] void ThrowNoMemory(const WCHAR* format, std::size_t bytes) {
    CBstr text;
    text.Format(format, static_cast<ULONGLONG>(bytes));
    throw XError(770, text, "memcache", __LINE__);
}

// n rounded up to a multiple of step; XError 770 when that does not fit.
std::size_t RoundUp(std::size_t n, std::size_t step) {
    if (n > kMaxSize) ThrowNoMemory(u"malloc(%I64u) returned NULL", n);
    return (n + step - 1) / step * step;
}

}  // namespace

CMemCache::CMemCache(int aperture) { SetApeture(aperture); }

CMemCache::~CMemCache() { std::free(data_); }

void CMemCache::SetApeture(int a) {
    std::size_t aperture = RoundUp(static_cast<std::size_t>(a < 1 ? 1 : a), 16);
    // The allocation is compared with the old aperture, so aperture_ is replaced last. With 64
    // bytes allocated, 10 in use and a new aperture of 16, cut is 16.
    if (data_ != nullptr && allocated_ <= aperture_) {
        std::size_t cut = used_ == 0 ? aperture : RoundUp(used_, aperture);
        if (cut < allocated_) Reallocate(cut);
    }
    aperture_ = aperture;
}

void* CMemCache::SetSize(std::size_t n) {
    if (n > allocated_) {
        std::size_t bytes = RoundUp(n, aperture_);
        // From 64 bytes with an aperture of 32, a request for 65 rounds up to 96 and is then
        // raised to 128.
        if (allocated_ <= kMaxSize && bytes < 2 * allocated_) bytes = 2 * allocated_;
        Reallocate(bytes);
    }
    used_ = n;
    return data_;
}

void CMemCache::Reallocate(std::size_t bytes) {
    void* block = data_ == nullptr ? std::malloc(bytes) : std::realloc(data_, bytes);
    if (block == nullptr)
        ThrowNoMemory(
            data_ == nullptr ? u"malloc(%I64u) returned NULL" : u"realloc(%I64u) returned NULL",
            bytes);
    // A failing realloc leaves the old block valid, so the members change only once the new block
    // is there.
    data_ = block;
    allocated_ = bytes;
    if (used_ > allocated_) used_ = allocated_;
}

void CMemCache::Copy(const CMemCache* other) {
    if (other == this) return;
    aperture_ = other->aperture_;
    SetSize(other->used_);
    // With nothing in use either pointer may be null, so memcpy is skipped.
    if (other->used_ > 0) std::memcpy(data_, other->data_, other->used_);
}

void CMemCache::Exchange(CMemCache* other) {
    std::swap(aperture_, other->aperture_);
    std::swap(allocated_, other->allocated_);
    std::swap(used_, other->used_);
    std::swap(data_, other->data_);
}

void CMemCache::MakeBstr(BSTR* out) const {
    if (out == nullptr)
        throw XError(773, u"Null passed to CMemCache::MakeBstr.", "memcache", __LINE__);
    if (data_ == nullptr) {
        *out = nullptr;
        return;
    }
    const WCHAR* text = WcharPtr();
    // An odd last byte is dropped: 5 bytes in use hold 2 characters.
    std::size_t limit = used_ / sizeof(WCHAR), n = 0;
    while (n < limit && text[n] != 0) ++n;
    *out = SysAllocStringLen(text, static_cast<UINT>(n));
}

}  // namespace Brenmoor::CoreLibrary
