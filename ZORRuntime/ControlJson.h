// Values between page scripts (JSON) and the control (VARIANTs): null, Booleans,
// numbers and texts cross; Empty reads as null. Anything else a page sends (an array,
// an object) is refused; anything else the control returns goes as its text.
#pragma once

#include <nlohmann/json.hpp>

#include "Platform/Basic/Value.h"

namespace Brenmoor::ZORRuntime {

nlohmann::json ToJson(const Platform::Basic::Value& value);
// Throws std::invalid_argument for a value no argument can carry.
Platform::Basic::Value FromJson(const nlohmann::json& value);

}  // namespace Brenmoor::ZORRuntime
