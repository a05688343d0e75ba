/*
 * Builds a volume as an in-memory image and writes it to a host file, opens such a file as a
 * mounted Volume, and changes, trims, measures or closes what is mounted. Making checks the
 * arguments, derives geometry and superblock into a NewVolume, then grows the host and writes the
 * image. Mounting runs in a fixed order, since each step rests on earlier ones: base offset,
 * sector size, superblock and geometry, password and keystream, cache, root inode, repair. An
 * embedded volume sits behind a marker block, which fixes its base and is also where removal cuts
 * the host file.
 */
#include "ContainerFS/VolumeOps.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "ContainerFS/Directory.h"
#include "ContainerFS/Secrets.h"
#include "ContainerFS/VolumeRepair.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::ContainerFS {

namespace {

std::u16string Terminated(const char16_t* text) {
    return text == nullptr ? std::u16string() : std::u16string(text);
}

// Rounds a sector count down to a power of two and holds it between 0x20000 and 0x2000000: 300000
// becomes 262144, while 100000 becomes 65536 and is raised to 131072. Zero and negative values end
// at the upper limit.
std::uint32_t RoundCapacity(int capacity) {
    const auto c = static_cast<std::uint32_t>(capacity);
    const std::uint32_t p = c == 0 ? 0x80000000u : std::bit_floor(c);
    return std::clamp<std::uint32_t>(p, 0x20000u, 0x2000000u);
}

// The lowest set bit among 4 to 11 decides, as the loop returns at the first: flags 0x60 have bits
// 5 and 6 set and give 2. Without such a bit the step is 4.
std::uint16_t GrowthStep(int flags) {
    for (int bit = 4; bit <= 11; ++bit) {
        if (flags & (1 << bit)) return std::uint16_t(1u << (bit - 4));
    }
    return 4;
}

bool ContainsTrn(const std::u16string& path) {
    return Platform::ToLowerAscii(path).find(u".trn") != std::u16string::npos;
}

// Carries PrepareVolume's results to BuildImage. The data key is kept in clear because the image
// is enciphered with it, while sb holds the masked form; it is empty on a volume without
// encipherment.
struct NewVolume {
    Geometry geo;
    Superblock sb;
    std::u16string dataKey;
};

// The bytes of sectors 0 to the end of the root directory's cluster.
std::vector<std::uint8_t> BuildImage(const NewVolume& nv, std::uint32_t now) {
    const Geometry& g = nv.geo;
    const ByteOrder order(false);
    const std::uint32_t S = g.sectorSize;
    // One cluster more than the system area, for the root directory. LoadSuperblock accepts no
    // host shorter than this.
    std::vector<std::uint8_t> image((std::uint64_t(g.firstDataCluster) + 1) * g.ClusterBytes(), 0);
    FillSignatureSector(image.data(), S, order);
    nv.sb.Encode(image.data() + S, order);
    order.Put16(image.data() + std::size_t(g.InodeBitmapStart()) * S, 0x0003);    // bit 0, root
    order.Put16(image.data() + std::size_t(g.ClusterBitmapStart()) * S, 0x0003);  // bit 0, root's cluster
    Inode root;
    root.mode = kModeDirectory | 0x1FF;
    root.links = 3;
    root.size = 2 * kEntrySize;
    root.mtime = now;
    root.direct[0] = g.firstDataCluster;
    root.Encode(image.data() + std::size_t(g.InodeSector(kRootInode)) * S + g.InodeOffset(kRootInode),
                order);
    std::uint8_t* dir = image.data() + g.FirstDataSector() * S;
    for (int i = 0; i < 2; ++i) {
        DirEntry e;
        e.inode = kRootInode;
        e.name[0] = u'.';
        if (i == 1) e.name[1] = u'.';
        e.Encode(dir + i * kEntrySize, order);
    }
    // Here just the root directory's cluster is enciphered; superblock, bitmaps and inode table
    // stay in clear. The keystream starts afresh in each sector, so a sector can be deciphered
    // without its neighbours.
    if (!nv.dataKey.empty()) {
        const std::vector<std::uint8_t> stream = BuildKeystream(nv.dataKey, S);
        for (std::uint32_t k = 0; k < g.SectorsPerCluster(); ++k) {
            ApplyKeystream(dir + std::size_t(k) * S, stream, S);
        }
    }
    return image;
}

// PrepareVolume relies on these ranges: the codes become shift counts there, and 65533 files plus
// the two inodes it adds give 65535, the largest 16-bit number. A null password counts as length
// zero, so it fails when kFlagPassword is set.
int CheckMakeArguments(const char16_t* path, const char16_t* password, int sectorCode,
                       int clusterCode, int maxFiles, int flags) {
    if (path == nullptr || sectorCode < 1 || sectorCode > 8 || clusterCode < 1 || clusterCode > 5 ||
        maxFiles < 1 || maxFiles > 65533) {
        return kInvalid;
    }
    if (flags & kFlagPassword) {
        const std::size_t length = password == nullptr ? 0 : Platform::WideLength(password);
        if (length < 6 || length > kMaxSecretLength) return kInvalid;
    }
    return 0;
}

int PrepareVolume(const char16_t* password, int sectorCode, int clusterCode, int capacity,
                  int maxFiles, int flags, NewVolume* nv) {
    // Codes 1 and 2 both give 256 bytes, since the plain shift would give 128 for code 1; code 3
    // gives 512 and code 8 gives 16384.
    const std::uint32_t S = sectorCode == 1 ? 256 : 128u << (sectorCode - 1);
    const std::uint32_t shift = std::uint32_t(clusterCode - 1);
    const std::uint32_t spc = 1u << shift;
    const std::uint32_t sectors = RoundCapacity(capacity);
    // The two extra inodes are number 0 and the root, whose bits BuildImage marks used. If bitmaps
    // and inode table then fill the whole capacity, no cluster is left for the root directory and
    // the volume is refused.
    nv->geo = Geometry::Compute(S, shift, std::uint32_t(maxFiles) + 2, (sectors + spc - 1) / spc);
    if (nv->geo.firstDataCluster >= nv->geo.clusterCount) return kCapacityExceeded;
    Superblock& sb = nv->sb;
    sb.inodeCount = nv->geo.inodeCount;
    sb.clusterCount = nv->geo.clusterCount;
    sb.inodeBitmapSectors = std::uint16_t(nv->geo.inodeBitmapSectors);
    sb.clusterBitmapSectors = std::uint16_t(nv->geo.clusterBitmapSectors);
    sb.firstDataCluster = nv->geo.firstDataCluster;
    sb.clusterShift = shift;
    sb.maxFileSize = nv->geo.maxFileSize;
    sb.flags = std::uint16_t(flags & 7);
    sb.growthStep = GrowthStep(flags);
    const MaskTable table = LoadMaskTable();
    if (flags & kFlagPassword) {
        const std::u16string clear = Terminated(password);
        sb.password = MaskSecret(clear, table);
        sb.passwordLength = std::uint8_t(clear.size());
    }
    if (flags & kFlagEnciphered) {
        if (!DrawDataKey(&nv->dataKey)) return kNoMemory;
        sb.dataKey = MaskSecret(nv->dataKey, table);
        sb.keyLength = std::uint8_t(nv->dataKey.size());
    }
    return 0;
}

// Appends the padding and the marker block to an embedding host; the volume's base.
bool AppendMarker(HostFile& host, std::uint64_t originalLength, std::uint64_t* base) {
    // Rounds up to a marker block boundary, because FindMarker and DropVolume look for the marker
    // only at such boundaries; a length already on one gets no padding.
    const std::uint64_t padded = (originalLength + kMarkerBlockSize - 1) / kMarkerBlockSize * kMarkerBlockSize;
    std::vector<std::uint8_t> tail(padded - originalLength + kMarkerBlockSize, 0);
    FillMarkerBlock(tail.data() + (padded - originalLength));
    if (host.WriteRaw(originalLength, tail.data(), tail.size()) != ERROR_SUCCESS) return false;
    *base = padded + kMarkerBlockSize;
    return true;
}

// Asks for room for `step` clusters behind the inode table and halves the number after each
// failure: a step of 4 tries 4, 2 and 1. No request drops below `needed`, so success means the
// image fits.
bool GrowNewVolume(HostFile& host, const Geometry& g, std::uint16_t step) {
    const std::uint64_t tableEnd =
        (std::uint64_t(g.InodeTableStart()) + g.inodeTableSectors) * g.sectorSize;
    const std::uint64_t needed = (std::uint64_t(g.firstDataCluster) + 1) * g.ClusterBytes();
    for (std::uint32_t l = step;; l /= 2) {
        if (host.Grow(std::max(needed, tableEnd + l * g.ClusterBytes())) == ERROR_SUCCESS) return true;
        if (l <= 1) return false;
    }
}

}  // namespace

