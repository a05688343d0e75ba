// FindFirstFile / FindNextFile: folder listings with the platform's wildcards.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Platform/Files/FileSystem.h"
#include "Platform/Files/Path.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Platform {
namespace {

// Lists folders through search handles. FindFirstFileW splits its argument into folder and
// pattern, reads the folder's names once, sorts and filters them, and keeps the matches in a
// heap-allocated FindHandle. FindNextFileW resumes that object through NextInto until the names
// run out, and FindClose deletes it. Sizes, times and attributes are looked up only when an entry
// is handed out, so the names are a snapshot but the details are current. The position in a handle
// is plain unlocked state, so calls on one handle must come one at a time.
bool SameLetter(char16_t a, char16_t b) {
    return a == b || NamesEqualIgnoringCase(std::u16string_view(&a, 1), std::u16string_view(&b, 1));
}

// '*' any run, '?' one character; iterative with one backtrack point.
bool Glob(std::u16string_view pattern, std::u16string_view name) {
    std::size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            // Let the star match nothing at first and remember where to resume; an earlier star
            // needs no second try once a later one is reached.
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == u'?' || SameLetter(pattern[p], name[n]))) {
            ++p, ++n;
        } else if (starP != std::u16string_view::npos) {
            // Mismatch after a star: let it take one more character and retry. For "a*c" against
            // "abcc" the star takes "b", then "bc", and the last 'c' matches the end of the
            // pattern.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    // Stars left over match the empty run; anything else left means the name was too short.
    return p == pattern.size();
}

