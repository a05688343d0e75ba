/*
 * Reads and edits directory files entry by entry, resolves paths one name at a time and matches
 * search patterns. Lookups and changes go through an index of the directory, built by one scan at
 * first use and kept in the volume under the inode number. A change writes the entry's sector and
 * the index together under an IndexChange, which drops the index unless Done was reached.
 * NextEntry reads the sectors themselves instead, in slot order. Failures leave as exceptions
 * thrown by Fail, so the steps after a failing one do not run.
 */
#include "ContainerFS/Directory.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ContainerFS/FileData.h"

namespace Brenmoor::ContainerFS {

// Every bit asked for must be set in the low three mode bits: with those at 5, asking 1 passes and
// asking 2 fails with 13. The read-only test comes first, so a write to such a volume reports 30
// whatever the mode says.
void CheckPermission(Volume& v, const CoreInode* inode, int bits) {
    if ((bits & 2) && v.readOnly) Fail(kReadOnly);
    if ((inode->d.mode & 7 & bits) != bits) Fail(kAccessDenied);
}

void RequireDirectory(const CoreInode* inode) {
    if (!inode->d.IsDirectory()) Fail(kNotDirectory);
}

namespace {

// Calls fn(entry bytes, index, sector) for each counted entry from index `first` on
// until it returns true; the sector is held meanwhile, so fn may change the entry and
// mark it dirty. A hole is passed over a cluster at a time, and nothing past the last
// cluster an inode can map is looked at: a damaged size (up to 4 GB) costs no more
// than the clusters it could name.
template <typename Fn>
bool ScanEntries(Volume& v, CoreInode* dir, Fn fn, std::uint32_t first = 0) {
    const std::uint64_t perSector = v.geo.sectorSize / kEntrySize;
    const std::uint64_t perCluster = perSector << v.geo.clusterShift;
    const std::uint64_t E = v.geo.EntriesPerIndirect();
    const std::uint64_t count = std::min<std::uint64_t>(dir->d.size / kEntrySize,
                                                        (kDirectClusters + E + E * E) * perCluster);
    for (std::uint64_t index = first; index < count;) {
        const std::uint64_t vs = FileSectorToVolume(v, dir, index / perSector);
        if (vs == 0) {
            // Goes to the first entry of the next cluster even from the middle of one: with 32
            // entries per cluster, index 5 and index 31 both lead to 32, and index 32 leads to 64.
            index = (index / perCluster + 1) * perCluster;
            continue;
        }
        const std::uint64_t next = std::min(count, (index / perSector + 1) * perSector);
        SectorRef s = v.Sector(vs, SectorCache::Mode::Read, SectorCache::kWriteNow);
        for (; index < next; ++index) {
            if (fn(s.data() + index % perSector * kEntrySize, std::uint32_t(index), s)) return true;
        }
    }
    return false;
}

void StampDirectory(CoreInode* dir) { dir->stampModify = dir->stampChange = true; }

// A name as the index keys it: what an entry compares, at most 62 units up to a zero.
std::u16string KeyOf(std::u16string_view name) {
    name = name.substr(0, kNameUnits);
    return std::u16string(name.substr(0, name.find(u'\0')));
}

std::u16string StoredName(const Volume& v, const std::uint8_t* entry) {
    std::u16string name;
    for (std::uint32_t i = 0; i < kNameUnits; ++i) {
        const char16_t unit = v.order.Get16(entry + 4 + 2 * i);
        if (unit == 0) break;
        name.push_back(unit);
    }
    return name;
}

void Enter(FolderIndex& index, std::u16string key, std::uint32_t slot, std::uint32_t number) {
    // Tested before the key is moved into the map. A second entry of the same name counts too,
    // since it also keeps the directory from being empty.
    if (!IsDotName(key)) ++index.others;
    const auto [it, added] = index.byName.try_emplace(std::move(key), FolderIndex::Slot{slot, number});
    if (added) return;
    index.duplicates = true;
    // The lowest slot wins in whatever order entries arrive, as a scan from the front would find
    // it: for slots 3 and 7 the index keeps 3.
    if (slot < it->second.index) it->second = {slot, number};
}

FolderIndex& IndexOf(Volume& v, CoreInode* dir) {
    RequireDirectory(dir);
    const auto found = v.folders.find(dir->number);
    if (found != v.folders.end()) return found->second;
    FolderIndex index;
    ScanEntries(v, dir, [&](std::uint8_t* e, std::uint32_t slot, SectorRef&) {
        const std::uint32_t number = v.order.Get32(e);
        if (number == 0) {
            index.free.insert(slot);
        } else {
            Enter(index, StoredName(v, e), slot, number);
        }
        return false;
    });
    // Stored only after the whole scan, so a scan that throws leaves no partial index behind for
    // later lookups.
    return v.folders[dir->number] = std::move(index);
}

// The held sector of entry `slot` (which the index knows, so its sector exists).
SectorRef EntrySector(Volume& v, CoreInode* dir, std::uint32_t slot, std::uint8_t** entry) {
    const std::uint32_t perSector = v.geo.sectorSize / kEntrySize;
    const std::uint64_t vs = FileSectorToVolume(v, dir, slot / perSector);
    if (vs == 0) Fail(kNoEntry);
    SectorRef s = v.Sector(vs, SectorCache::Mode::Read, SectorCache::kWriteNow);
    *entry = s.data() + slot % perSector * kEntrySize;
    return s;
}

// A change of `dir`'s entries: when it fails part-way (or the directory holds a
// name twice, so the next entry of that name must be found again) the index is
// dropped, to be read again from what the directory holds.
class IndexChange {
public:
    IndexChange(Volume& v, CoreInode* dir) : v_(v), number_(dir->number), index_(IndexOf(v, dir)) {}
    IndexChange(const IndexChange&) = delete;
    IndexChange& operator=(const IndexChange&) = delete;
    ~IndexChange() {
        // An exception on the way out leaves done_ false. References and iterators taken from
        // index() must not outlive this object, as the index may be gone afterwards.
        if (!done_ || index_.duplicates) v_.ForgetFolder(number_);
    }
    FolderIndex& index() { return index_; }
    void Done() { done_ = true; }

private:
    Volume& v_;
    std::uint32_t number_;
    FolderIndex& index_;
    bool done_ = false;
};

// Returns a copy, so callers can go on using the slot after they erase the name from the map.
// Applying KeyOf to a name that is already a key changes nothing.
FolderIndex::Slot Find(FolderIndex& index, std::u16string_view name) {
    const auto it = index.byName.find(KeyOf(name));
    if (it == index.byName.end()) Fail(kNoEntry);
    return it->second;
}

// Frees entry `slot` (named `key`) in its held sector and in the index.
void FreeSlot(Volume& v, FolderIndex& index, const std::u16string& key, std::uint32_t slot,
              std::uint8_t* e, SectorRef& s) {
    // The old inode number must be read before it is zeroed; it stays behind in bytes 120 to 123
    // of the name area, which is not read as a name while the entry's number is 0.
    const std::uint32_t number = v.order.Get32(e);
    v.order.Put32(e + 120, number);
    v.order.Put32(e, 0);
    s.MarkDirty();
    // `key` is used again below, so it has to be the caller's own string and not a reference to
    // the map's key.
    index.byName.erase(key);
    index.free.insert(slot);
    if (!IsDotName(key)) --index.others;
}

}  // namespace

std::uint32_t LookupEntry(Volume& v, CoreInode* dir, std::u16string_view name) {
    const FolderIndex& index = IndexOf(v, dir);
    const auto it = index.byName.find(KeyOf(name));
    if (it == index.byName.end()) return 0;
    v.CheckInodeNumber(it->second.inode);
    return it->second.inode;
}

void AddEntry(Volume& v, CoreInode* dir, std::u16string_view name, std::uint32_t number) {
    DirEntry entry;
    entry.inode = number;
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), kNameUnits), entry.name.begin());
    std::uint8_t bytes[kEntrySize] = {};
    entry.Encode(bytes, v.order);
    IndexChange change(v, dir);
    FolderIndex& index = change.index();
    const std::uint32_t count = dir->d.size / kEntrySize;
    // A slot equal to count appends: a 640-byte directory with no free entry has count 5, so the
    // new entry lands at byte 640, just past the old end.
    const std::uint32_t slot = index.free.empty() ? count : *index.free.begin();
    const WriteOutcome out = WriteData(v, dir, slot * kEntrySize, bytes, kEntrySize, SectorCache::kWriteNow);
    if (out.error != 0) Fail(kNoSpace);
    index.free.erase(slot);
    Enter(index, KeyOf(name), slot, number);
    change.Done();
    StampDirectory(dir);
    // A directory that grew is written now: its size and clusters are what make the
    // new entry part of it on the host file.
    if (slot == count) v.WriteInode(dir);
}

