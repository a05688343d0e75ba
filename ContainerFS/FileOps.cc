#include "ContainerFS/FileOps.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ContainerFS/Directory.h"
#include "ContainerFS/FileData.h"

namespace Brenmoor::ContainerFS {

namespace {

OpenFile& Entry(Volume& v, int fd) {
    if (fd < 0 || fd >= kTableSize || v.descriptors[fd] < 0) Fail(kBadHandle);
    return v.files[v.descriptors[fd]];
}

// The entry's access must hold `bits` (4 read, 2 write): 5 when it has none at all.
OpenFile& EntryFor(Volume& v, int fd, std::uint8_t bits) {
    OpenFile& f = Entry(v, fd);
    if ((f.access & bits) != bits) Fail(f.access == 0 ? kIoError : kBadHandle);
    return f;
}

std::uint8_t AccessOf(int flags) {
    static constexpr std::uint8_t kAccess[4] = {4, 2, 6, 0};
    return kAccess[flags & 3];
}

// Looks the last name of a walk up (search permission unless it is "." or "..").
std::uint32_t LookupLast(Volume& v, WalkResult& w) {
    if (!IsDotName(w.name)) CheckPermission(v, w.parent.get(), 1);
    return LookupEntry(v, w.parent.get(), w.name);
}

// A new inode of `mode` with `links`, written before anything names it.
InodeRef NewInode(Volume& v, std::uint16_t mode, std::uint16_t links) {
    InodeRef inode = v.Get(v.AllocateInode());
    inode->d = Inode{};
    inode->d.mode = mode;
    inode->d.links = links;
    inode->stampAccess = inode->stampModify = inode->stampChange = true;
    v.WriteInode(inode.get());
    return inode;
}

// Enters the written inode in `parent` as `name`; the inode is freed again (at its
// release) when the entry cannot be added.
void EnterInode(Volume& v, CoreInode* parent, std::u16string_view name, CoreInode* inode) {
    try {
        v.Barrier();  // the entry never names an inode the host file does not hold
        AddEntry(v, parent, name, inode->number);
    } catch (const VolumeError&) {
        inode->d.links = 0;
        throw;
    }
}

void FillStat(Volume& v, CoreInode* inode, trn_stat* s) {
    v.ApplyStamps(inode);
    const Inode& d = inode->d;
    s->dev = 1;
    s->ino = inode->number;
    s->mode = d.mode | std::uint32_t(d.links) << 16;
    s->uid = d.uid | std::uint32_t(d.gid) << 16;
    s->reserved = 0;
    s->size = d.size;
    s->atime = d.atime;
    s->mtime = d.mtime;
    s->ctime = d.ctime;
}

// Truncation on open: the emptied inode is one sector write, and only after it the
// clusters are freed.
void EmptyFile(Volume& v, CoreInode* inode) {
    CheckPermission(v, inode, 2);
    const std::vector<std::uint32_t> freed = UnmapClusters(v, inode, 0);
    inode->d.size = 0;
    inode->stampModify = inode->stampChange = true;
    v.WriteInode(inode);
    FreeClusters(v, freed);
}

}  // namespace

int OpenDescriptor(Volume& v, std::u16string_view path, int flags, int mode) {
    const auto fd = std::find(v.descriptors.begin(), v.descriptors.end(), -1);
    if (fd == v.descriptors.end()) Fail(kTooManyOpen);
    const auto entry = std::find_if(v.files.begin(), v.files.end(),
                                    [](const OpenFile& f) { return f.refs == 0; });
    if (entry == v.files.end()) Fail(kTableFull);
    const std::uint8_t access = AccessOf(flags);
    InodeRef inode;
    bool created = false;
    if (flags & TRN_O_CREAT) {
        WalkResult w = WalkPath(v, path);
        const std::uint32_t number = LookupLast(v, w);
        if (number != 0 && (flags & TRN_O_EXCL)) Fail(kExists);
        if (number != 0) {
            inode = v.Get(number);
        } else {
            if (v.readOnly) Fail(kReadOnly);
            CheckPermission(v, w.parent.get(), 3);
            inode = NewInode(v, std::uint16_t((mode & 0xDFF & v.creationMask) | kModeFile), 1);
            EnterInode(v, w.parent.get(), w.name, inode.get());
            created = true;
        }
    } else {
        inode = ResolvePath(v, path);
    }
    if (!created) {
        if (access != 0) CheckPermission(v, inode.get(), access);
        if (inode->d.IsDirectory() && (access & 2)) Fail(kIsDirectory);
        if ((flags & TRN_O_TRUNC) && !inode->d.IsDirectory()) EmptyFile(v, inode.get());
    }
    *entry = OpenFile{flags, 1, inode.Detach(), 0, access};
    *fd = int(entry - v.files.begin());
    return int(fd - v.descriptors.begin());
}

void CloseDescriptor(Volume& v, int fd) {
    OpenFile& f = Entry(v, fd);
    v.descriptors[fd] = -1;
    if (--f.refs == 0) {
        CoreInode* inode = f.inode;
        f = OpenFile{};
        v.Put(inode);
    }
}

void CloseAllDescriptors(Volume& v) {
    for (int fd = 0; fd < kTableSize; ++fd) {
        if (v.descriptors[fd] >= 0) CloseDescriptor(v, fd);
    }
}

int ReadDescriptor(Volume& v, int fd, void* buffer, unsigned int length) {
    OpenFile& f = EntryFor(v, fd, 4);
    if (length == 0) return 0;
    if (length > 0x7FFFFFFFu || std::uint64_t(f.position) + length > 0x100000000ull) Fail(kInvalid);
    const std::uint32_t n = ReadData(v, f.inode, f.position, static_cast<std::uint8_t*>(buffer), length);
    f.position += n;
    return int(n);
}

int WriteDescriptor(Volume& v, int fd, const void* buffer, unsigned int length) {
    OpenFile& f = EntryFor(v, fd, 2);
    if (length == 0) return 0;
    if (length > 0x7FFFFFFFu || std::uint64_t(f.position) + length > 0x100000000ull) Fail(kInvalid);
    // Moving to the end comes before the size check, so an append cannot pass the limit.
    if (f.flags & TRN_O_APPEND) f.position = f.inode->d.size;
    if (std::uint64_t(f.position) + length > v.geo.maxFileSize) Fail(kTooLarge);
    const WriteOutcome out =
        WriteData(v, f.inode, f.position, static_cast<const std::uint8_t*>(buffer), length);
    f.position += out.written;
    if (out.error != 0) Fail(out.error);
    return int(out.written);
}

LONG SeekDescriptor(Volume& v, int fd, LONG offset, int origin) {
    OpenFile& f = Entry(v, fd);
    std::int64_t base = 0;
    if (origin == 1) {
        base = f.position;
    } else if (origin == 2) {
        base = f.inode->d.size;
    } else if (origin != 0) {
        Fail(kInvalid);
    }
    const std::int64_t target = base + offset;
    if (target < 0 || target > 0x7FFFFFFF) Fail(kInvalid);
    if (std::uint32_t(target) != f.position) f.inode->movedBySeek = true;
    f.position = std::uint32_t(target);
    return LONG(target);
}

LONG DescriptorLength(Volume& v, int fd) { return LONG(Entry(v, fd).inode->d.size); }

void ChangeSize(Volume& v, int fd, LONG size) {
    OpenFile& f = EntryFor(v, fd, 2);
    if (size < 0) Fail(kInvalid);
    CoreInode* inode = f.inode;
    const std::uint32_t oldSize = inode->d.size;
    const auto target = std::uint32_t(size);
    if (target > oldSize) {
        if (target > v.geo.maxFileSize) Fail(kTooLarge);
        static constexpr std::uint8_t kZeros[512] = {};
        for (std::uint32_t p = oldSize; p < target;) {
            const std::uint32_t n = std::min<std::uint32_t>(512, target - p);
            const WriteOutcome out = WriteData(v, inode, p, kZeros, n);
            if (out.error != 0) Fail(out.error);
            p += n;
        }
        return;
    }
    TruncateData(v, inode, target);
    inode->stampModify = inode->stampChange = true;
    if (f.position > target) f.position = oldSize;
}

void StatDescriptor(Volume& v, int fd, trn_stat* status) {
    if (status == nullptr) Fail(kInvalid);
    FillStat(v, Entry(v, fd).inode, status);
}

void StatPath(Volume& v, std::u16string_view path, trn_stat* status) {
    if (status == nullptr) Fail(kInvalid);
    InodeRef inode = ResolvePath(v, path);
    FillStat(v, inode.get(), status);
}

void MakeDirectory(Volume& v, std::u16string_view path) {
    WalkResult w = WalkPath(v, path);
    CoreInode* parent = w.parent.get();
    if (LookupLast(v, w) != 0) Fail(kExists);
    if (parent->d.links >= 0x7FFF) Fail(kTooManyLinks);
    if (v.readOnly) Fail(kReadOnly);
    CheckPermission(v, parent, 3);
    // The new directory is whole on the host file, and the parent counts its "..",
    // before the parent names it: a crash between leaves a leak, never a directory
    // without "." and "..".
    InodeRef dir = NewInode(v, std::uint16_t(kModeDirectory | (v.creationMask & 0x1FF)), 2);
    try {
        AddEntry(v, dir.get(), u".", dir->number);
        AddEntry(v, dir.get(), u"..", parent->number);
    } catch (const VolumeError&) {
        dir->d.links = 0;
        throw;
    }
    ++parent->d.links;
    v.WriteInode(parent);
    try {
        EnterInode(v, parent, w.name, dir.get());
    } catch (const VolumeError&) {
        --parent->d.links;
        v.WriteInode(parent);
        throw;
    }
}

namespace {

// What is left to do once the entry of the empty directory `dir` is gone from
// `parent`: its own "." and ".." go, and the parent counts one ".." fewer.
void DropDirectory(Volume& v, CoreInode* parent, CoreInode* dir) {
    dir->d.links = dir->d.links > 0 ? dir->d.links - 1 : 0;
    dir->stampChange = true;
    dir->dirty = true;
    try {
        RemoveEntry(v, dir, u".");
        dir->d.links = dir->d.links > 0 ? dir->d.links - 1 : 0;
        RemoveEntry(v, dir, u"..");
    } catch (const VolumeError&) {
        // A directory that is gone from its parent is gone; a missing "." or ".."
        // inside it changes nothing.
    }
    dir->d.links = 0;
    if (parent->d.links > 0) --parent->d.links;
    v.WriteInode(parent);
}

// The file's entry is gone: one link fewer (freed at its last release).
void DropFile(CoreInode* file) {
    if (file->d.links > 0) --file->d.links;
    file->stampChange = true;
    file->dirty = true;
}

// Takes the empty directory `dir` (named `name` in `parent`) out of the tree.
void UnlinkDirectory(Volume& v, CoreInode* parent, std::u16string_view name, CoreInode* dir) {
    if (!IsEmptyDirectory(v, dir)) Fail(kNotEmpty);
    CheckPermission(v, parent, 3);
    RemoveEntry(v, parent, name);
    DropDirectory(v, parent, dir);
}

void UnlinkFile(Volume& v, CoreInode* parent, std::u16string_view name, CoreInode* file) {
    CheckPermission(v, parent, 3);
    RemoveEntry(v, parent, name);
    DropFile(file);
}

}  // namespace

void RemoveDirectory(Volume& v, std::u16string_view path) {
    WalkResult w = WalkPath(v, path);
    if (IsDotName(w.name)) Fail(kInvalid);
    const std::uint32_t number = LookupLast(v, w);
    if (number == 0) Fail(kNoEntry);
    InodeRef dir = v.Get(number);
    RequireDirectory(dir.get());
    if (number == kRootInode) Fail(kBusy);
    UnlinkDirectory(v, w.parent.get(), w.name, dir.get());
}

void RemoveFile(Volume& v, std::u16string_view path) {
    WalkResult w = WalkPath(v, path);
    const std::uint32_t number = LookupLast(v, w);
    if (number == 0) Fail(kNoEntry);
    if (number == kRootInode) Fail(kBusy);
    InodeRef file = v.Get(number);
    if (file->d.IsDirectory()) Fail(kNotPermitted);
    UnlinkFile(v, w.parent.get(), w.name, file.get());
}

namespace {

// Fails with 22 when `dir` lies on the chain of ".." from `start` up to the root.
void RefuseOwnSubtree(Volume& v, CoreInode* start, std::uint32_t dir) {
    InodeRef cur = v.Hold(start);
    for (std::uint32_t steps = 0; steps < v.geo.inodeCount; ++steps) {
        if (cur->number == dir) Fail(kInvalid);
        if (cur->number == kRootInode) return;
        const std::uint32_t parent = LookupEntry(v, cur.get(), u"..");
        if (parent == 0 || parent == cur->number) return;
        cur = v.Get(parent);
    }
    Fail(kInvalid);  // a loop of ".." entries: the tree is damaged
}

// Whether `target` may be replaced by what moves there: a directory by an (empty)
// directory, a file by a file.
void CheckReplace(Volume& v, CoreInode* target, bool movingDirectory) {
    const bool targetIsDirectory = target->d.IsDirectory();
    if (movingDirectory && !targetIsDirectory) Fail(kNotDirectory);
    if (!movingDirectory && targetIsDirectory) Fail(kIsDirectory);
    if (targetIsDirectory && !IsEmptyDirectory(v, target)) Fail(kNotEmpty);
}

// Makes the two entry changes of a rename between directories, or neither: a step
// whose sector could not be written (or that fails) is undone with what came
// before it.
template <typename Step1, typename Undo1, typename Step2, typename Undo2>
void TwoSteps(Volume& v, Step1 step1, Undo1 undo1, Step2 step2, Undo2 undo2) {
    auto failed = [&] { return v.cache->ioStatus != SectorCache::kOk; };
    auto undo = [&](auto fn) {
        try {
            fn();
        } catch (const VolumeError&) {
        }
    };
    const int earlier = v.cache->ioStatus;  // reported by the caller all the same
    v.cache->ioStatus = SectorCache::kOk;
    step1();
    if (failed()) {
        undo(undo1);
        Fail(kNoSpace);
    }
    try {
        step2();
    } catch (const VolumeError&) {
        undo(undo1);
        throw;
    }
    if (failed()) {
        undo(undo2);
        undo(undo1);
        Fail(kNoSpace);
    }
    v.cache->ioStatus = earlier;
}

// The two entry changes of a move between directories.
void MoveEntries(Volume& v, CoreInode* oldParent, std::u16string_view from, CoreInode* newParent,
                 std::u16string_view to, std::uint32_t number, std::uint32_t replaced) {
    TwoSteps(
        v,
        [&] {
            if (replaced != 0) {
                RepointEntry(v, newParent, to, number);
            } else {
                AddEntry(v, newParent, to, number);
            }
        },
        [&] {
            if (replaced != 0) {
                RepointEntry(v, newParent, to, replaced);
            } else {
                RemoveEntry(v, newParent, to);
            }
        },
        [&] { RemoveEntry(v, oldParent, from); }, [&] { AddEntry(v, oldParent, from, number); });
}

// A rename between two directories: the new entry first, then the old one goes.
// Meanwhile the moving inode counts one link more, so a crash between the two
// leaves two entries that its link count covers.
void MoveBetween(Volume& v, CoreInode* oldParent, std::u16string_view from, CoreInode* newParent,
                 std::u16string_view to, CoreInode* moving, std::uint32_t replaced) {
    const std::uint32_t number = moving->number;
    ++moving->d.links;
    v.WriteInode(moving);
    try {
        v.Barrier();
        MoveEntries(v, oldParent, from, newParent, to, number, replaced);
    } catch (const VolumeError&) {
        --moving->d.links;
        v.WriteInode(moving);
        throw;
    }
    --moving->d.links;
    v.WriteInode(moving);
}

}  // namespace

void RenamePath(Volume& v, std::u16string_view oldPath, std::u16string_view newPath) {
    WalkResult from = WalkPath(v, oldPath);
    WalkResult to = WalkPath(v, newPath);
    if (IsDotName(from.name) || IsDotName(to.name)) Fail(kInvalid);
    CoreInode* oldParent = from.parent.get();
    CoreInode* newParent = to.parent.get();
    const std::uint32_t number = LookupLast(v, from);
    if (number == 0) Fail(kNoEntry);
    InodeRef moving = v.Get(number);
    const bool isDirectory = moving->d.IsDirectory();
    const bool sameParent = oldParent == newParent;
    if (isDirectory && !sameParent) RefuseOwnSubtree(v, newParent, number);
    CheckPermission(v, oldParent, 3);
    CheckPermission(v, newParent, 3);
    const std::uint32_t existing = LookupLast(v, to);
    if (existing == number) return;
    InodeRef target;
    if (existing != 0) {
        target = v.Get(existing);
        CheckReplace(v, target.get(), isDirectory);
    } else if (isDirectory && !sameParent && newParent->d.links > 32766) {
        Fail(kTooManyLinks);
    }
    // Within one directory the switch is a single sector write: the entry renamed
    // in place, or the target's entry made to name the moving inode.
    if (sameParent && existing == 0) {
        RenameEntry(v, oldParent, from.name, to.name);
    } else if (sameParent) {
        ReplaceEntry(v, oldParent, from.name, to.name);
    } else {
        MoveBetween(v, oldParent, from.name, newParent, to.name, moving.get(), existing);
    }
    if (target && target->d.IsDirectory()) {
        DropDirectory(v, newParent, target.get());
    } else if (target) {
        DropFile(target.get());
    }
    if (isDirectory && !sameParent) {
        SetParentEntry(v, moving.get(), newParent->number);
        --oldParent->d.links;
        ++newParent->d.links;
        v.WriteInode(oldParent);
        v.WriteInode(newParent);
    }
    moving->stampChange = true;
    moving->dirty = true;
}

void ChangeDirectory(Volume& v, std::u16string_view path) {
    InodeRef dir = ResolvePath(v, path);
    RequireDirectory(dir.get());
    CheckPermission(v, dir.get(), 1);
    CoreInode* previous = v.cwd;
    v.cwd = dir.Detach();
    v.Put(previous);
}

namespace {

// The name under which `parent` lists inode `child` ("." and ".." skipped).
std::u16string NameIn(Volume& v, CoreInode* parent, std::uint32_t child) {
    DirEntry e;
    for (std::uint32_t i = 0; NextEntry(v, parent, &i, &e); ++i) {
        if (e.inode != child) continue;
        std::u16string name(e.name.data(), e.NameLength());
        if (!IsDotName(name)) return name;
    }
    Fail(kNoEntry);
}

}  // namespace

void CurrentDirectory(Volume& v, WCHAR* buffer, int size) {
    if (buffer == nullptr || size < 3) Fail(kInvalid);
    InodeRef cur = v.Hold(v.cwd);
    if (cur->d.links == 0) Fail(kNoEntry);
    std::vector<std::u16string> names;
    while (cur->number != kRootInode) {
        const std::uint32_t parent = LookupEntry(v, cur.get(), u"..");
        if (parent == 0) Fail(kNoEntry);
        if (parent == cur->number) break;
        InodeRef up = v.Get(parent);
        names.push_back(NameIn(v, up.get(), cur->number));
        cur = std::move(up);
        if (names.size() > v.geo.inodeCount) Fail(kNoEntry);
    }
    std::u16string path;
    if (names.empty()) path.push_back(u'/');
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        path.push_back(u'/');
        path.append(*it);
    }
    if (path.size() + 1 > std::size_t(size)) Fail(kRange);
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = 0;
}