int MakeVolume(const std::u16string& path, const char16_t* password, int sectorCode,
               int clusterCode, int capacity, int maxFiles, int flags) {
    if (int error = CheckMakeArguments(path.empty() ? nullptr : path.c_str(), password, sectorCode,
                                       clusterCode, maxFiles, flags)) {
        return error;
    }
    NewVolume nv;
    if (int error = PrepareVolume(password, sectorCode, clusterCode, capacity, maxFiles, flags, &nv)) {
        return error;
    }
    const bool embed = (flags & kFlagEmbedded) != 0;
    if (embed && ContainsTrn(path)) return kCannotCreate;
    HostFile host;
    if (host.Open(path, embed ? HostFile::Access::ReadWrite : HostFile::Access::Create) !=
        ERROR_SUCCESS) {
        return kCannotCreate;
    }
    std::uint64_t originalLength = 0;
    std::uint64_t base = 0;
    if (embed && (host.RawLength(&originalLength) != ERROR_SUCCESS ||
                  !AppendMarker(host, originalLength, &base))) {
        host.SetRawLength(originalLength);
        return kIoError;
    }
    // Raw calls count from the start of the host file, WriteAt and ReadAt from this base, so it
    // must be set before the image is written.
    host.SetBase(base);
    const std::vector<std::uint8_t> image = BuildImage(nv, UnixNow());
    std::size_t done = 0;
    if (!GrowNewVolume(host, nv.geo, nv.sb.growthStep) ||
        host.WriteAt(0, image.data(), image.size(), &done) != ERROR_SUCCESS) {
        // Never leave half a volume at the end of someone else's file.
        if (embed) host.SetRawLength(originalLength);
        return kIoError;
    }
    host.Sync();
    host.Close();
    return 0;
}

