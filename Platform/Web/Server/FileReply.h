// How the web server answers a GET or HEAD of a plain file: from the file's size and last
// modification and the request's conditional and range headers, which status goes out
// and which of the file's bytes. Pure; thread-safe.
//
// A file's validators are its Last-Modified (HttpDate, to the second) and its ETag, which
// names the file (its device and inode) and its modification to the nanosecond with its
// size, "<device>-<inode>-<seconds>.<nanoseconds>-<size>" in hex, in quotes: a file
// rewritten within the second of a client's copy, or replaced by another of the same size
// and time, has another ETag, where the whole seconds and the size alone kept the old one.
// A request is answered 304 when its If-None-Match names the ETag (or is "*"); when it
// has none, when its If-Modified-Since is the Last-Modified exactly. A later date proves
// nothing here: a synchronisation may replace a file by an older one, whose own time it
// keeps.
//
// One byte range from a first byte ("bytes=first-last" or "bytes=first-") is sent as 206
// with its Content-Range, unless If-Range names other validators than the file's; its last
// byte is at most the file's, and a first byte past the file's end gets 416. Anything else
// in Range (a suffix, several ranges, another unit, a malformed one) is ignored: the whole
// file goes, as HTTP allows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Brenmoor::Platform::Web {

struct FileStamp {
    long long size = 0;
    long long modified = 0;  // seconds since 1970 (UTC)
    long modifiedNanoseconds = 0;
    unsigned long long device = 0, inode = 0;
};

// The request's headers that shape a file's reply; nothing where a header is absent.
struct FileConditions {
    std::optional<std::string_view> ifNoneMatch = std::nullopt;
    std::optional<std::string_view> ifModifiedSince = std::nullopt;
    std::optional<std::string_view> range = std::nullopt;
    std::optional<std::string_view> ifRange = std::nullopt;
};

// The reply: 200 (the whole file), 206 (a part), 304 (not modified) or 416 (a part the
// file does not have), and the bytes it carries.
struct FilePart {
    int status = 200;
    long long offset = 0;
    long long length = 0;
    std::string contentRange;  // for 206 and 416
};

std::string EntityTag(const FileStamp& file);
FilePart PlanFileReply(const FileStamp& file, const FileConditions& request);

}  // namespace Brenmoor::Platform::Web
