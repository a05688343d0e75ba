// The file and directory operations on a mounted volume, by descriptor and path.
//
// Descriptors index the volume's 256 descriptors, each naming one of its 256
// open-file entries. A directory search holds its directory's inode and the index
// of the next entry to look at. Every function runs under the volume's lock and
// throws VolumeError with the number the caller reports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ContainerFS/Volume.h"
#include "ContainerFS/trn.h"

namespace Brenmoor::ContainerFS {

int OpenDescriptor(Volume& v, std::u16string_view path, int flags, int mode);
void CloseDescriptor(Volume& v, int fd);
// Closes every descriptor (at unmount, so unlinked files are freed).
void CloseAllDescriptors(Volume& v);
int ReadDescriptor(Volume& v, int fd, void* buffer, unsigned int length);
int WriteDescriptor(Volume& v, int fd, const void* buffer, unsigned int length);
LONG SeekDescriptor(Volume& v, int fd, LONG offset, int origin);
LONG DescriptorLength(Volume& v, int fd);
void ChangeSize(Volume& v, int fd, LONG size);
void StatDescriptor(Volume& v, int fd, trn_stat* status);

void StatPath(Volume& v, std::u16string_view path, trn_stat* status);
void MakeDirectory(Volume& v, std::u16string_view path);
void RemoveDirectory(Volume& v, std::u16string_view path);
void RemoveFile(Volume& v, std::u16string_view path);
void RenamePath(Volume& v, std::u16string_view oldPath, std::u16string_view newPath);
void ChangeDirectory(Volume& v, std::u16string_view path);
// The current directory's path ("/a/b", "/" at the root) into `buffer`.
void CurrentDirectory(Volume& v, WCHAR* buffer, int size);
void CheckAccess(Volume& v, std::u16string_view path, int mode);
void ChangeMode(Volume& v, std::u16string_view path, int mode);

struct Search {
    InodeRef directory;
    std::uint32_t next = 0;
    std::u16string pattern;
};
// Starts a search and fills the first match (2 when none).
void StartSearch(Volume& v, std::u16string_view pattern, Search* search, trn_finddata* data);
// The next match (2 at the end).
void NextMatch(Volume& v, Search* search, trn_finddata* data);

}  // namespace Brenmoor::ContainerFS