namespace {

// The base offset of an embedded volume: the byte after the first whole marker
// block found in the host's leading 4096-byte chunks.
bool FindMarker(HostFile& host, std::uint64_t* base) {
    std::vector<std::uint8_t> chunk(4096);
    for (std::uint64_t offset = 0;; offset += chunk.size()) {
        std::size_t done = 0;
        if (host.ReadRaw(offset, chunk.data(), chunk.size(), &done) != ERROR_SUCCESS ||
            done != chunk.size()) {
            return false;
        }
        for (std::size_t b = 0; b < chunk.size(); b += kMarkerBlockSize) {
            if (IsMarkerBlock(chunk.data() + b)) {
                *base = offset + b + kMarkerBlockSize;
                return true;
            }
        }
    }
}

// The sector size: the first S whose sector 1 holds the magic in either order.
std::uint32_t ProbeSectorSize(HostFile& host) {
    // Sector 1 starts at byte S from the base, so each size is tested at its own offset: 512 reads
    // bytes 512 to 1023. The smallest match wins, and a failed read just moves on to the next
    // size.
    std::vector<std::uint8_t> sector(16384);
    for (std::uint32_t S = 128; S <= 16384; S *= 2) {
        std::size_t done = 0;
        if (host.ReadAt(S, sector.data(), S, &done) != ERROR_SUCCESS || done != S) continue;
        ByteOrder order;
        if (Superblock::DetectOrder(sector.data(), &order)) return S;
    }
    return 0;
}

int LoadSuperblock(Volume& v, std::uint32_t S) {
    const std::uint32_t size = std::max(S, kSuperblockBytes);
    std::vector<std::uint8_t> sector(size);
    std::size_t done = 0;
    if (v.host.ReadAt(S, sector.data(), size, &done) != ERROR_SUCCESS || done != size)
        return kCannotOpen;
    // The result needs no test, as ProbeSectorSize has already found the magic at this offset.
    Superblock::DetectOrder(sector.data(), &v.order);
    v.sb = Superblock::Decode(sector.data(), v.order);
    // A superblock whose counts disagree would steer reads and writes into the
    // wrong sectors: refuse it before anything is read through it.
    if (!v.sb.Consistent(S)) return kInvalid;
    v.geo = v.sb.MakeGeometry(S);
    // The host must reach the end of the root directory's cluster. It may well be shorter than
    // clusterCount implies, because GrowNewVolume allots just the first few clusters.
    std::uint64_t length = 0;
    if (v.host.Length(&length) != ERROR_SUCCESS ||
        length < (std::uint64_t(v.geo.firstDataCluster) + 1) * v.geo.ClusterBytes()) {
        return kInvalid;
    }
    v.SetHostLength(length);
    return 0;
}

// The password is compared in full and with case, but only on a volume with kFlagPassword;
// otherwise the argument is ignored. A wrong one returns before the keystream is installed.
int CheckSecrets(Volume& v, const char16_t* password) {
    const MaskTable table = LoadMaskTable();
    if (v.sb.flags & kFlagPassword) {
        const std::u16string stored = UnmaskSecret(v.sb.password, table);
        if (password == nullptr || stored != password) return kWrongPassword;
    }
    if (v.sb.flags & kFlagEnciphered) v.InstallKeystream(UnmaskSecret(v.sb.dataKey, table));
    return 0;
}

int OpenVolume(Volume& v, int offset, int flags, int cacheBuffers, const char16_t* password) {
    const HostFile::Access access =
        (flags & TRN_MOUNT_READONLY) ? HostFile::Access::ReadShared : HostFile::Access::ReadWrite;
    if (v.host.Open(v.hostPath, access) != ERROR_SUCCESS) return kCannotOpen;
    std::uint64_t base = std::uint64_t(offset);
    // A negative offset asks for a search for the marker; zero or more is the base itself.
    if (offset < 0 && !FindMarker(v.host, &base)) return kCannotOpen;
    v.host.SetBase(base);
    const std::uint32_t S = ProbeSectorSize(v.host);
    if (S == 0) return kNoSuperblock;
    if ((flags & TRN_MOUNT_IN_MEMORY) && !v.host.LoadImage()) return kCannotLoad;
    v.readOnly = (flags & TRN_MOUNT_READONLY) != 0;
    // Volumes are made with 256-byte sectors and up. On smaller ones the superblock
    // runs into the inode bitmap's first sector, so any write would damage one with
    // the other: such a volume is only read.
    if (!v.readOnly && S < kSuperblockBytes) return kInvalid;
    if (int error = LoadSuperblock(v, S)) return error;
    if (int error = CheckSecrets(v, password)) return error;
    v.cache = std::make_unique<SectorCache>(&v, S, std::max(cacheBuffers, 32), (flags & 3) == 0,
                                            !v.readOnly);
    v.descriptors.fill(-1);
    InodeRef root = v.Get(kRootInode);
    if (!root->d.IsDirectory()) return kInvalid;
    // Detach takes the reference out of its guard, so the root stays held after this function
    // returns. The current directory takes a hold of its own on the same inode.
    v.root = root.Detach();
    v.cwd = v.Hold(v.root).Detach();
    return v.readOnly ? 0 : RepairVolume(v);
}

}  // namespace

