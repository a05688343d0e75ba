// The component's failures with a formatted text: XError `number` with what the system's
// wide printf makes of `format` and `text` (one %s). Header only; thread-safe.
#pragma once

#include <string>

#include "Plinth/CBstr.h"
#include "Plinth/XError.h"

namespace Brenmoor::Tidewell {

[[noreturn]] inline void Raise(LONG number, const char16_t* format, const std::u16string& text) {
    CoreLibrary::CBstr message;
    message.Format(format, text.c_str());
    throw CoreLibrary::XError(number, message);
}

}  // namespace Brenmoor::Tidewell
