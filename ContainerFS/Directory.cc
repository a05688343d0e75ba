#include "ContainerFS/Directory.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ContainerFS/FileData.h"

namespace Brenmoor::ContainerFS {

void CheckPermission(Volume& v, const CoreInode* inode, int bits) {
    if ((bits & 2) && v.readOnly) Fail(kReadOnly);
    if ((inode->d.mode & 7 & bits) != bits) Fail(kAccessDenied);
}

void RequireDirectory(const CoreInode* inode) {
    if (!inode->d.IsDirectory()) Fail(kNotDirectory);
}

namespace {

bool IsDotName(std::u16string_view name) { return name == u"." || name == u".."; }

bool NameEquals(const Volume& v, const std::uint8_t* entry, std::u16string_view name) {
    for (std::uint32_t i = 0; i < kNameUnits; ++i) {
        const char16_t stored = v.order.Get16(entry + 4 + 2 * i);
        const char16_t wanted = i < name.size() ? name[i] : u'\0';
        if (stored != wanted) return false;
        if (stored == 0) return true;
    }
    return true;
}

// Calls fn(entry bytes, index, sector) for each counted entry until it returns true;
// the sector is held meanwhile, so fn may change the entry and mark it dirty.
template <typename Fn>
bool ScanEntries(Volume& v, CoreInode* dir, Fn fn) {
    const std::uint32_t perSector = v.geo.sectorSize / kEntrySize;
    const std::uint32_t count = dir->d.size / kEntrySize;
    for (std::uint32_t index = 0; index < count;) {
        const std::uint64_t vs = FileSectorToVolume(v, dir, index / perSector);
        const std::uint32_t next = std::min(count, (index / perSector + 1) * perSector);
        if (vs == 0) {
            index = next;
            continue;
        }
        SectorRef s = v.Sector(vs, SectorCache::Mode::Read, SectorCache::kWriteNow);
        for (; index < next; ++index) {
            if (fn(s.data() + index % perSector * kEntrySize, index, s)) return true;
        }
    }
    return false;
}

void StampDirectory(CoreInode* dir) {
    dir->stampModify = dir->stampChange = true;
    dir->dirty = true;
}

}  // namespace

std::uint32_t LookupEntry(Volume& v, CoreInode* dir, std::u16string_view name) {
    RequireDirectory(dir);
    std::uint32_t found = 0;
    ScanEntries(v, dir, [&](std::uint8_t* e, std::uint32_t, SectorRef&) {
        const std::uint32_t number = v.order.Get32(e);
        if (number == 0 || !NameEquals(v, e, name)) return false;
        found = number;
        return true;
    });
    if (found != 0) v.CheckInodeNumber(found);
    return found;
}

void AddEntry(Volume& v, CoreInode* dir, std::u16string_view name, std::uint32_t number) {
    RequireDirectory(dir);
    DirEntry entry;
    entry.inode = number;
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), kNameUnits), entry.name.begin());
    std::uint8_t bytes[kEntrySize] = {};
    entry.Encode(bytes, v.order);
    std::uint32_t slot = dir->d.size / kEntrySize;
    ScanEntries(v, dir, [&](std::uint8_t* e, std::uint32_t index, SectorRef&) {
        if (v.order.Get32(e) != 0) return false;
        slot = index;
        return true;
    });
    const WriteOutcome out =
        WriteData(v, dir, slot * kEntrySize, bytes, kEntrySize, SectorCache::kWriteNow);
    if (out.error != 0) Fail(kNoSpace);
    StampDirectory(dir);
}

std::uint32_t RemoveEntry(Volume& v, CoreInode* dir, std::u16string_view name) {
    RequireDirectory(dir);
    std::uint32_t removed = 0;
    ScanEntries(v, dir, [&](std::uint8_t* e, std::uint32_t, SectorRef& s) {
        const std::uint32_t number = v.order.Get32(e);
        if (number == 0 || !NameEquals(v, e, name)) return false;
        v.order.Put32(e + 120, number);
        v.order.Put32(e, 0);
        s.MarkDirty();
        removed = number;
        return true;
    });
    if (removed == 0) Fail(kNoEntry);
    StampDirectory(dir);
    return removed;
}

bool IsEmptyDirectory(Volume& v, CoreInode* dir) {
    return !ScanEntries(v, dir, [&](std::uint8_t* e, std::uint32_t, SectorRef&) {
        if (v.order.Get32(e) == 0) return false;
        return !NameEquals(v, e, u".") && !NameEquals(v, e, u"..");
    });
}

void SetParentEntry(Volume& v, CoreInode* dir, std::uint32_t parent) {
    const bool found = ScanEntries(v, dir, [&](std::uint8_t* e, std::uint32_t, SectorRef& s) {
        if (v.order.Get32(e) == 0 || !NameEquals(v, e, u"..")) return false;
        v.order.Put32(e, parent);
        s.MarkDirty();
        return true;
    });
    if (!found) AddEntry(v, dir, u"..", parent);
    StampDirectory(dir);
}