void CheckAccess(Volume& v, std::u16string_view path, int mode) {
    if (mode < 0 || mode > 7) Fail(kInvalid);
    InodeRef inode = ResolvePath(v, path);
    if (mode != 0) CheckPermission(v, inode.get(), mode);
}

void ChangeMode(Volume& v, std::u16string_view path, int mode) {
    InodeRef inode = ResolvePath(v, path);
    if (inode->d.uid != 0) Fail(kNotPermitted);
    if (v.readOnly) Fail(kReadOnly);
    std::uint16_t next = std::uint16_t((inode->d.mode & kModeTypeMask) | (mode & 0xDFF));
    if (inode->d.gid != 0) next &= ~0x400;
    inode->d.mode = next;
    inode->stampChange = true;
    inode->dirty = true;
}

namespace {

void FillFound(Volume& v, const DirEntry& e, trn_finddata* data) {
    InodeRef inode = v.Get(e.inode);
    v.ApplyStamps(inode.get());
    const Inode& d = inode->d;
    data->attrib = d.mode;
    data->time_create = d.ctime;
    data->time_access = d.atime;
    data->time_write = d.mtime;
    data->size = d.size;
    const std::size_t n = e.NameLength();
    std::copy_n(e.name.begin(), n, data->name);
    data->name[n] = 0;
}

}  // namespace