// The caller's pointer is set only on success. Exceptions from the steps below become error
// numbers here, and kNoSpace is reported as kCannotOpen.
int MountVolume(const std::u16string& path, const char16_t* password, int offset, int flags,
                int cacheBuffers, std::shared_ptr<Volume>* volume) {
    if (path.empty() || volume == nullptr) return kInvalid;
    if ((flags & 3) == 3) return kInvalid;
    std::shared_ptr<Volume> v;
    try {
        v = std::make_shared<Volume>();
        v->hostPath = path;
        const int error = OpenVolume(*v, offset, flags, cacheBuffers, password);
        if (error != 0) {
            v->host.Close();
            return error;
        }
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    } catch (const VolumeError& e) {
        return e.code == kNoSpace ? kCannotOpen : e.code;
    }
    v->mounted = true;
    *volume = std::move(v);
    return 0;
}

namespace {

// Writes every held inode that changed, then every dirty sector; false when
// something could not be written.
bool WriteBack(Volume& v) {
    bool ok = true;
    // Inodes go first because writing them changes cached sectors, which the flush then carries to
    // the host. A failure is remembered and the loop goes on, so one bad inode does not hold back
    // the others.
    for (CoreInode& inode : v.inodes) {
        if (inode.refs == 0) continue;
        try {
            if (inode.dirty || inode.stampAccess || inode.stampChange || inode.stampModify) {
                v.WriteInode(&inode);
            }
        } catch (const VolumeError&) {
            ok = false;
        }
    }
    if (!v.cache->Flush()) ok = false;
    // Also picks up an error left by an earlier write; clearing it keeps one failure from being
    // reported again by the next sync.
    if (v.cache->ioStatus != SectorCache::kOk) ok = false;
    v.cache->ioStatus = SectorCache::kOk;
    if (v.host.Sync() != ERROR_SUCCESS) ok = false;
    return ok;
}

}  // namespace

