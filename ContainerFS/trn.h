// TRNW32: container volumes, a small Unix-style file system inside one host file.
//
// The public interface of the library: plain functions named trn_*, in a wide (W,
// UTF-16) and a narrow (A) form wherever they take text. A narrow host-file path is
// read in the ANSI code page (Windows-1252); every other narrow string (names
// inside the volume, passwords) maps each byte to the UTF-16 unit of the same value
// and back, so a name written through an A form reads back byte for byte.
//
// Results: 0, a count or a handle for success and -1 for failure, the reason kept
// in the volume's error code (trn_geterrno). trn_mkfs*, trn_mount*, trn_destroy*,
// trn_drop* answer 0 or the error number itself; trn_mount2* answers the volume
// handle or the error number (every error number is below 100, every handle above).
//
// Handles: volume, file and search handles are owned by the library and given back
// to trn_umount, trn_close and trn_findclose. A handle that was given back (or
// never given out) is refused with -1, never dereferenced; a file or search handle
// dies with its volume.
//
// Crash safety: with write-through (mount flags 0) every change reaches the host file
// before its call returns, in an order such that a writer killed at any point
// leaves every file it had closed whole and at worst leaks space; a rename within
// one directory is a single sector write. Delayed write may lose what changed since
// the last sync but never leaves a cluster in two files. A writable mount checks
// the volume first: it repairs leaks and allocation left by a crash (each repair
// logged as a warning) and refuses, with 22 and the damage logged, a volume it
// cannot mend (a cluster in two files, numbers outside their area), which can
// still be mounted read-only. A read-only mount checks and changes nothing.
//
// Thread-safety: any thread may call any function. Each volume has its own lock
// (re-entrant, waited for at most 60 s: error 58), so the calls on one volume run
// one at a time; its current directory and error code are shared by all threads.
#pragma once

#include <cstdint>

#include "Platform/Base/Types.h"

#define TRN_API extern "C" __attribute__((visibility("default")))

typedef std::intptr_t trn_volume;  // mounted volume; 0 = none
typedef std::intptr_t trn_handle;  // open file; -1 = failure
typedef std::intptr_t trn_search;  // directory search; -1 = failure

// Status of a file or directory (trn_statW, trn_fstat). Times are seconds since
// 1970-01-01 UTC.
struct trn_stat {
    std::uint32_t dev;       // always 1
    std::uint32_t ino;       // inode number
    std::uint32_t mode;      // mode in the low 16 bits, link count in the high 16
    std::uint32_t uid;       // owner id in the low 16 bits, group id in the high 16
    std::uint32_t reserved;  // 0
    std::uint32_t size;
    std::uint32_t atime;
    std::uint32_t mtime;
    std::uint32_t ctime;
};

// One entry of a directory search, wide form. attrib is the entry's mode (0x4000
// directory, 0x8000 file, low nine bits the permissions); time_create is the
// inode's change time.
struct trn_finddata {
    std::uint32_t attrib;
    std::uint32_t time_create;
    std::uint32_t time_access;
    std::uint32_t time_write;
    std::uint32_t size;
    WCHAR name[260];
};

// The same in the narrow form: the name byte by byte (unit value = byte value).
struct trn_finddataA {
    std::uint32_t attrib;
    std::uint32_t time_create;
    std::uint32_t time_access;
    std::uint32_t time_write;
    std::uint32_t size;
    char name[520];
};

// Volume statistics (trn_fsstats).
struct trn_fsdata {
    std::uint32_t sector_size;
    std::uint16_t sectors_per_cluster;
    std::uint16_t inode_bitmap_sectors;
    std::uint16_t cluster_bitmap_sectors;
    std::uint32_t first_data_cluster;
    std::uint32_t inode_count;
    std::uint32_t free_inodes;
    std::uint32_t cluster_count;
    std::uint32_t free_clusters;
    std::uint32_t free_bytes;
    std::uint32_t max_file_size;
};

// Flags of trn_mkfs*.
#define TRN_MKFS_ENCIPHER 0x1
#define TRN_MKFS_PASSWORD 0x2
#define TRN_MKFS_EMBED 0x4
// Flags of trn_mount*.
#define TRN_MOUNT_DELAYED_WRITE 0x1
#define TRN_MOUNT_READONLY 0x10
#define TRN_MOUNT_IN_MEMORY 0x100
// Flags of trn_open*.
#define TRN_O_RDONLY 0x0
#define TRN_O_WRONLY 0x1
#define TRN_O_RDWR 0x2
#define TRN_O_CREAT 0x40
#define TRN_O_EXCL 0x80
#define TRN_O_TRUNC 0x200
#define TRN_O_APPEND 0x400

// ---- Volumes ---------------------------------------------------------------------

TRN_API int trn_mkfsW(LPCWSTR path, LPCWSTR password, int sectorCode, int clusterCode,
                      int capacity, int maxFiles, int flags);
TRN_API int trn_mkfsA(LPCSTR path, LPCSTR password, int sectorCode, int clusterCode,
                      int capacity, int maxFiles, int flags);