std::uint32_t RemoveEntry(Volume& v, CoreInode* dir, std::u16string_view name) {
    IndexChange change(v, dir);
    const std::u16string key = KeyOf(name);
    const FolderIndex::Slot slot = Find(change.index(), key);
    std::uint8_t* e = nullptr;
    SectorRef s = EntrySector(v, dir, slot.index, &e);
    FreeSlot(v, change.index(), key, slot.index, e, s);
    change.Done();
    StampDirectory(dir);
    return slot.inode;
}

void RenameEntry(Volume& v, CoreInode* dir, std::u16string_view from, std::u16string_view to) {
    IndexChange change(v, dir);
    FolderIndex& index = change.index();
    const std::u16string key = KeyOf(from);
    const FolderIndex::Slot slot = Find(index, key);
    // Checked before a byte changes. Renaming an entry to its own name also ends here with 17,
    // because its key is still in the index.
    if (index.byName.count(KeyOf(to)) > 0) Fail(kExists);
    std::uint8_t* e = nullptr;
    SectorRef s = EntrySector(v, dir, slot.index, &e);
    // Clears the whole name area but keeps the inode number, so a shorter new name leaves no tail
    // of the old one.
    std::memset(e + 4, 0, kEntrySize - 4);
    for (std::size_t i = 0; i < std::min<std::size_t>(to.size(), kNameUnits); ++i) {
        v.order.Put16(e + 4 + 2 * i, to[i]);
    }
    s.MarkDirty();
    index.byName.erase(key);
    index.byName.emplace(KeyOf(to), slot);
    change.Done();
    StampDirectory(dir);
}

