/*
 * Checks a volume by walking its directory tree from the root and comparing what the walk finds
 * with the stored link counts and allocation bitmaps. The bytes come through ReadSector, which
 * RawVolume serves from an in-memory image of the host file; inodes, pointer blocks and files are
 * decoded on top of that. The walk must finish before links and bitmaps are compared, because a
 * later directory can still add a name or claim a cluster. The findings go to a CheckReport, and
 * the state the tree implies goes to a VolumeUsage when the caller passes one.
 */
#include "ContainerFS/VolumeCheck.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <set>

#include "ContainerFS/HostFile.h"
#include "ContainerFS/Secrets.h"

namespace Brenmoor::ContainerFS {

// Reads the complete host file into file_, then looks for the superblock; `error` is written only
// when this returns false. The sector functions depend on geo, base_ and keystream_, so they are
// usable only after a successful load.
bool RawVolume::Load(const std::u16string& hostPath, std::uint64_t base, std::string* error) {
    path_ = hostPath;
    base_ = base;
    HostFile host;
    std::uint64_t length = 0;
    if (host.Open(hostPath, HostFile::Access::ReadShared) != ERROR_SUCCESS ||
        host.RawLength(&length) != ERROR_SUCCESS) {
        *error = "host file cannot be opened";
        return false;
    }
    file_.resize(length);
    std::size_t done = 0;
    if (host.ReadRaw(0, file_.data(), length, &done) != ERROR_SUCCESS || done != length) {
        *error = "host file cannot be read";
        return false;
    }
    // The sector size is not known beforehand. The superblock sits one sector after `base`, so
    // each power of two from 128 to 16384 is tried as that distance until a byte order is
    // recognised there.
    for (std::uint32_t S = 128; S <= 16384; S *= 2) {
        // With sectors smaller than kSuperblockBytes the decoder still needs the full superblock
        // inside the file, hence the larger of the two.
        if (base + S + std::max(S, kSuperblockBytes) > file_.size() ||
            !Superblock::DetectOrder(&file_[base + S], &order)) {
            continue;
        }
        sb = Superblock::Decode(&file_[base + S], order);
        // A recognised superblock with bad counts ends the search; larger sector sizes are not
        // tried after it.
        if (!sb.Consistent(S)) {
            *error = "superblock counts disagree";
            return false;
        }
        geo = sb.MakeGeometry(S);
        // For a volume in the clear no keystream is built, and the empty vector is what ReadSector
        // and WriteSector test.
        if (sb.flags & kFlagEnciphered) {
            keystream_ = BuildKeystream(UnmaskSecret(sb.dataKey, LoadMaskTable()), S);
        }
        return true;
    }
    *error = "no superblock";
    return false;
}

// Writes the complete image back from offset 0. Changes made with WriteSector exist only in memory
// until this succeeds.
bool RawVolume::Save(std::string* error) {
    HostFile host;
    if (host.Open(path_, HostFile::Access::ReadWrite) != ERROR_SUCCESS ||
        host.WriteRaw(0, file_.data(), file_.size()) != ERROR_SUCCESS) {
        *error = "host file cannot be written";
        return false;
    }
    return true;
}

std::vector<std::uint8_t> RawVolume::ReadSector(std::uint64_t n) const {
    const std::uint32_t S = geo.sectorSize;
    std::vector<std::uint8_t> data(S, 0);
    const std::uint64_t at = base_ + n * S;
    // A sector not wholly inside the file reads as zeros. Returning before the keystream is
    // applied matters: otherwise the missing sector would come back as keystream bytes.
    if (at + S > file_.size()) return data;
    std::memcpy(data.data(), &file_[at], S);
    // Sectors before the first data sector are stored in the clear, so the keystream must skip
    // them here and in WriteSector alike.
    if (!keystream_.empty() && n >= geo.FirstDataSector()) ApplyKeystream(data.data(), keystream_, S);
    return data;
}

void RawVolume::WriteSector(std::uint64_t n, const std::vector<std::uint8_t>& sector) {
    const std::uint32_t S = geo.sectorSize;
    // Works on a copy, so the caller's buffer stays in the clear. `sector` must hold at least one
    // sector of bytes.
    std::vector<std::uint8_t> data = sector;
    if (!keystream_.empty() && n >= geo.FirstDataSector()) ApplyKeystream(data.data(), keystream_, S);
    const std::uint64_t at = base_ + n * S;
    // Writing past the end grows the image; any gap before the sector is filled with zeros.
    if (at + S > file_.size()) file_.resize(at + S);
    std::memcpy(&file_[at], data.data(), S);
}

// The number is not range checked here; ReadDirectory compares it with inodeCount before asking.
Inode VolumeReader::ReadInode(std::uint32_t n) const {
    const std::vector<std::uint8_t> s = ReadSector(geo.InodeSector(n));
    return Inode::Decode(s.data() + geo.InodeOffset(n), order);
}

// Bitmaps are arrays of 16-bit words in the volume's byte order, lowest bit first. With 512-byte
// sectors, bit 5000 is in the second bitmap sector (5000 / 4096 = 1), in the word at byte 904 / 16
// * 2 = 112, at bit 8.
bool VolumeReader::BitSet(bool clusters, std::uint32_t bit) const {
    const std::uint32_t bitsPerSector = 8 * geo.sectorSize;
    const std::uint32_t start = clusters ? geo.ClusterBitmapStart() : geo.InodeBitmapStart();
    const std::vector<std::uint8_t> s = ReadSector(start + bit / bitsPerSector);
    return (order.Get16(s.data() + bit % bitsPerSector / 16 * 2) >> (bit % 16)) & 1;
}

// Appends each nonzero pointer to `all`, pointer blocks included, without dropping duplicates or
// numbers outside the data area, so that ClaimClusters can report them. `dataByIndex` maps a
// cluster's position in the file to its number; a hole has no entry.
void VolumeReader::FileClusters(const Inode& inode, std::vector<std::uint32_t>* all,
                             std::vector<std::uint32_t>* indirect,
                             std::map<std::uint32_t, std::uint32_t>* dataByIndex) const {
    const std::uint32_t E = geo.EntriesPerIndirect();
    auto data = [&](std::uint32_t index, std::uint32_t c) {
        if (c == 0) return;
        all->push_back(c);
        (*dataByIndex)[index] = c;
    };
    auto entries = [&](std::uint32_t block) {
        std::vector<std::uint32_t> out(E, 0);
        // A pointer block outside the data area is treated as empty, so a damaged pointer is
        // listed but not followed.
        if (!geo.IsDataCluster(block)) return out;
        const std::vector<std::uint8_t> s = ReadSector(std::uint64_t(block) << geo.clusterShift);
        for (std::uint32_t k = 0; k < E; ++k) out[k] = order.Get32(s.data() + 4 * k);
        return out;
    };
    for (std::uint32_t j = 0; j < kDirectClusters; ++j) data(j, inode.direct[j]);
    if (inode.single != 0) {
        all->push_back(inode.single);
        indirect->push_back(inode.single);
        const auto e = entries(inode.single);
        for (std::uint32_t k = 0; k < E; ++k) data(kDirectClusters + k, e[k]);
    }
    if (inode.dbl != 0) {
        all->push_back(inode.dbl);
        indirect->push_back(inode.dbl);
        const auto outer = entries(inode.dbl);
        for (std::uint32_t i = 0; i < E; ++i) {
            if (outer[i] == 0) continue;
            all->push_back(outer[i]);
            indirect->push_back(outer[i]);
            const auto e = entries(outer[i]);
            // File positions run through the direct pointers, then E from the single block, then E
            // for each outer entry. With E = 128, outer entry 2 and inner entry 5 give
            // kDirectClusters + 128 + 256 + 5. A zero outer entry leaves a hole of E positions
            // without shifting later ones.
            for (std::uint32_t k = 0; k < E; ++k) data(kDirectClusters + E + i * E + k, e[k]);
        }
    }
}

std::vector<std::uint8_t> VolumeReader::ReadFile(const Inode& inode) const {
    std::vector<std::uint32_t> all, indirect;
    std::map<std::uint32_t, std::uint32_t> byIndex;
    FileClusters(inode, &all, &indirect, &byIndex);
    const std::uint32_t S = geo.sectorSize;
    // The full size is allocated up front and zeroed, so holes need no work. A damaged size would
    // be costly, which is why ReadDirectory checks it first.
    std::vector<std::uint8_t> out(inode.size, 0);
    for (std::uint64_t p = 0; p < inode.size; p += S) {
        const std::uint64_t fileSector = p / S;
        const auto it = byIndex.find(std::uint32_t(fileSector >> geo.clusterShift));
        if (it == byIndex.end()) continue;
        // With four sectors per cluster, file sector 9 is sector 1 of file cluster 2; if that is
        // cluster 50, the volume sector is 200 + 1 = 201.
        const std::uint64_t vs = (std::uint64_t(it->second) << geo.clusterShift) +
                                 (fileSector & (geo.SectorsPerCluster() - 1));
        const std::vector<std::uint8_t> s = ReadSector(vs);
        // The last sector may be partial: for 1300 bytes in 512-byte sectors, the third copy takes
        // 276.
        std::memcpy(out.data() + p, s.data(), std::min<std::uint64_t>(S, inode.size - p));
    }
    return out;
}

// Keeps the wanted bitmap as an ascending list of set bits. Bit 0 is set in both maps. Cluster
// bits count from 1 at the first data cluster, so with firstDataCluster 10, cluster 12 is bit 3;
// inode bits equal the inode number. The source sets are ordered, which keeps the list sorted for
// the binary searches.
UsedBitmap::UsedBitmap(const VolumeUsage& usage, const Geometry& geo, bool clusters) {
    bits_.push_back(0);
    if (clusters) {
        for (std::uint32_t c : usage.clusters) {
            if (geo.IsDataCluster(c)) bits_.push_back(c - geo.firstDataCluster + 1);
        }
    } else {
        for (std::uint32_t n : usage.inodes) {
            if (n != 0 && n < geo.inodeCount) bits_.push_back(n);
        }
    }
}

std::uint16_t UsedBitmap::Word(std::uint32_t firstBit) const {
    std::uint16_t word = 0;
    // lower_bound yields no bit below firstBit, so the unsigned subtraction cannot wrap. For bits
    // 0, 1 and 18, Word(0) is 0x0003 and Word(16) is 0x0004.
    for (auto it = std::lower_bound(bits_.begin(), bits_.end(), firstBit);
         it != bits_.end() && *it - firstBit < 16; ++it) {
        word = std::uint16_t(word | 1u << (*it - firstBit));
    }
    return word;
}

// Lets a whole bitmap sector be skipped when nothing is wanted in it and its bytes are zero. Byte
// order does not matter for zeros.
bool UsedBitmap::BothClear(std::uint32_t firstBit, const std::uint8_t* bytes,
                           std::uint32_t size) const {
    const auto it = std::lower_bound(bits_.begin(), bits_.end(), firstBit);
    if (it != bits_.end() && *it - firstBit < 8ull * size) return false;
    return std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; });
}

