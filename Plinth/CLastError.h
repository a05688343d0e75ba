// CLastError: holds the text of the last error of an object; the base of the parsers,
// which set it before they return false. The text can be set through a const object.
// Copies share the text. One object is not for concurrent use.
#pragma once

#include "Plinth/CBstr.h"
#include "Plinth/Export.h"

namespace Brenmoor::CoreLibrary {

class PLINTH_API CLastError {
public:
    CLastError() = default;
    CLastError(const CLastError&) = default;
    CLastError& operator=(const CLastError&) = default;
    virtual ~CLastError();

    CBstr GetLastError() const { return text_; }
    void SetLastError(const WCHAR* text) const { text_ = text; }
    void SetLastError(CBstr& text) const { text_ = text; }

private:
    mutable CBstr text_;
};

}  // namespace Brenmoor::CoreLibrary
