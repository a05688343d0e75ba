/*
 * Brings a volume being mounted for writing back into agreement with what its reachable inodes
 * use. RepairVolume lets the checker read the host file directly, refuses a damaged volume, and
 * otherwise applies the fixes through the volume's cache, ordered so that a stop midway leaves
 * leaks rather than clusters marked free under a file. The checker's VolumeUsage drives the fixes,
 * and RepairLog keeps the event log short.
 */
#include "ContainerFS/VolumeRepair.h"

#include <algorithm>
#include <cstring>

#include "ContainerFS/FileData.h"
#include "ContainerFS/Secrets.h"
#include "ContainerFS/VolumeCheck.h"
#include "Platform/Base/Log.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::ContainerFS {

namespace {

// The volume as its host file holds it (the mount has written nothing yet).
class MountedReader : public VolumeReader {
public:
    explicit MountedReader(Volume& v) : v_(v) {
        sb = v.sb;
        order = v.order;
        geo = v.geo;
    }

    std::vector<std::uint8_t> ReadSector(std::uint64_t n) const override {
        const std::uint32_t S = geo.sectorSize;
        std::vector<std::uint8_t> data(S, 0);
        std::size_t done = 0;
        // A short read clears the whole sector and returns before deciphering, which would turn
        // the zeros into something else.
        if (v_.host.ReadAt(n * S, data.data(), S, &done) != ERROR_SUCCESS || done != S) {
            std::fill(data.begin(), data.end(), 0);
            return data;
        }
        if (n >= v_.firstCipherSector) ApplyKeystream(data.data(), v_.keystream, S);
        return data;
    }

private:
    Volume& v_;
};

// Logs the first repairs of a kind one by one and the rest as a count.
class RepairLog {
public:
    explicit RepairLog(const Volume& v) : v_(v) {}
    // Runs on each way out of RepairVolume once the log exists: after 25 repairs, 20 single lines
    // are followed by "5 more repairs".
    ~RepairLog() {
        if (count_ > kLimit) {
            LogVolume(v_, EVENTLOG_WARNING_TYPE, std::to_string(count_ - kLimit) + " more repairs");
        }
    }
    // `text()` gives the line; it is made only while lines are still logged one by one
    // (a hostile bitmap can need millions of repairs).
    template <typename MakeText>
    void Add(MakeText text) {
        if (++count_ <= kLimit) LogVolume(v_, EVENTLOG_WARNING_TYPE, "repaired: " + text());
    }

private:
    static constexpr int kLimit = 20;
    const Volume& v_;
    int count_ = 0;
};

void CutPastSize(Volume& v, const std::vector<std::uint32_t>& inodes, RepairLog& log) {
    const std::uint64_t clusterBytes = v.geo.ClusterBytes();
    for (std::uint32_t number : inodes) {
        InodeRef inode = v.Get(number);
        // Clusters needed for the size, rounded up: 10000 bytes in 4096-byte clusters keep 3, and
        // size 0 keeps none. The inode is written without the extra clusters before they are
        // freed, so a stop in between leaks them instead of leaving a file that names free
        // clusters.
        const auto keep = std::uint32_t((inode->d.size + clusterBytes - 1) / clusterBytes);
        const std::vector<std::uint32_t> freed = UnmapClusters(v, inode.get(), keep);
        v.WriteInode(inode.get());
        FreeClusters(v, freed);
        log.Add([&] {
            return "inode " + std::to_string(number) + ": " + std::to_string(freed.size()) +
                   " clusters past its size freed";
        });
    }
}

void FixLinks(Volume& v, const std::map<std::uint32_t, std::uint16_t>& links, RepairLog& log) {
    for (const auto& [number, count] : links) {
        InodeRef inode = v.Get(number);
        // Logged before the change, because the text is built inside Add and must show the old
        // count.
        log.Add([&, number = number, count = count] {
            return "inode " + std::to_string(number) + ": link count " +
                   std::to_string(inode->d.links) + " set to " + std::to_string(count);
        });
        inode->d.links = count;
        v.WriteInode(inode.get());
    }
}

// Makes one bitmap show the bits `usage` gives: with `setOnly` only the missing ones
// are set, otherwise the leaked ones are cleared too.
void FixBitmap(Volume& v, bool clusters, bool setOnly, const VolumeUsage& usage, RepairLog& log) {
    const Geometry& g = v.geo;
    const UsedBitmap used(usage, g, clusters);
    const std::uint32_t start = clusters ? g.ClusterBitmapStart() : g.InodeBitmapStart();
    const std::uint32_t sectors = clusters ? g.clusterBitmapSectors : g.inodeBitmapSectors;
    const std::uint32_t bitsPerSector = 8 * g.sectorSize;
    const std::string kind = clusters ? "cluster " : "inode ";
    for (std::uint32_t i = 0; i < sectors; ++i) {
        SectorRef s = v.Sector(start + i, SectorCache::Mode::Read, SectorCache::kWriteNow);
        if (used.BothClear(i * bitsPerSector, s.data(), g.sectorSize)) continue;
        for (std::uint32_t w = 0; w < g.sectorSize / 2; ++w) {
            const std::uint16_t word = v.order.Get16(s.data() + 2 * w);
            // With usage 0x000B and a stored word of 0x0007, setOnly gives 0x000F, adding bit 3
            // and keeping the extra bit 2; the full pass gives 0x000B and clears bit 2.
            std::uint16_t wanted = used.Word(i * bitsPerSector + w * 16);
            if (setOnly) wanted = std::uint16_t(wanted | word);
            if (word == wanted) continue;
            for (std::uint32_t b = 0; b < 16; ++b) {
                if (((word ^ wanted) >> b & 1) == 0) continue;
                const std::uint32_t bit = i * bitsPerSector + w * 16 + b;
                // Bit 1 stands for the first data cluster, so with firstDataCluster 100, bit 5 is
                // cluster 104.
                const std::uint32_t number = clusters ? g.firstDataCluster + bit - 1 : bit;
                log.Add([&] {
                    return kind + std::to_string(number) +
                           ((wanted >> b & 1) ? " in use, marked used" : " leaked, freed");
                });
            }
            v.order.Put16(s.data() + 2 * w, wanted);
            s.MarkDirty();
        }
    }
}

}  // namespace