std::string CheckReport::Text() const {
    std::string text;
    for (const std::string& p : problems) text += p + "\n";
    return text;
}

namespace {

// Limits the messages, not the check: the counters, the damaged flag and the usage are still
// updated once the list is full.
constexpr std::size_t kMaxProblems = 50;

class Checker {
public:
    Checker(const VolumeReader& volume, CheckReport* report, VolumeUsage* usage)
        : v_(volume), r_(*report), usage_(*usage) {}

    void Run() {
        WalkTree();
        CheckLinks();
        CheckBitmaps();
    }

private:
    // A disagreement that a writable mount repairs (what a crash can leave).
    void Problem(const std::string& text) {
        if (r_.problems.size() < kMaxProblems) r_.problems.push_back(text);
    }
    // Damage that no repair mends without guessing.
    void Damage(const std::string& text) {
        // Set apart from the message, so damage found after the list is full still marks the
        // report.
        r_.damaged = true;
        Problem(text);
    }

    void ClaimClusters(std::uint32_t number, const Inode& inode) {
        std::vector<std::uint32_t> all, indirect;
        std::map<std::uint32_t, std::uint32_t> byIndex;
        v_.FileClusters(inode, &all, &indirect, &byIndex);
        for (std::uint32_t c : all) {
            if (!v_.geo.IsDataCluster(c)) {
                Damage("inode " + std::to_string(number) + " names cluster " + std::to_string(c) +
                       " outside the data area");
                continue;
            }
            // Pointer blocks are claimed like data, so a cluster serving as both is caught too.
            // One set covers the complete walk, which finds sharing between inodes as well as
            // within one.
            if (!used_.insert(c).second) {
                Damage("cluster " + std::to_string(c) + " named twice (inode " + std::to_string(number) + ")");
            }
        }
        const std::uint64_t clusterBytes = v_.geo.ClusterBytes();
        // Compares the highest mapped position with the size rounded up to clusters. With
        // 2048-byte clusters, 5000 bytes need 3, so position 3 or above is beyond the size; at
        // size 0 any data cluster is.
        if (!byIndex.empty() && byIndex.rbegin()->first >= (inode.size + clusterBytes - 1) / clusterBytes) {
            Problem("inode " + std::to_string(number) + " holds clusters beyond its size");
            usage_.pastSize.push_back(number);
        }
    }

