// VirtualDirectoryEntry: what the host's web server keeps of an installed application.
// A plain value; CWebServer owns its entries.
#pragma once

#include <memory>

#include "Platform/Files/TrustedFiles.h"
#include "Plinth/CBstr.h"

namespace Brenmoor::ZORRuntime {

struct VirtualDirectoryEntry {
    // The application's folder as the server reaches it: through `location`, the folder
    // that holds it (the registry's path when that cannot be mapped: nothing is served).
    CoreLibrary::CBstr directory;
    CoreLibrary::CBstr startPage;  // empty: none (not listed on the default page)
    bool globalAsaCopied = false;
    bool fullScreen = false;
    std::shared_ptr<const Platform::TrustedLocation> location;
};

}  // namespace Brenmoor::ZORRuntime
