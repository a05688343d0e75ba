// The short pages the host answers with when it refuses a request: a form that came
// without its token or from a page of another origin (403), a page that is not there
// (404), a change while the data is being updated (503).
//
// Each says in one sentence what happened and links back to the application's home, in a
// plain style of its own (the host knows no application's stylesheet). It names nothing
// of the request, the host's folders or the failure: the sentence is the caller's. Pure;
// thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Base/Types.h"

namespace Brenmoor::Platform {

// The page, titled `title` and saying `sentence` (both plain text), with a link to the
// home of `application` ("/<application>/", where the host serves its start page; "/" for
// the root application).
PLATFORM_API std::string RefusalPage(std::string_view title, std::string_view sentence,
                                     std::string_view application);

// The page of a form that was not sent: it came without its session's form token (a page
// out of date) or from a page of another origin; nothing was changed.
PLATFORM_API std::string FormNotSentPage(std::string_view application);

}  // namespace Brenmoor::Platform