void SyncVolume(Volume& v) {
    if (v.readOnly) return;
    if (!WriteBack(v)) Fail(kNoSpace);
    if (v.host.inMemory()) return;
    if (v.host.Reopen(HostFile::Access::ReadWriteShareRead) != ERROR_SUCCESS) Fail(kCannotClose);
}

int UnmountVolume(Volume& v) {
    // The close is attempted even after a failed write-back, so that failure does not leave the
    // host file open.
    bool ok = v.readOnly || WriteBack(v);
    if (!v.host.Close()) ok = false;
    v.mounted = false;
    return ok ? 0 : kCannotClose;
}

void ChangePassword(Volume& v, const char16_t* oldPassword, const char16_t* newPassword) {
    if (v.readOnly) Fail(kAccessDenied);
    if (oldPassword == nullptr || newPassword == nullptr ||
        Platform::WideLength(newPassword) > kMaxSecretLength) {
        Fail(kInvalid);
    }
    const MaskTable table = LoadMaskTable();
    if ((v.sb.flags & kFlagPassword) && UnmaskSecret(v.sb.password, table) != oldPassword) {
        Fail(kWrongPassword);
    }
    // The sector is fetched before v.sb changes, so a throw here leaves the old password in
    // memory.
    SectorRef s = v.Sector(1, SectorCache::Mode::Read, SectorCache::kSuperblock);
    v.sb.password = MaskSecret(newPassword, table);
    v.sb.passwordLength = std::uint8_t(Platform::WideLength(newPassword));
    v.sb.Encode(s.data(), v.order);
    s.MarkDirty();
    s.Release();
    v.CheckIo();
}

