// CMemCache: a growable raw byte buffer.
//
// The buffer grows to a multiple of the aperture (the growth step, at least 16 and a
// multiple of 16) and at least to twice its allocation, so a run of growing SetSize
// calls stays linear; it never shrinks through SetSize. Sizes are size_t and every
// size computation is checked: a size that cannot be allocated fails with XError 770.
// The buffer is malloc memory owned by the object (null until the first allocation).
// One object is not for concurrent use.
#pragma once

#include <cstddef>

#include "Platform/Com/Bstr.h"
#include "Platform/Base/Types.h"
#include "Plinth/Export.h"

namespace Brenmoor::CoreLibrary {

class PLINTH_API CMemCache {
public:
    explicit CMemCache(int aperture = 1);
    virtual ~CMemCache();
    CMemCache(const CMemCache&) = delete;
    CMemCache& operator=(const CMemCache&) = delete;

    // a below 1 becomes 1, then is rounded up to a multiple of 16. When the allocation
    // is not larger than the old aperture, it is cut to the bytes in use rounded up to
    // the new aperture (at least one aperture), if that is smaller.
    void SetApeture(int a);
    // Makes n bytes in use, growing the buffer when n exceeds the allocation; returns
    // the buffer. XError 770 when memory runs out.
    void* SetSize(std::size_t n);

    void* VoidPtr() const { return data_; }
    WCHAR* WcharPtr() const { return static_cast<WCHAR*>(data_); }
    std::size_t getUsed() const { return used_; }
    std::size_t getAllocated() const { return allocated_; }

    // Takes other's aperture and a copy of its bytes in use.
    void Copy(const CMemCache* other);
    // Swaps aperture, allocation, bytes in use and buffer.
    void Exchange(CMemCache* other);
    // *out = a new BSTR with the buffer read as wide text, up to its first 0 character
    // or the end of the bytes in use (null for no buffer). XError 773 for a null out.
    void MakeBstr(BSTR* out) const;

private:
    void Reallocate(std::size_t bytes);

    std::size_t aperture_ = 16;
    std::size_t allocated_ = 0;
    std::size_t used_ = 0;
    void* data_ = nullptr;
};

}  // namespace Brenmoor::CoreLibrary
