// Tests only: a plug-in library whose registration fails without registering anything.
#include <cstdint>

#include "Conduit/CConduit.h"

extern "C" __attribute__((visibility("default"))) bool RegisterDatasources(Brenmoor::Conduit::CConduit*,
                                                                             std::int32_t) {
    return false;
}