    void WalkTree() {
        // The root is its own parent, so its ".." must name the root. A queue instead of recursion
        // keeps deep trees off the call stack.
        std::deque<std::pair<std::uint32_t, std::uint32_t>> queue{{kRootInode, kRootInode}};
        std::set<std::uint32_t> seenDirectories;
        while (!queue.empty()) {
            const auto [dir, parent] = queue.front();
            queue.pop_front();
            // Also ends the walk when directories form a loop.
            if (!seenDirectories.insert(dir).second) {
                Damage("directory " + std::to_string(dir) + " reached twice");
                continue;
            }
            ++r_.directories;
            const Inode inode = v_.ReadInode(dir);
            if (!inode.IsDirectory()) {
                Damage("inode " + std::to_string(dir) + " listed as a directory is not one");
                continue;
            }
            ClaimClusters(dir, inode);
            reached_.insert(dir);
            links_[dir] = inode.links;
            ReadDirectory(dir, parent, inode, &queue);
        }
    }

    void ReadDirectory(std::uint32_t dir, std::uint32_t parent, const Inode& inode,
                       std::deque<std::pair<std::uint32_t, std::uint32_t>>* queue) {
        const std::string where = "directory " + std::to_string(dir);
        if (inode.size % kEntrySize != 0) Damage(where + " size is not whole entries");
        // A directory grows a cluster at a time and has no holes: a size past its
        // clusters is damage, and reading it would give gigabytes of zeros.
        std::vector<std::uint32_t> all, indirect;
        std::map<std::uint32_t, std::uint32_t> byIndex;
        v_.FileClusters(inode, &all, &indirect, &byIndex);
        // Counting mapped clusters makes a hole fail as well. Returning here leaves the children
        // unvisited, so their inodes and clusters are missing from the usage unless reached
        // elsewhere.
        if (inode.size > std::uint64_t(byIndex.size()) * v_.geo.ClusterBytes()) {
            Damage(where + " size runs past its clusters");
            return;
        }
        const std::vector<std::uint8_t> bytes = v_.ReadFile(inode);
        for (std::size_t i = 0; i + kEntrySize <= bytes.size(); i += kEntrySize) {
            const DirEntry e = DirEntry::Decode(bytes.data() + i, v_.order);
            const std::u16string name(e.name.data(), e.NameLength());
            const std::size_t index = i / kEntrySize;
            // Tested before free entries are skipped, so a freed "." or ".." counts as damage.
            if (index == 0 && (name != u"." || e.inode != dir)) Damage(where + ": first entry is not \".\"");
            if (index == 1 && (name != u".." || e.inode != parent)) Damage(where + ": second entry is not \"..\"");
            if (e.inode == 0) continue;
            if (e.inode >= v_.geo.inodeCount) {
                Damage(where + " names inode " + std::to_string(e.inode) + " beyond the table");
                continue;
            }
            // "." and ".." count as references too: a directory with two subdirectories expects
            // its parent's entry, its own "." and two "..", 4 in all.
            ++references_[e.inode];
            // Following these would lead back to this directory or its parent and report them as
            // reached twice.
            if (name == u"." || name == u"..") continue;
            const Inode child = v_.ReadInode(e.inode);
            if (child.mode == 0) Damage(where + " names free inode " + std::to_string(e.inode));
            if (child.IsDirectory()) {
                queue->push_back({e.inode, dir});
            } else if (reached_.insert(e.inode).second) {
                ++r_.files;
                links_[e.inode] = child.links;
                ClaimClusters(e.inode, child);
            }
        }
    }