// The platform's matching rules on top of the plain wildcards: "*.*" is every name,
// "name.*" also matches "name", and a trailing '.' asks for a name without a dot.
bool MatchesPattern(std::u16string_view pattern, std::u16string_view name) {
    if (pattern == u"*" || pattern == u"*.*") return true;
    // "read*." finds "readme" but not "readme.txt": a name with a dot is refused, then the pattern
    // is matched without its final dot. The pattern ".." is kept out so that it stays a literal
    // name.
    if (pattern.size() > 1 && pattern.back() == u'.' && pattern != u"..") {
        if (name.find(u'.') != std::u16string_view::npos) return false;
        return Glob(pattern.substr(0, pattern.size() - 1), name);
    }
    if (Glob(pattern, name)) return true;
    // Reached only when the plain match failed: "make.*" cannot match "makefile" or "make" by
    // itself, but with the last two characters cut off it equals "make".
    if (pattern.size() > 2 && pattern.substr(pattern.size() - 2) == u".*")
        return name.find(u'.') == std::u16string_view::npos &&
               Glob(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

class FindHandle final : public HandleObject {
public:
    FindHandle(std::string folder, std::vector<std::string> names)
        : folder_(std::move(folder)), names_(std::move(names)) {}

    // The next entry that still exists, or false at the end.
    bool Next(std::u16string* name, FileInfo* info) {
        while (index_ < names_.size()) {
            // The index moves on before the lookup, so an entry that has vanished is skipped for
            // good and cannot stall the loop.
            const std::string& entry = names_[index_++];
            const std::string path =
                entry == "." ? folder_ : (folder_ == "/" ? "/" : folder_ + "/") + entry;
            if (FileSystem::Current()->GetInfo(path, info) != ERROR_SUCCESS) continue;
            *name = Utf8ToWide(entry);
            return true;
        }
        return false;
    }

private:
    std::string folder_;
    std::vector<std::string> names_;
    std::size_t index_ = 0;
};

DWORD AttributesOf(std::u16string_view name, const FileInfo& info) {
    DWORD attributes = 0;
    if (info.isDirectory) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    // A folder without write permission is not reported as read-only, only files are.
    if (info.readOnly && !info.isDirectory) attributes |= FILE_ATTRIBUTE_READONLY;
    if (info.isLink) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    // Dot names count as hidden, except the entries "." (ruled out by its length) and "..".
    if (name.size() > 1 && name[0] == u'.' && name != u"..") attributes |= FILE_ATTRIBUTE_HIDDEN;
    // FILE_ATTRIBUTE_NORMAL stands alone: it is reported only when no other attribute is set.
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

void Fill(std::u16string_view name, const FileInfo& info, WIN32_FIND_DATAW* data) {
    // The zeroing also ends cFileName, since the copy below writes no terminator; the name must
    // therefore be shorter than MAX_PATH, which NextInto checks.
    std::memset(data, 0, sizeof *data);
    data->dwFileAttributes = AttributesOf(name, info);
    data->ftCreationTime = info.creationTime;
    data->ftLastAccessTime = info.lastAccessTime;
    data->ftLastWriteTime = info.lastWriteTime;
    data->nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(info.size & 0xFFFFFFFFu);
    std::char_traits<char16_t>::copy(data->cFileName, name.data(), name.size());
}

bool NextInto(FindHandle* find, WIN32_FIND_DATAW* data) {
    std::u16string name;
    FileInfo info;
    while (find->Next(&name, &info)) {
        if (name.size() >= MAX_PATH) continue;  // cannot be returned in the record
        Fill(name, info, data);
        return true;
    }
    return false;
}

void ToNarrow(const WIN32_FIND_DATAW& wide, WIN32_FIND_DATAA* narrow) {
    std::memset(narrow, 0, sizeof *narrow);
    narrow->dwFileAttributes = wide.dwFileAttributes;
    narrow->ftCreationTime = wide.ftCreationTime;
    narrow->ftLastAccessTime = wide.ftLastAccessTime;
    narrow->ftLastWriteTime = wide.ftLastWriteTime;
    narrow->nFileSizeHigh = wide.nFileSizeHigh;
    narrow->nFileSizeLow = wide.nFileSizeLow;
    const std::string name =
        WideToNarrow(wide.cFileName, CP_ACP);  // one byte per unit: always fits
    std::memcpy(narrow->cFileName, name.data(), std::min<std::size_t>(name.size(), MAX_PATH - 1));
}

}  // namespace
}  // namespace Brenmoor::Platform

using namespace Brenmoor::Platform;

HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findFileData) {
    if (fileName == nullptr || findFileData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::u16string_view full(fileName);
    const std::u16string_view folder = PathFolderPart(full);
    const std::u16string_view pattern = PathFileName(full);
    // A path that ends in a separator leaves no pattern, and nothing is searched for.
    if (pattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string native;
    if (!NativePath(folder.empty() ? std::u16string_view(u".") : folder, &native))
        return INVALID_HANDLE_VALUE;
    std::vector<std::string> names;
    if (DWORD e = FileSystem::Current()->ListDirectory(native, &names); e != ERROR_SUCCESS) {
        // A folder part that names something other than a folder is reported as a missing path.
        SetLastError(e == ERROR_DIRECTORY ? ERROR_PATH_NOT_FOUND : e);
        return INVALID_HANDLE_VALUE;
    }
    // The order of the platform's file system: by name without regard to case.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return CompareNoCaseAscii(std::string_view(a), std::string_view(b)) < 0;
    });
    // Added after the sort so that they lead the listing; they still have to pass the pattern
    // below.
    names.insert(names.begin(), {".", ".."});
    std::vector<std::string> matching;
    for (std::string& name : names)
        if (MatchesPattern(pattern, Utf8ToWide(name))) matching.push_back(std::move(name));
    auto* find = new FindHandle(native, std::move(matching));
    // The first match is delivered by the call itself. With no match, or none that can still be
    // looked up, the handle is dropped and the caller gets an error, never an empty search.
    if (!NextInto(find, findFileData)) {
        delete find;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return find;
}

HANDLE FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findFileData) {
    if (fileName == nullptr || findFileData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    WIN32_FIND_DATAW wide;
    const std::u16string name = NarrowToWide(fileName, CP_ACP);
    HANDLE h = FindFirstFileW(name.c_str(), &wide);
    // On failure the record was not filled, so the caller's structure is left alone.
    if (h != INVALID_HANDLE_VALUE) ToNarrow(wide, findFileData);
    return h;
}

BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findFileData) {
    // The cast yields null for a handle of another kind, such as an open file, which is then
    // refused.
    auto* find = dynamic_cast<FindHandle*>(FromHandle(findFile));
    if (find == nullptr || findFileData == nullptr) {
        SetLastError(find == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!NextInto(find, findFileData)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return TRUE;
}

BOOL FindNextFileA(HANDLE findFile, LPWIN32_FIND_DATAA findFileData) {
    WIN32_FIND_DATAW wide;
    // Checked before the wide call, which would otherwise consume an entry that could not be
    // delivered.
    if (findFileData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!FindNextFileW(findFile, &wide)) return FALSE;
    ToNarrow(wide, findFileData);
    return TRUE;
}

BOOL FindClose(HANDLE findFile) {
    auto* find = dynamic_cast<FindHandle*>(FromHandle(findFile));
    if (find == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete find;
    return TRUE;
}