std::uint32_t RepointEntry(Volume& v, CoreInode* dir, std::u16string_view name, std::uint32_t number) {
    IndexChange change(v, dir);
    // The name must exist, as at() throws std::out_of_range and not a VolumeError. The slot is a
    // reference, so setting its inode below updates the index itself.
    FolderIndex::Slot& slot = change.index().byName.at(KeyOf(name));
    std::uint8_t* e = nullptr;
    SectorRef s = EntrySector(v, dir, slot.index, &e);
    v.order.Put32(e, number);
    s.MarkDirty();
    const std::uint32_t before = slot.inode;
    slot.inode = number;
    change.Done();
    StampDirectory(dir);
    return before;
}

void ReplaceEntry(Volume& v, CoreInode* dir, std::u16string_view from, std::u16string_view to) {
    const std::u16string fromKey = KeyOf(from);
    FolderIndex::Slot moving, target;
    {
        // The inner block ends this change before RemoveEntry and RepointEntry start their own on
        // the same directory; they may drop the index this one refers to.
        IndexChange change(v, dir);
        FolderIndex& index = change.index();
        moving = Find(index, fromKey);
        target = Find(index, to);
        const std::uint32_t perSector = v.geo.sectorSize / kEntrySize;
        if (moving.index / perSector == target.index / perSector) {
            std::uint8_t* e = nullptr;
            SectorRef s = EntrySector(v, dir, moving.index, &e);
            FreeSlot(v, index, fromKey, moving.index, e, s);
            v.order.Put32(s.data() + target.index % perSector * kEntrySize, moving.inode);
            index.byName.at(KeyOf(to)).inode = moving.inode;
            change.Done();
            StampDirectory(dir);
            return;
        }
        change.Done();
    }
    // The old name goes first: should the second write not happen, the target
    // still names what it named and the moving inode is only leaked.
    RemoveEntry(v, dir, from);
    // A failed sector write shows in ioStatus and not as an exception, hence the test after each
    // step. If the removal failed, the target has not been touched and only the old name is put
    // back.
    if (v.cache->ioStatus == SectorCache::kOk) {
        RepointEntry(v, dir, to, moving.inode);
        if (v.cache->ioStatus == SectorCache::kOk) return;
        RepointEntry(v, dir, to, target.inode);
    }
    AddEntry(v, dir, from, moving.inode);  // undone in memory at least
    Fail(kNoSpace);
}