void StartSearch(Volume& v, std::u16string_view pattern, Search* search, trn_finddata* data) {
    if (data == nullptr) Fail(kInvalid);
    std::size_t cut = pattern.size();
    while (cut > 0 && !IsSeparator(pattern[cut - 1])) --cut;
    std::u16string_view name = pattern.substr(cut);
    if (name.size() > kNameUnits - 1) Fail(kNameTooLong);
    if (cut == 0) {
        search->directory = v.Hold(v.cwd);
        if (search->directory->d.links == 0) Fail(kNoEntry);
    } else {
        const std::u16string_view folder = pattern.substr(0, cut - 1);
        if (folder.size() > kMaxPathUnits - 1) Fail(kNameTooLong);
        search->directory = ResolvePath(v, folder.empty() ? pattern.substr(0, 1) : folder);
    }
    RequireDirectory(search->directory.get());
    CheckPermission(v, search->directory.get(), 4);
    search->pattern = std::u16string(name);
    search->next = 0;
    NextMatch(v, search, data);
}

void NextMatch(Volume& v, Search* search, trn_finddata* data) {
    if (data == nullptr) Fail(kInvalid);
    DirEntry e;
    while (NextEntry(v, search->directory.get(), &search->next, &e)) {
        ++search->next;
        if (!MatchesPattern(search->pattern, std::u16string_view(e.name.data(), e.NameLength()))) {
            continue;
        }
        FillFound(v, e, data);
        return;
    }
    Fail(kNoEntry);
}

}  // namespace Brenmoor::ContainerFS
