// The folder for this user's runtime files: named kernel objects, lock files, the
// window and server sockets.
//
// It is $XDG_RUNTIME_DIR/brenmoor, or /tmp/brenmoor-<uid> when that variable is unset
// or empty. Everything in it trusts that no other user can create, replace or remove
// a name there, so it must be a real folder (not a symbolic link) owned by this user
// that only this user may enter; it is created so (0700). Anything else, say a folder
// another user made first under the shared /tmp name, is refused and never used.
//
// Thread-safe; reads the environment on every call (tests change it).
#pragma once

#include <string>

#include "Platform/Base/Types.h"

namespace Brenmoor::Platform {

// The folder's path, computed only: nothing is created or checked.
PLATFORM_API std::string RuntimeFolderName();

// The folder's path, created when missing and checked as above. Throws
// std::runtime_error, with a text that names the folder, what is wrong with it and
// the way out, when it cannot be created or is not a private folder of this user.
PLATFORM_API std::string RuntimeFolder();

}  // namespace Brenmoor::Platform
