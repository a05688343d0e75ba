// The browsers this process drives, by profile slot and window id: the automation
// objects register theirs while it runs; the window functions and the profile
// sweeps reach a browser through it. Apart from that, every browser process by the
// thread that owns its automation object, from its start (before it answers) until
// the object lets it go: EndBrowsersOf and KillBrowsersOf (WebBrowser.h) reach a
// browser through that. Internal to the platform layer.
//
// Visit runs its function under the registry's lock, so a browser cannot be
// unregistered (and destroyed) while a visitor uses it; visitors make only protocol
// calls, which time out.
#pragma once

#include <functional>
#include <string>

#include "Platform/Base/Types.h"
#include "Platform/Browser/Chromium.h"
#include "Platform/Browser/DevTools.h"

namespace Brenmoor::Platform {

struct LiveBrowser {
    int slot = -1;
    LONG_PTR window = 0;
    int windowId = 0;
    DevToolsClient* client = nullptr;
    std::string session;  // the page's channel
};

void RegisterLiveBrowser(const LiveBrowser& browser);
void UnregisterLiveBrowser(int slot);
// Runs `visit` on the browser of that slot (or window); false when there is none.
bool VisitLiveBrowserBySlot(int slot, const std::function<void(const LiveBrowser&)>& visit);
bool VisitLiveBrowserByWindow(LONG_PTR window,
                              const std::function<void(const LiveBrowser&)>& visit);

// The process must stay until it is unregistered.
void RegisterOwnedBrowser(DWORD owner, ChromiumProcess* process);
void UnregisterOwnedBrowser(ChromiumProcess* process);

}  // namespace Brenmoor::Platform