// Deletes the whole host file, so an embedded volume takes the surrounding content with it;
// DropVolume is the call that keeps that content.
int DestroyVolume(const char16_t* path) {
    if (path == nullptr) return kInvalid;
    return DeleteFileW(path) ? 0 : kCannotDelete;
}

// Cuts the host file at its first marker block, dropping marker and volume together. Padding added
// by AppendMarker stays, so the host can end up slightly longer than before embedding. Without a
// marker, reading fails at the end of the file and nothing is changed.
int DropVolume(const char16_t* path) {
    if (path == nullptr) return kCannotOpen;
    HostFile host;
    if (host.Open(path, HostFile::Access::FullShare) != ERROR_SUCCESS) return kCannotOpen;
    std::uint8_t block[kMarkerBlockSize];
    for (std::uint64_t offset = 0;; offset += kMarkerBlockSize) {
        std::size_t done = 0;
        if (host.ReadRaw(offset, block, sizeof block, &done) != ERROR_SUCCESS || done != sizeof block) {
            return kCannotOpen;
        }
        // The whole block, as mounting tests it: a stray 32-byte match inside the
        // host's own content must not cut it.
        if (IsMarkerBlock(block)) {
            return host.SetRawLength(offset) == ERROR_SUCCESS ? 0 : kCannotOpen;
        }
    }
}

void TrimVolume(Volume& v) {
    if (v.readOnly) Fail(kReadOnly);
    if (!v.host.IsOpen() && !v.host.inMemory()) Fail(kInvalid);
    if (!v.cache->Flush()) Fail(kNoSpace);
    // HighestUsedCluster is taken here in the bitmap's numbering, where the root directory's
    // cluster is 1: with just that in use, the length is firstDataCluster + 1 clusters, the least
    // LoadSuperblock accepts.
    const std::uint64_t length =
        (std::uint64_t(v.geo.firstDataCluster) + v.HighestUsedCluster()) * v.geo.ClusterBytes();
    if (v.host.inMemory()) return;
    if (v.host.SetLength(length) != ERROR_SUCCESS) Fail(kNoSpace);
    v.SetHostLength(length);
}

void VolumeStats(Volume& v, trn_fsdata* data) {
    const Geometry& g = v.geo;
    data->sector_size = g.sectorSize;
    data->sectors_per_cluster = std::uint16_t(g.SectorsPerCluster());
    data->inode_bitmap_sectors = std::uint16_t(g.inodeBitmapSectors);
    data->cluster_bitmap_sectors = std::uint16_t(g.clusterBitmapSectors);
    data->first_data_cluster = g.firstDataCluster;
    data->inode_count = g.inodeCount;
    data->free_inodes = g.inodeCount - v.CountUsedBits(false);
    data->cluster_count = g.clusterCount;
    data->free_clusters = g.clusterCount - v.CountUsedBits(true);
    data->max_file_size = g.maxFileSize;
    // The bitmap's free clusters may lie beyond the present end of the host file, so the figure is
    // also bounded by host length plus free disk space, less what is in use. A length of 1,048,576
    // with 500,000 free on disk and 548,576 in use leaves 1,000,000 bytes, even if the bitmap
    // promises 4,096,000.
    std::uint64_t freeBytes = std::uint64_t(data->free_clusters) * g.ClusterBytes();
    std::uint64_t diskFree = 0;
    const DWORD error = v.host.FreeSpace(&diskFree);
    const std::uint64_t inUse =
        (std::uint64_t(g.firstDataCluster) + v.HighestUsedCluster()) * g.ClusterBytes();
    const std::uint64_t room = v.hostLength() + diskFree;
    freeBytes = std::min(freeBytes, room > inUse ? room - inUse : 0);
    // The field has 32 bits, so 5 GiB free is reported as 4,294,967,295.
    data->free_bytes = std::uint32_t(std::min<std::uint64_t>(freeBytes, 0xFFFFFFFFu));
    if (error != ERROR_SUCCESS) Fail(kNoFreeSpaceInfo);
}

}  // namespace Brenmoor::ContainerFS
