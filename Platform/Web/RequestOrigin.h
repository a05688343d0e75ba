// Whether a request to the local web server was made by a page of another origin, as the
// browser tells it.
//
// Browsers send Origin with every POST and every cross-origin fetch, and Sec-Fetch-Site
// with every request. Another port of this host is another origin but the same site: its
// pages get the server's cookies unless those are SameSite=Strict, so a page of any local
// program could otherwise make the server's own forms act. Pure; thread-safe.
#pragma once

#include <optional>
#include <string_view>

#include "Platform/Base/Types.h"

namespace Brenmoor::Platform {

// Whether the request came from elsewhere: its Origin header is present and names
// another origin than "http://" + its Host header (the server has checked the host name;
// compared without regard to case), or its Sec-Fetch-Site is "cross-site" or "same-site".
// A request with neither header (an older browser, a program) is not from elsewhere by
// this test: a page that must know checks it another way (the form token an application
// may ask for, PageEngine.h).
PLATFORM_API bool FromAnotherOrigin(std::optional<std::string_view> origin,
                                    std::optional<std::string_view> fetchSite,
                                    std::string_view host);

}  // namespace Brenmoor::Platform
