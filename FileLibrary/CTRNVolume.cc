/*
 * Mounts a container through trn_mountA and unmounts it through trn_umount, leaving the handle at
 * 0 after a failed mount or an unmount.
 */
#include "FileLibrary/CTRNVolume.h"

namespace Brenmoor::FileLibrary {

CTRNVolume::CTRNVolume(const char* path, const char* password, int offset, int flags,
                       int cacheBuffers)
    : path_(path != nullptr ? path : "") {
    mounted_ = trn_mountA(path_.c_str(), password, offset, flags, cacheBuffers, &handle_) == 0;
    if (!mounted_) handle_ = 0;
}

CTRNVolume::~CTRNVolume() { Unmount(); }

int CTRNVolume::Mount(const char* password, int offset, int flags, int cacheBuffers) {
    // The old mount goes first, so after a failure nothing is mounted, not even the earlier one.
    Unmount();
    const int result = trn_mountA(path_.c_str(), password, offset, flags, cacheBuffers, &handle_);
    mounted_ = result == 0;
    if (!mounted_) handle_ = 0;
    return result;
}

void CTRNVolume::Unmount() {
    if (mounted_) trn_umount(handle_);
    handle_ = 0;
    mounted_ = false;
}

}  // namespace Brenmoor::FileLibrary
