#include "SyncControl/HostWindow.h"

#include "Platform/Windows/Window.h"

namespace Brenmoor::SyncControl {

namespace {

RuntimeHostDelivery& Delivery() {
    static RuntimeHostDelivery delivery;
    return delivery;
}

LONG DeliverToWindow(UINT message) {
    const HWND host = FindWindowW(u"ZORRuntime", nullptr);
    if (host == nullptr) return 0;
    // The swap after a pause must not start while a page request still reads the data.
    if (message == kPauseMessage) return SendMessageW(host, message, 0, 0) != 0 ? 1 : 0;
    return PostMessageW(host, message, 0, 0) ? 1 : 0;
}

}  // namespace

LONG PostToRuntimeHost(UINT message) {
    return Delivery() ? Delivery()(message) : DeliverToWindow(message);
}

RuntimeHostDelivery SetRuntimeHostDelivery(RuntimeHostDelivery delivery) {
    std::swap(Delivery(), delivery);
    return delivery;
}

}  // namespace Brenmoor::SyncControl
