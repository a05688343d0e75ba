// Formatted: a message text made by the system's wide printf (CBstr::Format).
#pragma once

#include "Plinth/CBstr.h"

namespace Brenmoor::Strata {

template <typename... Args>
CoreLibrary::CBstr Formatted(const WCHAR* format, Args... args) {
    CoreLibrary::CBstr text;
    text.Format(format, args...);
    return text;
}

}  // namespace Brenmoor::Strata
