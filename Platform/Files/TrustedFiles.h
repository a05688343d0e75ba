// Places judged by the gate (FileGate.h) beyond one open: a library or a program checked
// before it is loaded or started by its path; and an application's place held open, so
// that a folder above it renamed later changes nothing of what is read there.
//
// Thread-safe.
#pragma once

#include <string>

#include "Platform/Base/Types.h"
#include "Platform/Files/FileGate.h"
#include "Platform/Files/FileSystem.h"

namespace Brenmoor::Platform {

// A program about to be started or a library about to be loaded: `path` opened through
// the gate (links and ".." followed, each judged) and its resolved path put in *real,
// which must be a plain file. ERROR_SUCCESS; a missing or unreadable file gives its
// error with *refusal empty; one the gate refuses ERROR_ACCESS_DENIED with *refusal
// naming the file or folder and why. Nobody but this user and root can change what
// *real names afterwards.
PLATFORM_API DWORD ResolveTrustedFile(const std::string& path, std::string* real,
                                      std::string* refusal);

// An application's place (a folder, or a file such as a compound file or a volume),
// checked once and then reached only through the folder that holds it, held open: the
// place was found through trusted folders, and renaming or replacing a folder above it
// later changes nothing of what is read there. The place itself is not judged here (it
// may change, as a synchronisation swaps it whole, or not exist yet): what is read there
// is judged as it is read (GateWay::within). Moves, never copies; the folder is closed
// when the object goes.
class PLATFORM_API TrustedLocation {
public:
    TrustedLocation() = default;
    ~TrustedLocation();
    TrustedLocation(TrustedLocation&& other) noexcept;
    TrustedLocation& operator=(TrustedLocation&& other) noexcept;

    // Passes the gate with the native path `path` (links and ".." followed; a missing
    // last name is kept as written) and holds the folder that holds it, judged again as
    // it is opened. ERROR_SUCCESS; a folder above that is missing or cannot be opened
    // gives its error with *refusal empty; one the gate refuses ERROR_ACCESS_DENIED with
    // *refusal naming it and why.
    DWORD Open(const std::string& path, std::string* refusal);
    // The place as reached through the held folder ("/proc/self/fd/<n>/<name>"): the path
    // every later use takes. Empty until Open succeeds.
    const std::string& Path() const { return path_; }

private:
    int folder_ = -1;
    std::string path_;
};

}  // namespace Brenmoor::Platform
