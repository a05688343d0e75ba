// _tchar_t: a short-lived holder that gives a narrow view of a wide text, or a wide
// view of a narrow text, for calls into narrow platform functions.
//
// The held text is not copied and must outlive the holder. The other form is converted
// with the ANSI code page on its first use, sized by the converter (so nothing is cut),
// kept, and freed with the holder. Either view of a null text is null. A view stays
// valid while the holder lives. Not copyable; one holder is used by one thread.
#pragma once

#include <cstddef>

#include "Platform/Base/Types.h"
#include "Plinth/Export.h"

namespace Brenmoor::CoreLibrary {

class PLINTH_API _tchar_t {
public:
    _tchar_t(const char* s);
    _tchar_t(const WCHAR* s);
    ~_tchar_t();
    _tchar_t(const _tchar_t&) = delete;
    _tchar_t& operator=(const _tchar_t&) = delete;

    operator const WCHAR*() const;
    operator const char*() const;
    // The held text's length: characters for a wide text, bytes for a narrow one.
    std::size_t size() const { return length_; }

private:
    mutable const WCHAR* wide_;
    mutable const char* narrow_;
    bool holdsNarrow_;
    std::size_t length_;
};

}  // namespace Brenmoor::CoreLibrary
