// CForwardOnlyString: an append-only wide (UTF-16) text in one growable buffer.
//
// The buffer is the CMemCache it derives from: the characters followed by a 0
// character, so the bytes in use are (characters + 1) * 2, or 0 (and no buffer) while
// nothing was ever appended. Each append computes its whole size first and grows the
// buffer once; growth is geometric (CMemCache), so a run of appends stays linear.
// Running out of memory is XError 770 (thrown by CMemCache); the appends therefore only
// ever answer true.
//
// A large buffer (1 to 256 MiB) outlives its string: the process keeps the largest one
// released and the next string that grows past 1 MiB takes it over, so that a series of
// large results writes into memory already touched instead of paying a page fault per
// page of fresh memory each time. That buffer stays allocated until a string takes it.
//
// Ownership: the buffer belongs to the object; pointers from c_str() stay valid until
// the next append. One object is not for concurrent use; the kept buffer is shared
// under a lock.
#pragma once

#include <cstddef>

#include "Platform/Base/Types.h"
#include "Plinth/CMemCache.h"
#include "Plinth/Export.h"

namespace Brenmoor::CoreLibrary {

class PLINTH_API CForwardOnlyString : public CMemCache {
public:
    // aperture: the growth step in bytes (rounded as CMemCache does).
    explicit CForwardOnlyString(int aperture = 32);
    ~CForwardOnlyString() override;  // a large buffer is kept for the next string

    // Characters before the terminator.
    unsigned int Length() const {
        return getUsed() == 0 ? 0 : static_cast<unsigned int>(getUsed() / sizeof(WCHAR) - 1);
    }
    // The text; null while nothing was appended.
    operator const WCHAR*() const { return c_str(); }
    const WCHAR* c_str() const { return getUsed() == 0 ? nullptr : WcharPtr(); }

    // Appends n characters of s; when s ends sooner, 0 characters pad it up to n. A null
    // s or n = 0 changes nothing.
    bool Append(const WCHAR* s, unsigned int n);
    // Appends s; null or empty changes nothing.
    bool Append(const WCHAR* s);
    bool operator+=(const WCHAR* s) { return Append(s); }
    bool Append(WCHAR c);
    bool operator+=(WCHAR c) { return Append(c); }
    // n copies of c; n < 1 gives false and changes nothing.
    bool Append(WCHAR c, int n);
    // The n texts in order, null entries skipped.
    bool Append(const WCHAR** list, int n);
    // lengths[i] characters of each non-null list[i] (padded as Append(s, n)).
    bool Append(const WCHAR** list, const int* lengths, int n);

    // Makes room for n more characters and moves the terminator after them; returns
    // where they go, for a writer that fills them in place.
    // Requires: the caller writes all n characters before the next call.
    WCHAR* Extend(std::size_t n);

private:
    // Moves the text into the kept buffer when that holds at least bytes.
    void TakeSpare(std::size_t bytes);
};

}  // namespace Brenmoor::CoreLibrary
