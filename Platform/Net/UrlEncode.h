// Percent-encoding of the values that callers put into a URL's query.
//
// EncodeFormValue is the HTML form encoding (application/x-www-form-urlencoded) of
// what a person typed: a space becomes "+", letters, digits and "-_.*" stay, every
// other byte becomes "%XX". EncodeUrlQueryValue encodes less, as follows.
//
// The encoded bytes are "&", "#", "%", "+", space, the control characters (0x00-0x1F,
// 0x7F) and every byte from 0x80 up, as "%XX" with upper-case hex digits; every other
// byte is kept as it stands, so "[", "]", "@", "=", "'" and "/" stay literal and an
// XPath such as [@ID=5][@Revision=3] reads the same on the wire. The value is taken as
// bytes: the caller picks their character encoding first. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Base/Types.h"

namespace Brenmoor::Platform {

PLATFORM_API std::string EncodeUrlQueryValue(std::string_view value);
PLATFORM_API std::string EncodeFormValue(std::string_view value);

}  // namespace Brenmoor::Platform