bool IsEmptyDirectory(Volume& v, CoreInode* dir) { return IndexOf(v, dir).others == 0; }

void SetParentEntry(Volume& v, CoreInode* dir, std::uint32_t parent) {
    bool found = false;
    {
        IndexChange change(v, dir);
        const auto it = change.index().byName.find(u"..");
        if (it != change.index().byName.end()) {
            std::uint8_t* e = nullptr;
            SectorRef s = EntrySector(v, dir, it->second.index, &e);
            v.order.Put32(e, parent);
            s.MarkDirty();
            it->second.inode = parent;
            found = true;
        }
        change.Done();
    }
    if (!found) AddEntry(v, dir, u"..", parent);
    StampDirectory(dir);
}

bool NextEntry(Volume& v, CoreInode* dir, std::uint32_t* index, DirEntry* entry) {
    // The index goes in as the start and comes out as the entry found, so a caller must add 1 to
    // get past it; it stays unchanged when nothing is left.
    return ScanEntries(
        v, dir,
        [&](std::uint8_t* e, std::uint32_t slot, SectorRef&) {
            if (v.order.Get32(e) == 0) return false;
            *entry = DirEntry::Decode(e, v.order);
            *index = slot;
            return true;
        },
        *index);
}

namespace {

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
    // Stops before the last name: "/a/b/c" looks up a and b and returns b with the name "c", which
    // need not exist.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        RequireDirectory(dir.get());
        if (!IsDotName(names[i])) CheckPermission(v, dir.get(), 1);
        const std::uint32_t number = LookupEntry(v, dir.get(), names[i].substr(0, kNameUnits));
        if (number == 0) Fail(kNoEntry);
        dir = v.Get(number);
    }
    // Covers the last inode the loop fetched, which the loop's own test has not seen: "file/x"
    // fails here with 20.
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
        // Wildcards right after a star were skipped with it, so a '?' there asks for no unit:
        // "a*?" matches "a".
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
            // A run with more pattern after it settles on its first occurrence; only the last run
            // keeps looking for a later one.
            if (runMatched && runEnd < p.size()) {
                i = runEnd;
                k = from + m;
                break;
            }
            // Anchored, an occurrence must end the name: "*.txt" on "a.txt.txt" first matches up
            // to unit 5 of 9, goes on, and succeeds with the one ending at 9.
            if (runMatched && (!anchored || from + m == n.size())) return true;
            ++from;
        }
    }
}

}  // namespace

bool MatchesPattern(std::u16string_view pattern, std::u16string_view name) {
    if (pattern == u"*.*") return true;
    const std::size_t dot = pattern.rfind(u'.');
    // Only a pattern with something after its last dot is anchored: "*.txt" must reach the end of
    // the name, while "read" also matches "readme".
    const bool hasExtension = dot != std::u16string_view::npos && dot + 1 < pattern.size();
    if (Match(pattern, name, hasExtension)) return true;
    return !pattern.empty() && pattern.back() == u'.' && name.find(u'.') == std::u16string_view::npos;
}

}  // namespace Brenmoor::ContainerFS
