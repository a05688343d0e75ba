#include "SyncControl/HostWindow.h"

namespace Brenmoor::SyncControl {

namespace {

RuntimeHostDelivery& Delivery() {
    static RuntimeHostDelivery delivery;
    return delivery;
}

}  // namespace

LONG PostToRuntimeHost(UINT message) { return Delivery() ? Delivery()(message) : 0; }

RuntimeHostDelivery SetRuntimeHostDelivery(RuntimeHostDelivery delivery) {
    std::swap(Delivery(), delivery);
    return delivery;
}

}  // namespace Brenmoor::SyncControl
