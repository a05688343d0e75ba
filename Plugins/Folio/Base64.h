// Base64: the encoding of file contents in the file table's "Data" column.
//
// The standard alphabet (A-Z, a-z, 0-9, '+', '/') with '=' padding, no line breaks.
// Decoding is lenient in one way only: a '=' ends the current group of four early and
// decoding goes on after it, so "QQ==QQ==" gives two bytes. Every character outside
// the alphabet and '=' makes the whole text invalid, the codes 128 to 255 included
// (text mangled by a code-page conversion is refused rather than read as other bytes).
//
// Sizes are 64-bit throughout. Plain functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Base/Types.h"

namespace Brenmoor::Folio {

// The number of characters that encoding `count` bytes gives (a multiple of 4).
std::uint64_t Base64EncodedLength(std::uint64_t count);

// Writes the base64 text of `count` bytes into `out`, which must have room for
// Base64EncodedLength(count) characters (no terminator is written). One pass, no
// allocation: callers size the text exactly and encode into it.
void Base64Encode(const BYTE* bytes, std::size_t count, WCHAR* out);

// Decodes `length` characters of `text` into `out`, which must have room for `length`
// bytes (never fewer: a text of single-character groups cut by '=' comes close).
// Returns the bytes written, 0 for a null or empty text, or -1 when the text holds a
// character outside the alphabet.
std::int64_t Base64Decode(const WCHAR* text, std::size_t length, BYTE* out);

}  // namespace Brenmoor::Folio
