// The script pages load as /.control/control.js to reach the synchronisation control.
#pragma once

#include <string_view>

namespace Brenmoor::ZORRuntime {

extern const std::string_view kControlShim;

}  // namespace Brenmoor::ZORRuntime
