// Whether a request's head keeps to HTTP/1.1's message syntax (RFC 9112), judged from
// civetweb's parse of it before anything of the request is used.
//
// Where the syntax is broken, the server and whatever passed the request on can read two
// different requests: one reads a length where the other reads chunks, one drops a field
// line the other keeps, and the bytes one takes for a body the other runs as a request of
// its own. civetweb lets such heads through (a space before a field's colon is dropped,
// "+8" is read as 8, chunks win over a length, a folded line ends the fields and every line
// after it is ignored, a bare CR ends the request line), so the server judges each head
// itself and answers a broken one 400 with its connection closed.
//
// civetweb parses a head in place, in the buffer it read it into, and publishes names and
// values that point there: the request line's spaces, each line's CR and LF, a field's
// colon and the spaces before it become NULs, while the spaces after a colon stay, and so
// does whatever it did not parse. So what a client sent can be told from the bytes
// between the published texts, with two limits. A run of NULs no longer says what it
// held: a request line ended by a bare LF or CR and a space passes as one ended by CR LF,
// and so do a last field line and an empty line each ended by a bare LF when the bytes
// after them happen to read CR NUL; each is then read as what it looks like. And the
// bytes after the end of a head whose last line ends in a bare LF lie past the head,
// possibly past the buffer, so EndFault has a precondition of its own.
//
// Pure functions over civetweb's request; thread-safe for distinct requests.
#pragma once

#include <cstddef>

struct mg_request_info;

namespace Brenmoor::Platform::Web {

// What breaks the syntax in the head from the request line to the end of its last field
// line, or in the framing its fields give: whitespace between a field name and its colon,
// a line not ended by CR LF, a line led by whitespace after the request line, a
// Content-Length that is not digits alone or that differs from another, a
// Transfer-Encoding other than one "chunked", or one beside a Content-Length, or two Host
// fields. Nothing (nullptr) when nothing does; a head without field lines is left to
// EndFault.
const char* HeadFault(const mg_request_info& request);

// What breaks the syntax at the head's end: a folded line (one led by whitespace) after
// the last field line that civetweb read, or an end that is not an empty line ended by
// CR LF. Nothing when the head ends well.
// Requires: HeadFault(request) is nothing, and the three bytes after the last line of the
// head that civetweb published (the last field's value, or the request line's version)
// lie inside civetweb's buffer.
const char* EndFault(const mg_request_info& request);

// The bytes of a head that ended well from its method to its end (leading empty lines,
// which civetweb skips, not counted).
// Requires: EndFault(request) is nothing.
std::size_t HeadLength(const mg_request_info& request);

}  // namespace Brenmoor::Platform::Web
