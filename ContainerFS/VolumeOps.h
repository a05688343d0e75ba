// Making, mounting and unmounting volumes, and the operations on a whole volume
// (password change, trimming, statistics, removing an embedded volume).
//
// MakeVolume, MountVolume, DestroyVolume and DropVolume answer an error number
// (0 for success); the others run under the volume's lock and throw VolumeError.
#pragma once

#include <memory>
#include <string>

#include "ContainerFS/Volume.h"
#include "ContainerFS/trn.h"

namespace Brenmoor::ContainerFS {

int MakeVolume(const std::u16string& path, const char16_t* password, int sectorCode,
               int clusterCode, int capacity, int maxFiles, int flags);
int MountVolume(const std::u16string& path, const char16_t* password, int offset, int flags,
                int cacheBuffers, std::shared_ptr<Volume>* volume);
// Writes what is dirty and closes the host file; 0, or 52 when something could
// not be written or closed. The volume is unmounted either way.
int UnmountVolume(Volume& v);
// Writes every dirty in-core inode and cached sector, then reopens the host file
// letting others read it. Throws 28 when a write failed, 52 when the host file
// could not be reopened.
void SyncVolume(Volume& v);
void ChangePassword(Volume& v, const char16_t* oldPassword, const char16_t* newPassword);
int DestroyVolume(const char16_t* path);
int DropVolume(const char16_t* path);
void TrimVolume(Volume& v);
// Throws 99 (after filling the rest) when the disk's free space cannot be read.
void VolumeStats(Volume& v, trn_fsdata* data);

}  // namespace Brenmoor::ContainerFS
