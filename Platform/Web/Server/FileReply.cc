#include "Platform/Web/Server/FileReply.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>

#include "Platform/Text/Text.h"
#include "Platform/Text/Time.h"

namespace Brenmoor::Platform::Web {
namespace {

// Whether a list of entity tags (If-None-Match) names `tag`: "*", or a member equal to it
// when a weak one's "W/" is left aside.
bool Names(std::string_view list, std::string_view tag) {
    if (TrimSpacesAndTabs(list) == "*") return true;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string_view member = TrimSpacesAndTabs(list.substr(0, comma));
        if (member.starts_with("W/")) member.remove_prefix(2);
        if (member == tag) return true;
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return false;
}

// Digits as a number; nothing for anything else (a sign among it), or one too large.
std::optional<long long> Number(std::string_view digits) {
    if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits.front())))
        return std::nullopt;
    long long value = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// The part of a file of `size` bytes that one byte range asks for: 206 and its bytes, or
// 416 when the file has none of them; nothing when `range` is not one range from a first
// byte on.
std::optional<FilePart> PartOf(std::string_view range, long long size) {
    range = TrimSpacesAndTabs(range);
    if (range.size() < 6 || strncasecmp(range.data(), "bytes=", 6) != 0) return std::nullopt;
    range.remove_prefix(6);
    const std::size_t dash = range.find('-');
    if (dash == std::string_view::npos || range.find(',') != std::string_view::npos)
        return std::nullopt;
    const std::optional<long long> first = Number(TrimSpacesAndTabs(range.substr(0, dash)));
    const std::string_view to = TrimSpacesAndTabs(range.substr(dash + 1));
    const std::optional<long long> last =
        to.empty() ? std::numeric_limits<long long>::max() : Number(to);
    if (!first || !last || *last < *first) return std::nullopt;
    FilePart part;
    if (*first >= size) {
        part.status = 416;
        part.contentRange = "bytes */" + std::to_string(size);
        return part;
    }
    const long long end = std::min(*last, size - 1);
    part.status = 206;
    part.offset = *first;
    part.length = end - *first + 1;
    part.contentRange =
        "bytes " + std::to_string(*first) + "-" + std::to_string(end) + "/" + std::to_string(size);
    return part;
}

}  // namespace

std::string EntityTag(const FileStamp& file) {
    char tag[96];
    std::snprintf(tag, sizeof tag, "\"%llx-%llx-%llx.%lx-%llx\"", file.device, file.inode,
                  static_cast<unsigned long long>(file.modified),
                  static_cast<unsigned long>(file.modifiedNanoseconds),
                  static_cast<unsigned long long>(file.size));
    return tag;
}

FilePart PlanFileReply(const FileStamp& file, const FileConditions& request) {
    const std::string tag = EntityTag(file);
    const std::string modified = HttpDate(file.modified);
    FilePart whole;
    whole.length = file.size;
    // A date out of HttpDate's years has no text: no request names it.
    const auto isLastModified = [&](std::string_view validator) {
        return !modified.empty() && TrimSpacesAndTabs(validator) == modified;
    };
    if (request.ifNoneMatch ? Names(*request.ifNoneMatch, tag)
                            : request.ifModifiedSince && isLastModified(*request.ifModifiedSince)) {
        whole.status = 304;
        whole.length = 0;
        return whole;
    }
    if (!request.range) return whole;
    if (request.ifRange && TrimSpacesAndTabs(*request.ifRange) != tag &&
        !isLastModified(*request.ifRange))
        return whole;
    return PartOf(*request.range, file.size).value_or(whole);
}

}  // namespace Brenmoor::Platform::Web
