/*
 * Turns Windows-style path text into native paths in two stages: a textual mapping, then a disk
 * lookup that corrects letter case. NativePath runs both, handing the result of MapPathLexically
 * to ResolveCase, which asks the current FileSystem about one component after another.
 * ConfineToBase and the split and join functions work on text alone. No result is cached between
 * calls, so a changed environment or disk shows at the next call.
 */
#include "Platform/Files/Path.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Platform/Files/FileSystem.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Platform {
namespace {

// The length test keeps a root from shrinking to an empty string: "/a//" becomes "/a", while "///"
// stops at "/".
std::string StripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// The parts are views into `path`, so they are valid only as long as the caller's text is. Empty
// components are never produced: "/a//b\" gives "a" and "b".
std::vector<std::u16string_view> SplitComponents(std::u16string_view path) {
    std::vector<std::u16string_view> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && IsPathSeparator(path[i])) ++i;
        std::size_t j = i;
        while (j < path.size() && !IsPathSeparator(path[j])) ++j;
        if (j > i) parts.push_back(path.substr(i, j - i));
        i = j;
    }
    return parts;
}

// Returns false so that a caller can set the error and leave in one statement; GetTempPathA relies
// on that false becoming a length of 0.
bool FailPath(DWORD error) {
    SetLastError(error);
    return false;
}

// The platform's upper-case mapping for the scripts names are likely to use.
char16_t FoldCase(char16_t c) {
    if (c < 0x80) return ToUpperAscii(c);
    // 0xF7 is the division sign, not a letter, so it must not fold onto 0xD7, the multiplication
    // sign.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17E) {
        // Most pairs here put the capital on the even code, but these two stretches put it on the
        // odd one: 0x101 folds to 0x100, whereas 0x13A folds to 0x139.
        const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        const bool paired = oddUpper || (c <= 0x137) || (c >= 0x14A && c <= 0x177);
        if (!paired) return c;
        const bool isLower = oddUpper ? (c % 2 == 0) : (c % 2 == 1);
        return isLower ? static_cast<char16_t>(c - 1) : c;
    }
    // Final sigma (0x3C2) is left out because subtracting 0x20 would give 0x3A2, which is no
    // letter; the next line folds it to the same capital as the ordinary sigma.
    if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
    if (c == 0x3C2) return 0x3A3;
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return static_cast<char16_t>(c - 0x25);
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return static_cast<char16_t>(c - 0x3F);
    if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF))
        return c % 2 == 1 ? static_cast<char16_t>(c - 1) : c;
    return c;
}

bool Exists(const std::string& path) {
    FileInfo info;
    return FileSystem::Current()->GetInfo(path, &info) == ERROR_SUCCESS;
}

// The entry of `folder` that equals `name` without regard to case (first in byte
// order), or empty.
std::string FindIgnoringCase(const std::string& folder, const std::string& name) {
    std::vector<std::string> names;
    if (FileSystem::Current()->ListDirectory(folder.empty() ? "." : folder, &names) !=
        ERROR_SUCCESS)
        return {};
    // Directory listings come in no fixed order; sorting makes the same entry win each time when
    // several differ only in case.
    std::sort(names.begin(), names.end());
    const std::u16string wanted = Utf8ToWide(name);
    for (const std::string& candidate : names)
        if (NamesEqualIgnoringCase(Utf8ToWide(candidate), wanted)) return candidate;
    return {};
}

// An empty folder stands for the current one and adds nothing, so a relative path stays relative
// instead of turning into "/name".
std::string JoinNative(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    // A HOME that is set but empty counts as unset.
    if (home != nullptr && *home != 0) return home;
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buffer[4096];
    // The call can return 0 and still find no entry, hence the separate test of `found`. pw.pw_dir
    // points into `buffer`, so it has to be copied into the returned string before this function
    // ends.
    if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        pw.pw_dir != nullptr)
        return pw.pw_dir;
    return "/";
}

std::string DriveRoot() {
    const char* root = std::getenv("BRENMOOR_DRIVES");
    if (root != nullptr && *root != 0) return StripTrailingSlashes(root);
    return StripTrailingSlashes(HomeFolder()) + "/.local/share/brenmoor/drives";
}

std::string DriveFolder(WCHAR letter) {
    return DriveRoot() + "/" + static_cast<char>(ToLowerAscii(static_cast<char>(letter)));
}