    void CheckLinks() {
        for (const auto& [number, links] : links_) {
            // The root's count starts at 3 for its two entries of itself.
            const std::uint32_t expected = references_[number] + (number == kRootInode ? 1 : 0);
            if (links != expected) {
                // The stored count has 16 bits, so a larger expected value is capped at 65535.
                usage_.links[number] = std::uint16_t(std::min<std::uint32_t>(expected, 0xFFFF));
                // A count that is too low could reach zero while an entry still names the inode.
                if (links < expected) ++r_.unsafe;
                Problem("inode " + std::to_string(number) + " link count " + std::to_string(links) +
                        ", entries say " + std::to_string(expected));
            }
        }
    }

    void CheckBitmaps() {
        r_.usedClusters = std::uint32_t(used_.size());
        // CheckMap builds its wanted bits from usage_, so both sets must be stored before it is
        // called.
        usage_.clusters = used_;
        usage_.inodes = reached_;
        const Geometry& g = v_.geo;
        CheckMap(false, g.InodeBitmapStart(), g.inodeBitmapSectors);
        CheckMap(true, g.ClusterBitmapStart(), g.clusterBitmapSectors);
    }

    void CheckMap(bool clusters, std::uint32_t start, std::uint32_t sectors) {
        const UsedBitmap wanted(usage_, v_.geo, clusters);
        const std::string kind = clusters ? "cluster bit " : "inode bit ";
        const std::uint32_t bitsPerSector = 8 * v_.geo.sectorSize;
        for (std::uint32_t i = 0; i < sectors; ++i) {
            const std::vector<std::uint8_t> s = v_.ReadSector(start + i);
            if (wanted.BothClear(i * bitsPerSector, s.data(), v_.geo.sectorSize)) continue;
            for (std::uint32_t w = 0; w < v_.geo.sectorSize / 2; ++w) {
                const std::uint32_t first = i * bitsPerSector + w * 16;
                const std::uint16_t word = v_.order.Get16(s.data() + 2 * w);
                const std::uint16_t used = wanted.Word(first);
                // Equal words end the loop at once. For a stored 0x0005 and a wanted 0x0003, bit 1
                // is clear but used and bit 2 is set but unused.
                for (std::uint32_t b = 0; word != used && b < 16; ++b) {
                    const bool set = (word >> b) & 1;
                    if (set == ((used >> b) & 1)) continue;
                    // A clear bit lets a cluster or inode in use be allocated again, while a stray
                    // set bit only wastes space.
                    if (!set) ++r_.unsafe;
                    if (r_.problems.size() < kMaxProblems) {
                        Problem(kind + std::to_string(first + b) +
                                (set ? " set but unused" : " clear but used"));
                    }
                }
            }
        }
    }

