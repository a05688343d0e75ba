// The component's own error numbers. Errors travel as the runtime's error object
// (Platform/Basic/Error.h) and reach the caller with number, source and description
// unchanged.
#pragma once

#include "Platform/Basic/Error.h"

namespace Brenmoor::FileRegManager {

using Platform::Basic::Error;

inline constexpr LONG kStackOverflow = Platform::Basic::ObjectError(101);
inline constexpr LONG kStackUnderflow = Platform::Basic::ObjectError(102);
inline constexpr LONG kSyncFileError = Platform::Basic::ObjectError(1052);
// A registry write that did not happen (ClsRegHandler's Write members).
inline constexpr LONG kRegistryWriteError = Platform::Basic::ObjectError(1053);

}  // namespace Brenmoor::FileRegManager