bool ReadEntry(Volume& v, CoreInode* dir, std::uint32_t index, DirEntry* entry) {
    const std::uint32_t perSector = v.geo.sectorSize / kEntrySize;
    if (index >= dir->d.size / kEntrySize) return false;
    const std::uint64_t vs = FileSectorToVolume(v, dir, index / perSector);
    if (vs == 0) {
        *entry = DirEntry{};
        return true;
    }
    SectorRef s = v.Sector(vs, SectorCache::Mode::Read, SectorCache::kWriteNow);
    *entry = DirEntry::Decode(s.data() + index % perSector * kEntrySize, v.order);
    return true;
}

namespace {

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

std::vector<std::u16string_view> SplitNames(std::u16string_view path) {
    std::vector<std::u16string_view> names;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && IsSeparator(path[i])) ++i;
        std::size_t j = i;
        while (j < path.size() && !IsSeparator(path[j])) ++j;
        if (j > i) names.push_back(path.substr(i, j - i));
        i = j;
    }
    return names;
}

}  // namespace

WalkResult WalkPath(Volume& v, std::u16string_view path) {
    if (path.empty()) Fail(kInvalid);
    if (path.size() > kMaxPathUnits) Fail(kNameTooLong);
    InodeRef dir = v.Hold(IsSeparator(path[0]) ? v.root : v.cwd);
    if (dir->d.links == 0) Fail(kNoEntry);
    const std::vector<std::u16string_view> names = SplitNames(path);
    if (names.empty()) return {std::move(dir), u"."};
    if (names.back().size() >= kNameUnits) Fail(kNameTooLong);
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        RequireDirectory(dir.get());
        if (!IsDotName(names[i])) CheckPermission(v, dir.get(), 1);
        const std::uint32_t number = LookupEntry(v, dir.get(), names[i].substr(0, kNameUnits));
        if (number == 0) Fail(kNoEntry);
        dir = v.Get(number);
    }
    RequireDirectory(dir.get());
    return {std::move(dir), std::u16string(names.back())};
}

InodeRef ResolvePath(Volume& v, std::u16string_view path) {
    WalkResult w = WalkPath(v, path);
    if (!IsDotName(w.name)) CheckPermission(v, w.parent.get(), 1);
    const std::uint32_t number = LookupEntry(v, w.parent.get(), w.name);
    if (number == 0) Fail(kNoEntry);
    if (number == w.parent->number) return v.Hold(w.parent.get());
    return v.Get(number);
}

namespace {

char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

bool IsWild(char16_t c) { return c == u'*' || c == u'?'; }

// The matcher of directory searches. Unanchored, a pattern that is used up matches
// (the name may go on); anchored, the name must be used up too.
bool Match(std::u16string_view p, std::u16string_view n, bool anchored) {
    std::size_t i = 0, k = 0;
    for (;;) {
        if (i == p.size()) return !anchored || k == n.size();
        if (p[i] == u'?') {
            if (k == n.size()) return false;
            ++i, ++k;
            continue;
        }
        if (p[i] != u'*') {
            if (k == n.size() || Fold(p[i]) != Fold(n[k])) return false;
            ++i, ++k;
            continue;
        }
        while (i < p.size() && IsWild(p[i])) ++i;
        if (i == p.size()) return true;
        std::size_t runEnd = i;
        while (runEnd < p.size() && !IsWild(p[runEnd])) ++runEnd;
        const std::u16string_view run = p.substr(i, runEnd - i);
        std::size_t from = k;
        for (;;) {
            while (from < n.size() && Fold(n[from]) != Fold(run[0])) ++from;
            if (from == n.size()) return false;
            std::size_t m = 0;
            while (m < run.size() && from + m < n.size() && Fold(run[m]) == Fold(n[from + m])) ++m;
            const bool runMatched = m == run.size();
            if (runMatched && runEnd < p.size()) {
                i = runEnd;
                k = from + m;
                break;
            }
            if (runMatched && (!anchored || from + m == n.size())) return true;
            ++from;
        }
    }
}

}  // namespace

bool MatchesPattern(std::u16string_view pattern, std::u16string_view name) {
    if (pattern == u"*.*") return true;
    const std::size_t dot = pattern.rfind(u'.');
    const bool hasExtension = dot != std::u16string_view::npos && dot + 1 < pattern.size();
    if (Match(pattern, name, hasExtension)) return true;
    return !pattern.empty() && pattern.back() == u'.' && name.find(u'.') == std::u16string_view::npos;
}

}  // namespace Brenmoor::ContainerFS