bool MapPathLexically(std::u16string_view path, std::string* native) {
    // Also guarantees that path[0] and path.back() below have a character to read.
    if (path.empty()) return FailPath(ERROR_INVALID_NAME);
    // Native calls take NUL-terminated strings and would see only the part before the NUL.
    if (path.find(u'\0') != std::u16string_view::npos) return FailPath(ERROR_INVALID_NAME);
    std::string prefix;          // the fixed start of the result
    bool clampAtPrefix = false;  // ".." cannot climb above a drive's root
    std::u16string_view rest = path;
    // The order of these cases matters: "//server/x" starts with '/' and is therefore native,
    // giving "/server/x", while "\\server\x" is refused as a network name.
    if (path[0] == u'/') {
        prefix = "/";
    } else if (path[0] == u'\\') {
        if (path.size() > 1 && IsPathSeparator(path[1]))
            return FailPath(ERROR_BAD_PATHNAME);  // \\server\share
        prefix = DriveFolder(u'c') + "/";
        clampAtPrefix = true;
    } else if (path.size() >= 2 && path[1] == u':' && IsDriveLetter(path[0])) {
        prefix = DriveFolder(path[0]) + "/";
        clampAtPrefix = true;
        // Only the two prefix characters are cut. Splitting skips leading separators, so "C:x" and
        // "C:\x" end up the same.
        rest = path.substr(2);
    }
    std::vector<std::string> parts;
    for (std::u16string_view part : SplitComponents(rest)) {
        if (part == u".") continue;
        if (part == u".." && clampAtPrefix) {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        // Steps up are cancelled in the text against the name before them. In a path without a
        // drive, those with nothing left to cancel stay: "a\..\..\b" becomes "../b".
        if (part == u".." && !parts.empty() && parts.back() != "..") {
            parts.pop_back();
            continue;
        }
        parts.push_back(WideToUtf8(part));
    }
    std::string result = prefix;
    for (std::size_t i = 0; i < parts.size(); ++i) result += (i == 0 ? "" : "/") + parts[i];
    if (result.empty()) result = ".";
    // Takes off the prefix's own slash when no component followed: "C:\" goes from "<drive
    // root>/c/" to "<drive root>/c".
    result = StripTrailingSlashes(std::move(result));
    // A trailing separator names a folder: kept, so that opening "file.txt\" as a
    // file fails as it does on the platform.
    if (!parts.empty() && IsPathSeparator(path.back())) result += '/';
    *native = std::move(result);
    return true;
}

std::string ResolveCase(const std::string& native) {
    // A path that exists exactly as written is returned at once, without listing a folder.
    if (native.empty() || Exists(native)) return native;
    if (native.size() > 1 && native.back() == '/')
        return ResolveCase(native.substr(0, native.size() - 1)) + "/";
    // Find the longest prefix that exists as written, then resolve forward from it.
    std::vector<std::string> tail;
    // Moves components from the end of `head` to `tail` until `head` exists. With only /d/c on
    // disk above "/d/c/DATA/x.xml", `head` ends as "/d/c" and `tail` holds "x.xml", "DATA", which
    // is then reversed.
    std::string head = native;
    for (;;) {
        const std::size_t slash = head.find_last_of('/');
        // A relative path none of whose folders exists as written: an empty `head` makes the
        // lookup start in the current folder.
        if (slash == std::string::npos) {
            tail.push_back(head);
            head.clear();
            break;
        }
        tail.push_back(head.substr(slash + 1));
        head = slash == 0 ? "/" : head.substr(0, slash);
        // "/" is taken as existing without asking, which also ends the loop for absolute paths.
        if (head == "/" || Exists(head)) break;
    }
    std::reverse(tail.begin(), tail.end());
    std::string resolved = head;
    std::size_t i = 0;
    for (; i < tail.size(); ++i) {
        // Doubled slashes in the input leave empty components, which name nothing.
        if (tail[i].empty()) continue;
        const std::string exact = JoinNative(resolved, tail[i]);
        // The whole path as written is known to be missing (a file about to be made):
        // no second look.
        if (exact != native && Exists(exact)) {
            resolved = exact;
            continue;
        }
        // The match is final: if a deeper component is missing below it, other spellings of this
        // folder are not tried.
        const std::string match = FindIgnoringCase(resolved, tail[i]);
        // Leaves `i` at the first missing component; the loop below appends it and everything
        // after it unchanged.
        if (match.empty()) break;
        resolved = JoinNative(resolved, match);
    }
    for (; i < tail.size(); ++i)
        resolved = JoinNative(resolved, tail[i]);  // new names keep their case
    return resolved;
}

bool NativePath(std::u16string_view path, std::string* native) {
    // Mapped into a local first, so *native is left as it was when the mapping fails.
    std::string mapped;
    if (!MapPathLexically(path, &mapped)) return false;
    *native = ResolveCase(mapped);
    return true;
}

bool NarrowPathToNative(std::string_view path, std::string* native) {
    return NativePath(NarrowToWide(path, CP_ACP), native);
}

bool NamesEqualIgnoringCase(std::u16string_view a, std::u16string_view b) {
    // Folding replaces one UTF-16 unit by one unit, so names of different length can never be
    // equal.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

std::optional<std::u16string> ConfineToBase(std::u16string_view base,
                                            std::u16string_view relative) {
    // Has to be tested before splitting, which would silently drop the leading separator and make
    // "\x" look relative.
    if (!relative.empty() && IsPathSeparator(relative[0]))
        return std::nullopt;  // absolute or network name
    if (relative.find(u':') != std::u16string_view::npos)
        return std::nullopt;  // drive letter or stream
    if (relative.find(u'\0') != std::u16string_view::npos) return std::nullopt;
    std::u16string result(base);
    for (std::u16string_view part : SplitComponents(relative)) {
        if (part == u".") continue;
        // Refused even where the path would stay inside, as in "a/../b"; nothing is cancelled in
        // the text here.
        if (part == u"..") return std::nullopt;
        result = JoinPath(result, part);
    }
    return result;
}

std::u16string_view PathFolderPart(std::u16string_view path) {
    const std::size_t sep = path.find_last_of(u"\\/");
    if (sep != std::u16string_view::npos) return path.substr(0, sep + 1);
    // Reached only without a separator: "C:x.txt" gives "C:", whereas "C:\x.txt" has already given
    // "C:\".
    if (path.size() >= 2 && path[1] == u':' && IsDriveLetter(path[0])) return path.substr(0, 2);
    return {};
}

std::u16string_view PathFileName(std::u16string_view path) {
    // The rest after the folder part, so the two parts put together always give the original path.
    return path.substr(PathFolderPart(path).size());
}

std::u16string JoinPath(std::u16string_view folder, std::u16string_view name) {
    while (!name.empty() && IsPathSeparator(name[0])) name.remove_prefix(1);
    std::u16string result(folder);
    if (!result.empty() && !IsPathSeparator(result.back()) && !name.empty())
        result.push_back(u'\\');
    result += name;
    return result;
}

}  // namespace Brenmoor::Platform

using namespace Brenmoor::Platform;

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) {
    // Resolving case first reuses an existing folder such as "temp" rather than making a second
    // one beside it.
    const std::string folder = ResolveCase(DriveFolder(u'c') + "/Temp");
    const DWORD error = MakeDirectories(folder, 0700);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return 0;
    }
    const std::u16string wide = Utf8ToWide(folder + "/");
    // The folder has been created by this point, even when the call only asks for the size.
    if (wide.size() + 1 > bufferLength || buffer == nullptr)
        return static_cast<DWORD>(wide.size() + 1);
    std::char_traits<char16_t>::copy(buffer, wide.c_str(), wide.size() + 1);
    return static_cast<DWORD>(wide.size());
}

DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer) {
    WCHAR wide[4096];
    const DWORD n = GetTempPathW(4096, wide);
    // A successful wide call returns at most 4095, because the NUL needs a place too; anything
    // larger is a needed size, and `wide` was not filled.
    if (n == 0 || n >= 4096) return n == 0 ? 0 : FailPath(ERROR_FILENAME_EXCED_RANGE);
    const std::string narrow = WideToNarrow(std::u16string_view(wide, n));
    // Measured again after conversion, since the narrow text can take a different number of bytes
    // than the wide one has units.
    if (narrow.size() + 1 > bufferLength || buffer == nullptr)
        return static_cast<DWORD>(narrow.size() + 1);
    std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
    return static_cast<DWORD>(narrow.size());
}
