#include "Platform/Files/FileTree.h"

#include <vector>

#include "Platform/Files/FileSystemInternal.h"

namespace Brenmoor::Platform {

namespace {

std::string Child(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// A transfer buffer, allocated once per copy and never cleared (a fresh 1 MiB per file
// would cost more than copying a small file).
class CopyBuffer {
public:
    static constexpr std::size_t kSize = 1 << 20;
    char* data() { return bytes_.get(); }

private:
    std::unique_ptr<char[]> bytes_{new char[kSize]};
};

// Copies an open source into a new file; the target's write time follows.
DWORD CopyData(File& source, File& target, const FileInfo& info, CopyBuffer& buffer) {
    for (std::uint64_t offset = 0;;) {
        std::size_t got = 0;
        if (DWORD e = source.ReadAt(offset, buffer.data(), CopyBuffer::kSize, &got);
            e != ERROR_SUCCESS)
            return e;
        if (got == 0) break;
        if (DWORD e = WriteAll(target, offset, std::string_view(buffer.data(), got));
            e != ERROR_SUCCESS)
            return e;
        offset += got;
    }
    return target.SetTimes(&info.lastAccessTime, &info.lastWriteTime);
}

DWORD OpenForCopy(const std::string& from, std::unique_ptr<File>* source, FileInfo* info) {
    OpenMode readMode;
    readMode.read = true;
    readMode.shareRead = true;
    if (DWORD e = FileSystem::Current()->Open(from, readMode, source, nullptr); e != ERROR_SUCCESS)
        return e;
    return (*source)->GetInfo(info);
}

// A copy keeps its source's permissions, except that it never lets others write: the
// data it carries must not become writable by another user on the way.
unsigned CopyPermissions(const FileInfo& source) { return source.permissions & ~0022u; }

// The copy gets its permissions at creation (read-only ones too: the open that creates
// the file may still write it).
OpenMode CopyTargetMode(const FileInfo& source) {
    OpenMode mode;
    mode.write = true;
    mode.create = OpenMode::Create::CreateNew;
    mode.permissions = CopyPermissions(source);
    return mode;
}

DWORD CopyOneFile(const std::string& from, const std::string& to, CopyBuffer& buffer) {
    std::unique_ptr<File> source;
    FileInfo info;
    if (DWORD e = OpenForCopy(from, &source, &info); e != ERROR_SUCCESS) return e;
    std::unique_ptr<File> target;
    if (DWORD e = FileSystem::Current()->Open(to, CopyTargetMode(info), &target, nullptr);
        e != ERROR_SUCCESS)
        return e;
    return CopyData(*source, *target, info, buffer);
}

// A folder is filled while only its owner may enter it, and gets its source's
// permissions once full (a read-only one could not be filled).
DWORD CopyTreeWith(const std::string& from, const FileInfo& folder, const std::string& to,
                   CopyBuffer& buffer) {
    FileSystem* fs = FileSystem::Current();
    if (DWORD e = fs->MakeDirectory(to, 0700); e != ERROR_SUCCESS) return e;
    std::vector<std::string> names;
    if (DWORD e = fs->ListDirectory(from, &names); e != ERROR_SUCCESS) return e;
    for (const std::string& name : names) {
        const std::string source = Child(from, name);
        FileInfo info;
        if (DWORD e = fs->GetInfo(source, &info); e != ERROR_SUCCESS) return e;
        if (info.isDirectory && info.isLink) return ERROR_NOT_SUPPORTED;
        const DWORD e = info.isDirectory ? CopyTreeWith(source, info, Child(to, name), buffer)
                                         : CopyOneFile(source, Child(to, name), buffer);
        if (e != ERROR_SUCCESS) return e;
    }
    return fs->SetPermissions(to, CopyPermissions(folder));
}

}  // namespace

DWORD RemoveTree(const std::string& path) {
    FileSystem* fs = FileSystem::Current();
    FileInfo info;
    if (DWORD e = fs->GetInfo(path, &info); e != ERROR_SUCCESS) {
        // GetInfo follows links: a dangling one is still a name to remove.
        const bool missing = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
        return missing && fs->RemoveFile(path) == ERROR_SUCCESS ? ERROR_SUCCESS : e;
    }
    if (info.isLink || !info.isDirectory) {
        // Removing a name needs no write permission on the file itself.
        return fs->RemoveFile(path);
    }
    // A read-only folder refuses the removal of its entries.
    if (info.readOnly) fs->SetReadOnly(path, false);
    std::vector<std::string> names;
    if (DWORD e = fs->ListDirectory(path, &names); e != ERROR_SUCCESS) return e;
    for (const std::string& name : names) {
        if (DWORD e = RemoveTree(Child(path, name)); e != ERROR_SUCCESS) return e;
    }
    return fs->RemoveDirectory(path);
}

DWORD CopyFileReplacing(const std::string& from, const std::string& to) {
    FileSystem* fs = FileSystem::Current();
    std::unique_ptr<File> source;
    FileInfo info;
    if (DWORD e = OpenForCopy(from, &source, &info); e != ERROR_SUCCESS) return e;
    std::unique_ptr<File> target;
    std::string temp;
    if (DWORD e = CreateTemporaryBeside(to, CopyTargetMode(info), &target, &temp);
        e != ERROR_SUCCESS)
        return e;
    CopyBuffer buffer;
    DWORD e = CopyData(*source, *target, info, buffer);
    if (e == ERROR_SUCCESS) e = target->Sync();
    target.reset();
    if (e == ERROR_SUCCESS) e = fs->Rename(temp, to, true);
    if (e != ERROR_SUCCESS) fs->RemoveFile(temp);
    return e;
}

DWORD CopyTree(const std::string& from, const std::string& to) {
    FileInfo folder;
    if (DWORD e = FileSystem::Current()->GetInfo(from, &folder); e != ERROR_SUCCESS) return e;
    if (!folder.isDirectory) return ERROR_DIRECTORY;
    CopyBuffer buffer;
    return CopyTreeWith(from, folder, to, buffer);
}

DWORD AppendToFile(const std::string& path, std::string_view bytes) {
    OpenMode mode;
    mode.write = true;
    mode.append = true;
    mode.shareRead = true;
    mode.shareWrite = true;
    mode.shareDelete = true;
    mode.create = OpenMode::Create::OpenOrCreate;
    std::unique_ptr<File> file;
    if (DWORD e = FileSystem::Current()->Open(path, mode, &file, nullptr); e != ERROR_SUCCESS)
        return e;
    return WriteAll(*file, 0, bytes);
}

DWORD TreeSize(const std::string& path, std::uint64_t* bytes) {
    FileSystem* fs = FileSystem::Current();
    FileInfo info;
    if (DWORD e = fs->GetInfo(path, &info); e != ERROR_SUCCESS) return e;
    if (!info.isDirectory) {
        *bytes += info.size;
        return ERROR_SUCCESS;
    }
    // Listed before the link is refused: one that another user put there is the gate's
    // refusal, with its reason.
    std::vector<std::string> names;
    if (DWORD e = fs->ListDirectory(path, &names); e != ERROR_SUCCESS) return e;
    if (info.isLink) return ERROR_NOT_SUPPORTED;
    for (const std::string& name : names) {
        if (DWORD e = TreeSize(Child(path, name), bytes); e != ERROR_SUCCESS) return e;
    }
    return ERROR_SUCCESS;
}

DWORD FileSystemOf(const std::string& path, std::uint64_t* device, SpaceInfo* space) {
    FileSystem* fs = FileSystem::Current();
    std::string folder = WithoutTrailingSlashes(path);
    for (;;) {
        FileInfo info;
        if (fs->GetInfo(folder, &info) == ERROR_SUCCESS) {
            if (!info.isDirectory) folder = ParentFolder(folder);
            *device = info.device;
            return fs->GetSpace(folder, space);
        }
        const std::string parent = ParentFolder(folder);
        if (parent == folder) return ERROR_PATH_NOT_FOUND;
        folder = parent;
    }
}

}  // namespace Brenmoor::Platform
