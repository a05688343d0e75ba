// VirtualDirectoryEntry: what the host's web server keeps of an installed application.
// A plain value; CWebServer owns its entries.
#pragma once

#include "Plinth/CBstr.h"

namespace Brenmoor::ZORRuntime {

struct VirtualDirectoryEntry {
    CoreLibrary::CBstr directory;  // the application's folder as the registry gives it
    CoreLibrary::CBstr startPage;  // empty: none (not listed on the default page)
    bool globalAsaCopied = false;
    bool fullScreen = false;
};

}  // namespace Brenmoor::ZORRuntime
