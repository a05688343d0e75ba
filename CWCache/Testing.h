// Test helpers of the table engine's tests (header only; not part of the library).
#pragma once

#include <string>

#include "CWCache/CodePage.h"
#include "Plinth/XAbcBase.h"

namespace Brenmoor::CWCache::Testing {

// The root description of the XError that `action` throws, or "<no throw>".
template <typename Action>
std::string ThrownMessage(Action&& action) {
    try {
        action();
    } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
        return ToNarrow(e.GetRootErrorDescription().c_str());
    }
    return "<no throw>";
}

}  // namespace Brenmoor::CWCache::Testing
