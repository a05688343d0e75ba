// Folders too wide to be handed over whole: to be served as an application's pages, or
// to be copied over, replaced or deleted by a synchronisation. Either would reach far
// more than the program's own files: every file the user can read, or the user's
// whole home.
//
// Refused, with the reason WideFolderProblem gives (empty when the folder may be used):
// - "is the root folder": "/";
// - "is the root of a drive": the drive root (Path.h), a drive's folder, and every
//   folder that holds the drive root;
// - "is the home folder or above it": the user's home folder and every folder above it;
// - "is a system folder": a folder directly under "/" (/etc, /usr, /var, /home, /tmp,
//   ...), directly under /usr, /var or /home (the system's programs and data, another
//   user's home), or anywhere inside /etc, /boot, /proc, /sys or /run (the system's
//   settings, kernel and running state, never a program's own files).
// The folder is judged as given and, when it exists, once more with its symbolic links
// and ".." components resolved, so a link to "/" is refused as "/" is.
//
// Thread-safe; reads the environment and the disk on every call.
#pragma once

#include <string>

#include "Platform/Base/Types.h"

namespace Brenmoor::Platform {

// The native folder `native` (a trailing '/' is ignored): the reason above, or empty.
PLATFORM_API std::string WideFolderProblem(const std::string& native);

// Whether the native folder `folder` is `path` or lies above it (both without a trailing
// '/'; "/" lies above every absolute path).
PLATFORM_API bool IsAtOrAbove(const std::string& folder, const std::string& path);

}  // namespace Brenmoor::Platform
