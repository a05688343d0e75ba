#include "Platform/Web/Server/RequestHead.h"

#include <civetweb.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace Brenmoor::Platform::Web {
namespace {

const char* EndOf(const char* text) { return text + std::strlen(text); }

// The line civetweb read last: its last field line, or the request line.
const char* LastLineEnd(const mg_request_info& request) {
    return EndOf(request.num_headers > 0 ? request.http_headers[request.num_headers - 1].value
                                         : request.http_version);
}

// A field's value without the spaces after it, which civetweb keeps.
std::string_view Trimmed(const char* value) {
    std::string_view text(value);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool Named(const mg_header& field, const char* name) { return strcasecmp(field.name, name) == 0; }

bool IsChunked(std::string_view coding) {
    return coding.size() == 7 && strncasecmp(coding.data(), "chunked", 7) == 0;
}

// What breaks the syntax of the lines. Between a line's end and the next line's name
// civetweb leaves the two NULs of a CR LF: one NUL is a bare CR or LF, more are
// whitespace leading the line (which civetweb skips after the request line). Before a
// value the colon is the only NUL: spaces before it became NULs with it.
const char* LineFault(const mg_request_info& request) {
    const char* end = EndOf(request.http_version);
    for (int i = 0; i < request.num_headers; ++i) {
        const mg_header& field = request.http_headers[i];
        if (field.name < end + 2) return "a line not ended by CR LF";
        if (field.name > end + 2) return "a line led by whitespace";
        const char* colon = EndOf(field.name);
        if (std::find(colon + 1, field.value, '\0') != field.value)
            return "whitespace between a field name and its colon";
        end = EndOf(field.value);
    }
    // A bare LF ending the last field line leaves one NUL, then what followed it.
    if (request.num_headers > 0 && end[1] != '\0') return "a line not ended by CR LF";
    return nullptr;
}

// What breaks the framing the fields give: a length the server and another reader could
// take differently, or chunks beside it.
const char* FramingFault(const mg_request_info& request) {
    std::string_view length;
    int codings = 0, hosts = 0;
    for (int i = 0; i < request.num_headers; ++i) {
        const mg_header& field = request.http_headers[i];
        if (Named(field, "Host") && ++hosts > 1) return "two Host fields";
        if (Named(field, "Transfer-Encoding") &&
            (++codings > 1 || !IsChunked(Trimmed(field.value))))
            return "a Transfer-Encoding other than chunked alone";
        if (!Named(field, "Content-Length")) continue;
        const std::string_view value = Trimmed(field.value);
        if (value.empty() ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return "a Content-Length that is not digits alone";
        if (!length.empty() && value != length) return "two different Content-Length values";
        length = value;
    }
    return codings > 0 && !length.empty() ? "a Content-Length with a Transfer-Encoding" : nullptr;
}

}  // namespace

const char* HeadFault(const mg_request_info& request) {
    const char* fault = LineFault(request);
    return fault != nullptr ? fault : FramingFault(request);
}

const char* EndFault(const mg_request_info& request) {
    const char* end = LastLineEnd(request);
    // After a request line civetweb turns the whole CR LF CR LF into NULs; after a field
    // line it stops at the empty line's CR, and its LF is the NUL civetweb ends the head
    // with. Anything else there is a line it did not read: a folded one, or one ended by
    // a bare CR.
    const bool ended = request.num_headers > 0
                           ? end[2] == '\r' && end[3] == '\0'
                           : std::all_of(end, end + 4, [](char c) { return c == '\0'; });
    return ended ? nullptr : "a folded line, or a line not ended by CR LF";
}

std::size_t HeadLength(const mg_request_info& request) {
    return static_cast<std::size_t>(LastLineEnd(request) + 4 - request.request_method);
}

}  // namespace Brenmoor::Platform::Web
