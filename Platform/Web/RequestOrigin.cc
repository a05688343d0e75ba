#include "Platform/Web/RequestOrigin.h"

#include <strings.h>

#include <string>

namespace Brenmoor::Platform {

bool FromAnotherOrigin(std::optional<std::string_view> origin,
                       std::optional<std::string_view> fetchSite, std::string_view host) {
    if (fetchSite && (*fetchSite == "cross-site" || *fetchSite == "same-site")) return true;
    if (!origin) return false;
    const std::string own = "http://" + std::string(host);
    return origin->size() != own.size() ||
           ::strncasecmp(origin->data(), own.data(), own.size()) != 0;
}

}  // namespace Brenmoor::Platform
