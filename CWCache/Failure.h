// How the table engine raises its errors.
//
// Every failure that the engine throws is an XError of the core library with
// error number 0, a message and the source position. ThrowError is the one
// place that builds it, so the engine's code stays independent of the
// exception class's constructor forms. Thread-safe.
#pragma once

namespace Brenmoor::CWCache {

// Throws an XError with number 0, `message` (narrow text) and the position.
[[noreturn]] void ThrowError(const char* message, const char* file, int line);
}  // namespace Brenmoor::CWCache

#define CWC_THROW(message) ::Brenmoor::CWCache::ThrowError((message), __FILE__, __LINE__)