    const VolumeReader& v_;
    CheckReport& r_;
    VolumeUsage& usage_;
    // Clusters inside the data area claimed so far, pointer blocks included.
    std::set<std::uint32_t> used_;
    std::set<std::uint32_t> reached_;
    // Link counts as stored in the reached inodes, to be compared with references_, the number of
    // entries naming each inode.
    std::map<std::uint32_t, std::uint32_t> links_;
    std::map<std::uint32_t, std::uint32_t> references_;
};

}  // namespace

// `usage` may be null; the results are then collected and dropped. When the report says damaged,
// the usage can be incomplete, because the walk skips what it cannot follow.
CheckReport CheckVolume(const VolumeReader& volume, VolumeUsage* usage) {
    CheckReport report;
    VolumeUsage ignored;
    Checker(volume, &report, usage != nullptr ? usage : &ignored).Run();
    return report;
}

CheckReport CheckVolume(const std::u16string& hostPath, std::uint64_t base) {
    RawVolume raw;
    std::string error;
    if (!raw.Load(hostPath, base, &error)) {
        // A volume that cannot be loaded is reported as damaged, with the load error as its one
        // problem.
        CheckReport report;
        report.problems.push_back(error);
        report.damaged = true;
        return report;
    }
    return CheckVolume(raw);
}

}  // namespace Brenmoor::ContainerFS
