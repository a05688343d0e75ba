/*
 * Widens the message first, since XError takes wide text, then throws it with the caller's file
 * and line.
 */
#include "CWCache/Failure.h"

#include <string>

#include "CWCache/CodePage.h"
#include "Plinth/XError.h"

namespace Brenmoor::CWCache {

void ThrowError(const char* message, const char* file, int line) {
    const std::u16string wide = ToWide(message);
    throw Brenmoor::CoreLibrary::XError(0, wide.c_str(), file, line);
}

}  // namespace Brenmoor::CWCache
