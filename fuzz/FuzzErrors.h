// For fuzz targets of the folders over the core library: its texts and its exceptions.
//
// A failure of unknown kind (an exception from outside the family, such as
// std::out_of_range or std::bad_alloc, caught and wrapped as XAssertError on its way
// out) stands for a fault: hostile input must only ever meet the folder's own, clear
// errors.
#pragma once

#include <cstdio>
#include <string>

#include "Platform/Text/Text.h"
#include "Plinth/XAbcBase.h"
#include "fuzz/FuzzSupport.h"

namespace Brenmoor::Fuzz {

// A text whole, NUL characters included (empty for a null text).
inline std::u16string Of(const Brenmoor::CoreLibrary::CBstr& text) {
    return text.c_str() == nullptr
               ? std::u16string()
               : std::u16string(text.c_str(), static_cast<std::size_t>(text.Length()));
}

// Prints the exception's description, for the report of a broken promise.
inline void Report(const Brenmoor::CoreLibrary::XAbcBase& e) {
    const Brenmoor::CoreLibrary::CBstr description = e.GetSingleStringDescription();
    const std::u16string text(description.c_str() != nullptr ? description.c_str() : u"");
    std::fprintf(stderr, "%s\n", Brenmoor::Platform::WideToUtf8(text).c_str());
}

// Stops the run unless e is a clear error of the family.
inline void CheckClearError(const Brenmoor::CoreLibrary::XAbcBase& e) {
    const Brenmoor::CoreLibrary::CBstr description = e.GetSingleStringDescription();
    const bool unknown =
        description.c_str() != nullptr &&
        std::u16string(description.c_str()).find(u"\"XAssertError\"") != std::u16string::npos;
    if (unknown) Report(e);
    FUZZ_CHECK(!unknown, "failures are the folder's own errors");
}

}  // namespace Brenmoor::Fuzz
