// Replacing a file whole: temporary names, leftovers, and the replacement itself.
#include <cctype>
#include <cstdio>

#include "Platform/Base/Random.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Files/FileSystemInternal.h"

namespace Brenmoor::Platform {

namespace {

std::string FileNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A bare name has the parent ".", so "a.db" gives "./"; the root keeps its single slash, so the
// result can be put straight before a name without making "//".
std::string FolderPrefix(const std::string& path) {
    const std::string folder = ParentFolder(path);
    return folder == "/" ? "/" : folder + "/";
}

// Empty text fails, so an absent run of digits never counts as one. The cast matters because the
// ctype tests are undefined for a negative char.
bool AllOf(std::string_view text, int (*test)(int)) {
    for (char c : text)
        if (!test(static_cast<unsigned char>(c))) return false;
    return !text.empty();
}

}  // namespace

// The shape is ".name.<16 hex digits>.tmp", which IsTemporaryNameOf must go on recognising. The
// random part takes 21 characters and its terminator, so it fits the 24 bytes. An empty result
// means the random source failed.
std::string TemporaryNameFor(std::string_view name) {
    std::uint64_t draw = 0;
    if (!FillRandom(&draw, sizeof draw)) return {};
    char random[24];
    std::snprintf(random, sizeof random, ".%016llx.tmp", static_cast<unsigned long long>(draw));
    return "." + std::string(name) + random;
}

// Takes both the random form and one with two decimal numbers. For the name "a.db",
// ".a.db.0123456789abcdef.tmp" has 26 characters, so the middle starts at 6 and is 26 - 4 - 2 - 4
// = 16 long.
bool IsTemporaryNameOf(std::string_view candidate, std::string_view name) {
    constexpr std::string_view kTmp = ".tmp";
    if (candidate.size() < name.size() + 2 + kTmp.size() || candidate[0] != '.' ||
        candidate.substr(1, name.size()) != name || candidate[name.size() + 1] != '.' ||
        candidate.substr(candidate.size() - kTmp.size()) != kTmp)
        return false;
    const std::string_view middle =
        candidate.substr(name.size() + 2, candidate.size() - name.size() - 2 - kTmp.size());
    if (middle.size() == 16 && AllOf(middle, [](int c) { return std::isxdigit(c); })) return true;
    const std::size_t dot = middle.find('.');
    return dot != std::string_view::npos &&
           AllOf(middle.substr(0, dot), [](int c) { return std::isdigit(c); }) &&
           AllOf(middle.substr(dot + 1), [](int c) { return std::isdigit(c); });
}

bool IsTemporaryName(std::string_view candidate) {
    constexpr std::string_view kTmp = ".tmp";
    if (!candidate.ends_with(kTmp)) return false;
    // The file's name ends before the random digits, or before the process id and counter.
    const std::string_view body = candidate.substr(0, candidate.size() - kTmp.size());
    // For ".a.12.34.tmp" the body is ".a.12.34": the last dot proposes the name "a.12", which
    // leaves only "34" and fails; the dot before it proposes "a", which leaves "12.34" and
    // matches. An index below 2 would leave no name after the leading dot.
    const std::size_t last = body.rfind('.');
    if (last == std::string_view::npos || last < 2) return false;
    if (IsTemporaryNameOf(candidate, body.substr(1, last - 1))) return true;
    const std::size_t before = body.rfind('.', last - 1);
    return before != std::string_view::npos && before >= 2 &&
           IsTemporaryNameOf(candidate, body.substr(1, before - 1));
}

DWORD CreateTemporaryBeside(const std::string& path, OpenMode mode, std::unique_ptr<File>* file,
                            std::string* temporary) {
    mode.create = OpenMode::Create::CreateNew;
    DWORD e = ERROR_FILE_EXISTS;
    // Only a name already taken is worth another draw; any other error ends the loop at once, and
    // so does success.
    for (int attempt = 0; attempt < 16 && (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS);
         ++attempt) {
        const std::string name = TemporaryNameFor(FileNameOf(path));
        if (name.empty()) return GetLastError();
        *temporary = FolderPrefix(path) + name;
        e = FileSystem::Current()->Open(*temporary, mode, file, nullptr);
    }
    return e;
}

DWORD RemoveStaleTemporaries(const std::string& path) {
    FileSystem* fs = FileSystem::Current();
    std::vector<std::string> names;
    if (DWORD e = fs->ListDirectory(ParentFolder(path), &names); e != ERROR_SUCCESS) return e;
    DWORD result = ERROR_SUCCESS;
    const std::string file = FileNameOf(path);
    for (const std::string& name : names) {
        if (!IsTemporaryNameOf(name, file)) continue;
        const DWORD e = fs->RemoveFile(FolderPrefix(path) + name);
        // A leftover that vanished since the listing is no failure. Other failures do not stop the
        // loop, and the last one is returned.
        if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) result = e;
    }
    return result;
}

FileReplacement::~FileReplacement() { Abandon(); }

DWORD FileReplacement::Begin(const std::string& path, unsigned permissions) {
    // An object may be begun again: whatever an earlier Begin left uncommitted is removed first.
    Abandon();
    OpenMode mode;
    mode.write = true;
    mode.permissions = permissions;
    DWORD e = CreateTemporaryBeside(path, mode, &file_, &temporary_);
    if (e == ERROR_SUCCESS) path_ = path;
    return e;
}

DWORD FileReplacement::Write(std::uint64_t offset, const void* bytes, std::size_t count) {
    if (!file_) return ERROR_INVALID_HANDLE;
    return WriteAll(*file_, offset, std::string_view(static_cast<const char*>(bytes), count));
}

DWORD FileReplacement::Commit() {
    if (!file_) return ERROR_INVALID_HANDLE;
    FileSystem* fs = FileSystem::Current();
    // The bytes must be on disk before the rename, or a crash could leave the final name on a file
    // without its contents.
    DWORD e = file_->Sync();
    file_.reset();
    if (e == ERROR_SUCCESS) e = fs->Rename(temporary_, path_, true);
    if (e != ERROR_SUCCESS) {
        Abandon();
        return e;
    }
    // The temporary name now belongs to nobody, so it is forgotten before the destructor's Abandon
    // could try to remove it. An error from the folder sync below comes after the new file is
    // already in place.
    temporary_.clear();
    return fs->SyncDirectory(ParentFolder(path_));
}

void FileReplacement::Abandon() {
    file_.reset();
    if (!temporary_.empty()) FileSystem::Current()->RemoveFile(temporary_);
    temporary_.clear();
}

// On a failed Begin or Write the local object's destructor removes the temporary, and the old file
// stays as it was.
DWORD ReplaceFileAtomically(const std::string& path, std::string_view bytes, unsigned permissions) {
    FileReplacement replacement;
    DWORD e = replacement.Begin(path, permissions);
    if (e == ERROR_SUCCESS) e = replacement.Write(0, bytes.data(), bytes.size());
    return e == ERROR_SUCCESS ? replacement.Commit() : e;
}

}  // namespace Brenmoor::Platform
