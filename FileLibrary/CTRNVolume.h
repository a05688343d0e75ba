// CTRNVolume: a mounted container volume (through TRNW32's narrow interface).
//
// Constructing it mounts the container; the destructor unmounts it. The path is the
// container file's system path in the ANSI code page. Not copyable; its handle may be
// used on any thread (the library serialises calls on one volume itself).
#pragma once

#include <string>

#include "ContainerFS/trn.h"

namespace Brenmoor::FileLibrary {

class CTRNVolume {
public:
    CTRNVolume(const char* path, const char* password, int offset, int flags, int cacheBuffers);
    ~CTRNVolume();
    CTRNVolume(const CTRNVolume&) = delete;
    CTRNVolume& operator=(const CTRNVolume&) = delete;

    // Unmounts when mounted and mounts again; the library's result (0 = success).
    int Mount(const char* password, int offset, int flags, int cacheBuffers);
    void Unmount();
    // Forgets the handle without unmounting.
    void Reset() { handle_ = 0; }

    trn_volume Handle() const { return handle_; }
    bool IsMounted() const { return mounted_; }
    const std::string& Path() const { return path_; }

private:
    trn_volume handle_ = 0;
    std::string path_;
    bool mounted_ = false;
};

}  // namespace Brenmoor::FileLibrary