TRN_API int trn_mountW(LPCWSTR path, LPCWSTR password, int offset, int flags, int cacheBuffers,
                       trn_volume* volume);
TRN_API int trn_mountA(LPCSTR path, LPCSTR password, int offset, int flags, int cacheBuffers,
                       trn_volume* volume);
TRN_API trn_volume trn_mount2W(LPCWSTR path, LPCWSTR password, int offset, int flags,
                               int cacheBuffers);
TRN_API trn_volume trn_mount2A(LPCSTR path, LPCSTR password, int offset, int flags,
                               int cacheBuffers);
TRN_API int trn_umount(trn_volume volume);
TRN_API int trn_sync(trn_volume volume);
TRN_API int trn_chgpwdW(trn_volume volume, LPCWSTR oldPassword, LPCWSTR newPassword);
TRN_API int trn_chgpwdA(trn_volume volume, LPCSTR oldPassword, LPCSTR newPassword);
TRN_API int trn_destroyW(LPCWSTR path);
TRN_API int trn_destroyA(LPCSTR path);
TRN_API int trn_dropW(LPCWSTR path);
TRN_API int trn_dropA(LPCSTR path);
TRN_API int trn_trim(trn_volume volume);
TRN_API int trn_fsstats(trn_volume volume, trn_fsdata* data);
TRN_API int trn_geterrno(trn_volume volume);

// ---- Files -----------------------------------------------------------------------

TRN_API trn_handle trn_openW(trn_volume volume, LPCWSTR path, int flags, int mode);
TRN_API trn_handle trn_openA(trn_volume volume, LPCSTR path, int flags, int mode);
TRN_API trn_handle trn_creatW(trn_volume volume, LPCWSTR path, int mode);
TRN_API trn_handle trn_creatA(trn_volume volume, LPCSTR path, int mode);
// Lengths above 0x7FFFFFFF are refused (22): the count must fit the result.
TRN_API int trn_read(trn_handle file, void* buffer, unsigned int length);
TRN_API int trn_write(trn_handle file, const void* buffer, unsigned int length);
// origin 0 start, 1 current, 2 end; positions above 0x7FFFFFFF are refused (22).
TRN_API LONG trn_lseek(trn_handle file, LONG offset, int origin);
TRN_API LONG trn_tell(trn_handle file);
TRN_API LONG trn_filelength(trn_handle file);
TRN_API int trn_chsize(trn_handle file, LONG size);
TRN_API int trn_close(trn_handle file);
TRN_API int trn_fstat(trn_handle file, trn_stat* status);

// ---- Names -----------------------------------------------------------------------

TRN_API int trn_statW(trn_volume volume, LPCWSTR path, trn_stat* status);
TRN_API int trn_statA(trn_volume volume, LPCSTR path, trn_stat* status);
TRN_API int trn_mkdirW(trn_volume volume, LPCWSTR path);
TRN_API int trn_mkdirA(trn_volume volume, LPCSTR path);
TRN_API int trn_rmdirW(trn_volume volume, LPCWSTR path);
TRN_API int trn_rmdirA(trn_volume volume, LPCSTR path);
TRN_API int trn_removeW(trn_volume volume, LPCWSTR path);
TRN_API int trn_removeA(trn_volume volume, LPCSTR path);
TRN_API int trn_renameW(trn_volume volume, LPCWSTR oldPath, LPCWSTR newPath);
TRN_API int trn_renameA(trn_volume volume, LPCSTR oldPath, LPCSTR newPath);
TRN_API int trn_chdirW(trn_volume volume, LPCWSTR path);
TRN_API int trn_chdirA(trn_volume volume, LPCSTR path);
TRN_API LPWSTR trn_getcwdW(trn_volume volume, LPWSTR buffer, int size);
TRN_API LPSTR trn_getcwdA(trn_volume volume, LPSTR buffer, int size);
TRN_API int trn_accessW(trn_volume volume, LPCWSTR path, int mode);
TRN_API int trn_accessA(trn_volume volume, LPCSTR path, int mode);
TRN_API int trn_chmodW(trn_volume volume, LPCWSTR path, int mode);
TRN_API int trn_chmodA(trn_volume volume, LPCSTR path, int mode);

// ---- Directory searches ----------------------------------------------------------
// The pattern is a directory path, '/' or '\', and a name pattern with '*' and '?'
// (ASCII letters compared without case); "*.*" takes every entry, "." and ".."
// included. A pattern with an extension ("*.txt") takes only names that end there.

TRN_API trn_search trn_findfirstW(trn_volume volume, LPCWSTR pattern, trn_finddata* data);
TRN_API trn_search trn_findfirstA(trn_volume volume, LPCSTR pattern, trn_finddataA* data);
TRN_API int trn_findnextW(trn_search search, trn_finddata* data);
TRN_API int trn_findnextA(trn_search search, trn_finddataA* data);
TRN_API int trn_findclose(trn_search search);