void LogVolume(const Volume& v, unsigned short type, const std::string& text) {
    HANDLE log = RegisterEventSourceA(nullptr, "TRNW32");
    // Logging is best effort: without an event source the line is dropped and the caller carries
    // on.
    if (log == nullptr) return;
    const std::string message = "volume " + Platform::WideToUtf8(v.hostPath) + ": " + text;
    LPCSTR strings[] = {message.c_str()};
    ReportEventA(log, type, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(log);
}

int RepairVolume(Volume& v) {
    MountedReader reader(v);
    VolumeUsage usage;
    CheckReport report = CheckVolume(reader, &usage);
    // Nothing has been written at this point, so a refused volume stays as it was found.
    if (report.damaged) {
        for (const std::string& problem : report.problems) LogVolume(v, EVENTLOG_ERROR_TYPE, problem);
        LogVolume(v, EVENTLOG_ERROR_TYPE,
                  "too damaged to be repaired safely: refused for writing (it can be mounted read-only)");
        return kInvalid;
    }
    if (report.ok()) return 0;
    RepairLog log(v);
    try {
        if (!usage.pastSize.empty()) {
            CutPastSize(v, usage.pastSize, log);
            v.CheckIo();
            // The first usage describes the files before the cut, and going by it could mark the
            // freed clusters used again. The new check reads the host file, not the cache, so the
            // cut must have reached the host by now.
            usage = VolumeUsage{};
            report = CheckVolume(reader, &usage);
            if (report.damaged) return kInvalid;
        }
        // Bits of what is in use first, link counts next, leaks last: each step
        // leaves the volume no worse should the next one not happen.
        FixBitmap(v, true, true, usage, log);
        FixBitmap(v, false, true, usage, log);
        v.CheckIo();
        FixLinks(v, usage.links, log);
        v.CheckIo();
        FixBitmap(v, true, false, usage, log);
        FixBitmap(v, false, false, usage, log);
        v.CheckIo();
    } catch (const VolumeError&) {
        // Steps already written stay in place; the next writable mount checks afresh and goes on
        // from there.
        return kCannotOpen;
    }
    return 0;
}

}  // namespace Brenmoor::ContainerFS
