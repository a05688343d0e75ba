/*
 * Reads, writes, replaces and deletes a file inside a container volume whose mount is shared
 * through a lease. Operations first see to the lease, then hold the mount with a Use for as long
 * as they call the volume. Open tries the name as given, then with its folder path resolved, then
 * by a search that ignores letter case. Create and Replace need a writable mount and build missing
 * folders first. Seek, Read, Write and GetLength pass through FollowMount, which compares
 * generation_ with the mount's and reopens the file from openedName_, opened_ and position_ when
 * they differ.
 */
#include "FileLibrary/CTRNFile.h"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "Platform/Com/Com.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Text/Text.h"
#include "Plinth/cwtry"

namespace Brenmoor::FileLibrary {

using CoreLibrary::CActivity;
using CoreLibrary::CBstr;

namespace {

// The type is compared after masking, not tested as a single bit: 0x41FF gives 0x4000, a folder,
// while 0x81FF gives 0x8000, which is not. The same test serves a stat's mode and a search entry's
// attrib.
constexpr std::uint32_t kModeTypeMask = 0xF000;
constexpr std::uint32_t kModeDirectory = 0x4000;
// This and the next are errno's ENOENT and EISDIR, which Open and FollowMount report themselves
// where the volume's last error would not describe the outcome.
constexpr int kNoEntry = 2;
constexpr int kIsDirectory = 21;

std::string Ansi(const CBstr& text) { return Platform::WideToNarrow(text.c_str()); }

bool SameName(const char* a, const std::string& b) {
    return Platform::CompareNoCaseAscii(std::string_view(a), std::string_view(b)) == 0;
}

// Every letter replaced by '?', so the search finds the name in any letter case.
std::string CaseFreePattern(const std::string& name) {
    std::string pattern = name;
    for (char& c : pattern) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c = '?';
    }
    return pattern;
}

std::string LowerAscii(std::string text) {
    for (char& c : text) c = Platform::ToLowerAscii(c);
    return text;
}

// Each component without an upper-case letter gets its first letter raised.
std::string Capitalise(const std::string& path) {
    // "data\MyMaps\old2" becomes "Data\MyMaps\Old2": a component that already has a capital is
    // left as it is, and so is one that is empty or starts with something other than a-z.
    std::string out = path;
    std::size_t start = 0;
    while (start <= out.size()) {
        std::size_t end = out.find('\\', start);
        if (end == std::string::npos) end = out.size();
        bool hasUpper = false;
        for (std::size_t i = start; i < end; ++i) hasUpper |= (out[i] >= 'A' && out[i] <= 'Z');
        if (!hasUpper && end > start && out[start] >= 'a' && out[start] <= 'z')
            out[start] = static_cast<char>(out[start] - 'a' + 'A');
        start = end + 1;
    }
    return out;
}

// The container's error numbers below 40 are errno's (28: no space left, 2: no such
// file, ...); from 40 up they are its own.
constexpr int kFirstOwnError = 40;
// VolumeSystemError hands the container's numbers to ErrnoToWin32 unchanged, so the build must
// stop where the platform numbers its errors differently.
static_assert(ENOENT == 2 && EACCES == 13 && ENOSPC == 28 && ENOTEMPTY == 39);

// The system's error that a file in a folder gets for the container's error number: the
// one the file seam gives for that errno. A number no file error stands for (the seam's
// ERROR_INVALID_FUNCTION) stands for none, and neither do the container's own.
DWORD VolumeSystemError(int code) {
    // ERROR_SUCCESS here means "no system error to name", not that the operation worked.
    if (code <= 0 || code >= kFirstOwnError) return ERROR_SUCCESS;
    const DWORD error = Platform::ErrnoToWin32(code);
    return error == ERROR_INVALID_FUNCTION ? ERROR_SUCCESS : error;
}

}  // namespace

CTRNFile::CTRNFile(const WCHAR* workingDirectory, const WCHAR* fileName)
    : CFileBase(workingDirectory, fileName) {}

CTRNFile::~CTRNFile() {
    // file_ is set only after a lease was taken, so mount_ can be dereferenced below. The lease is
    // a member and is released after this body, when the file is already closed.
    if (!file_) return;
    const Use use(*mount_);
    CloseFile();
}

bool CTRNFile::Mount(bool writable) {
    if (!mount_) {
        // A failed Acquire leaves mount_ empty, so the next call tries again.
        mount_ = CTRNMount::Acquire(Ansi(workingDirectory_), writable);
        return mount_ != nullptr;
    }
    // Making the mount again would end the file's handle, so the file is closed while that handle
    // is still good. The Use ends with this block, before Ensure runs.
    if (writable && file_) {
        const Use use(*mount_);
        CloseFile();
    }
    return mount_->Ensure(writable);
}

bool CTRNFile::Hold(Use* use) {
    *use = Use(*mount_);
    // Asked only after the Use is taken, so the answer is about the mount the operation goes on to
    // work with.
    return mount_->IsMounted() || FailToMount();
}

bool CTRNFile::FailToMount() {
    CBstr text;
    text.Format(u"TRN mount(%s) error", workingDirectory_.c_str());
    SetLastErrorText(text);
    return false;
}

void CTRNFile::CloseFile() {
    // A handle of an earlier mount died with it and must not be given back.
    if (file_ && generation_ != mount_->Generation()) file_->Forget();
    // Destroying the handle object calls trn_close only if it still counts as open, so after
    // Forget nothing reaches the volume.
    file_.reset();
}

// Returns at once while the generation is unchanged. Otherwise the old handle is dead: the file is
// opened again by name, checked to be the same file, and moved to where the caller had got to.
// Without an open file it returns false and records no text.
bool CTRNFile::FollowMount() {
    if (!file_ || !file_->IsOpen()) return false;
    if (generation_ == mount_->Generation()) return true;
    // Must come before the assignment below, which destroys the old handle object and would
    // otherwise close a handle of the earlier mount.
    file_->Forget();
    file_ = std::make_unique<CTRNFileHandle>(mount_->Volume(), openedName_.c_str());
    generation_ = mount_->Generation();
    trn_stat now{};
    // The name alone proves nothing, because Replace renames a different file over it; inode, size
    // and both times must all agree with what fstat gave at the first opening.
    const bool same = file_->Open(TRN_O_RDONLY, 4) == 0 && trn_fstat(file_->Handle(), &now) == 0 &&
                      now.ino == opened_.ino && now.size == opened_.size &&
                      now.mtime == opened_.mtime && now.ctime == opened_.ctime;
    if (!same) {
        // With the file dropped, later calls fail at the first test instead of trying to reopen
        // it.
        file_.reset();
        return FailWithCode(u"(open )TRN error code %i", kNoEntry);
    }
    // A newly opened file stands at 0, so only another position needs a seek: after 4096 bytes had
    // been read, the new handle is moved to 4096.
    if (position_ != 0 && trn_lseek(file_->Handle(), static_cast<LONG>(position_), 0) == -1)
        return FailWithCode(u"(lseek) TRN error code %i", VolumeError());
    return true;
}

int CTRNFile::VolumeError() const { return trn_geterrno(mount_->Handle()); }

// `format` must take exactly one int. Code 28 yields the formatted text, ": " and the system's
// message; code 45 yields the formatted text alone, with ERROR_SUCCESS as the recorded error. The
// result is false so that callers can return it directly.
bool CTRNFile::FailWithCode(const char16_t* format, int code) {
    CBstr text;
    text.Format(format, code);
    const DWORD error = VolumeSystemError(code);
    const std::u16string reason =
        error == ERROR_SUCCESS ? std::u16string() : Platform::SystemMessageText(error);
    if (!reason.empty()) text += (u": " + reason).c_str();
    SetLastErrorText(text, error);
    return false;
}

// A failed stat also gives false, so false does not mean that a file of that name exists.
bool CTRNFile::IsFolder(const std::string& path) {
    trn_stat status{};
    return trn_statA(mount_->Handle(), path.c_str(), &status) == 0 &&
           (status.mode & kModeTypeMask) == kModeDirectory;
}

// The volume can open a folder too, so a successful open is not enough and the type is checked on
// the open handle. After a failure file_ may still hold an object, but a closed one, which is why
// FollowMount asks IsOpen as well.
bool CTRNFile::OpenAs(const std::string& name) {
    CloseFile();
    file_ = std::make_unique<CTRNFileHandle>(mount_->Volume(), name.c_str());
    generation_ = mount_->Generation();
    if (file_->Open(TRN_O_RDONLY, 4) != 0) return false;
    if (trn_fstat(file_->Handle(), &opened_) == 0 &&
        (opened_.mode & kModeTypeMask) != kModeDirectory) {
        // The spelling that worked is kept apart from fileName_, because OpenEnumerated can
        // succeed with a spelling that fileName_ does not have.
        openedName_ = name;
        return true;
    }
    // Lets Open end with kIsDirectory when no later attempt succeeds, instead of the error the
    // search left behind.
    sawFolder_ = true;
    file_->Close();
    return false;
}

bool CTRNFile::OpenEnumerated(const std::string& folder, const std::string& name) {
    trn_finddataA entry{};
    const std::string pattern = folder + CaseFreePattern(name);
    const trn_search search = trn_findfirstA(mount_->Handle(), pattern.c_str(), &entry);
    if (search == -1) return false;
    bool opened = false;
    do {
        if ((entry.attrib & kModeTypeMask) != kModeDirectory && SameName(entry.name, name)) {
            opened = OpenAs(folder + entry.name);
            // The first file with a matching name decides, even if opening it fails; the search is
            // then closed below as on the normal way out.
            break;
        }
    } while (trn_findnextA(search, &entry) == 0);
    trn_findclose(search);
    return opened;
}

bool CTRNFile::Open() {
    CActivity activity("CTRNFile::Open()");
    CActivity main("main", &activity);
    try {
        position_ = 0;
        sawFolder_ = false;
        main.SetAction("Mount");
        if (!Mount(false)) return FailToMount();
        Use use;
        if (!Hold(&use)) return false;
        main.SetAction("Open file");
        std::string name = Ansi(fileName_);
        // The exact name is tried first, so the searches cost nothing when the caller's spelling
        // is the stored one.
        if (OpenAs(name)) return true;
        const std::size_t cut = name.rfind('\\');
        // The folder keeps its last '\' so that a leaf can be appended directly: "maps\city.dat"
        // splits into "maps\" and "city.dat".
        std::string folder = cut == std::string::npos ? std::string() : name.substr(0, cut + 1);
        const std::string leaf = cut == std::string::npos ? name : name.substr(cut + 1);
        if (!folder.empty()) {
            main.SetAction("Resolve path");
            std::string resolved;
            if (!ResolvePath(folder, &resolved))
                return FailWithCode(u"(open )TRN error code %i", kNoEntry);
            // An unchanged folder means that this very name has just failed, so only the
            // enumeration is left to try.
            if (resolved != folder) {
                // Keeps the stored folder spelling in the object, so a later Create, Replace or
                // Delete works on that folder.
                fileName_ = Platform::NarrowToWide(resolved + leaf).c_str();
                if (OpenAs(resolved + leaf)) return true;
                folder = resolved;
            }
        }
        main.SetAction("Enumerate files");
        if (OpenEnumerated(folder, leaf)) return true;
        return FailWithCode(u"(open )TRN error code %i", sawFolder_ ? kIsDirectory : VolumeError());
    }
    CW_CATCH_INNER(main)
}

bool CTRNFile::Create() {
    CActivity activity("CTRNFile::Create()");
    CActivity main("main", &activity);
    try {
        position_ = 0;
        main.SetAction("Mount");
        if (!Mount(true)) return false;
        Use use;
        if (!Hold(&use)) return false;
        const std::string name = Ansi(fileName_);
        // Folders made here stay in the volume even if creating the file then fails.
        if (!MakeSureDirectoryPathExists(name)) {
            CBstr text(u"Failed to create directory '");
            text += fileName_;
            text += u"'";
            SetLastErrorText(text);
            return false;
        }
        main.SetAction("Create");
        CloseFile();
        file_ = std::make_unique<CTRNFileHandle>(mount_->Volume(), name.c_str());
        generation_ = mount_->Generation();
        if (file_->Create(6) == 0) return true;
        main.SetAction("Format error message");
        return FailWithCode(u"(creat) TRN error code %i", VolumeError());
    }
    CW_CATCH_INNER(main)
}

bool CTRNFile::IsTemporaryName(std::string_view name) {
    // More than five characters means at least one between the leading dot and ".tmp": ".x.tmp"
    // passes, while "..tmp" and ".tmp" do not.
    return name.size() > 5 && name.front() == '.' && name.ends_with(".tmp");
}

// The new contents are written in full to a temporary file and take the target's name only by the
// final rename, so a failure before that leaves the old file as it was. The object has no file
// open afterwards: Read or Write fails until the next Open or Create.
bool CTRNFile::Replace(const void* bytes, DWORD length) {
    CActivity activity("CTRNFile::Replace()");
    CActivity main("main", &activity);
    try {
        position_ = 0;
        main.SetAction("Mount");
        if (!Mount(true)) return FailToMount();
        Use use;
        if (!Hold(&use)) return false;
        CloseFile();
        const std::string name = Ansi(fileName_);
        main.SetAction("Create Folders");
        if (!MakeSureDirectoryPathExists(name)) {
            SetLastErrorText(CBstr(u"Failed to create directory '") + fileName_ + u"'");
            return false;
        }
        const std::size_t cut = name.rfind('\\') + 1;  // 0 without a folder
        // "maps\city.dat" gives "maps\.city.dat.tmp", a form IsTemporaryName recognises.
        const std::string temp = name.substr(0, cut) + "." + name.substr(cut) + ".tmp";
        main.SetAction("Remove Leftover Folder");
        // A folder of this name would keep the temporary file from being created.
        if (IsFolder(temp) && !RemoveFolder(temp))
            return FailWithCode(u"(write) TRN error code %i", VolumeError());
        main.SetAction("Write Temporary File");
        const trn_handle file = trn_creatA(mount_->Handle(), temp.c_str(), 6);
        bool written = file != -1;
        const auto* p = static_cast<const char*>(bytes);
        for (DWORD done = 0; written && done < length;) {
            // trn_write reports its count as an int, so a piece must stay below 2^31. A length of
            // 0x90000000 goes out as 0x40000000, 0x40000000 and 0x10000000; a length of 0 skips
            // the loop and leaves an empty file.
            const unsigned int chunk = std::min<DWORD>(length - done, 0x40000000);
            // A piece taken only in part counts as a failure, as on a full volume.
            written = trn_write(file, p + done, chunk) == static_cast<int>(chunk);
            done += chunk;
        }
        // trn_close stands first in the condition so that the file is closed even when a write has
        // failed, and a failed close prevents the rename.
        if (file != -1) written = trn_close(file) == 0 && written;
        main.SetAction("Rename");
        if (written && trn_renameA(mount_->Handle(), temp.c_str(), name.c_str()) == 0) return true;
        // Taken before the removal below, which could change the volume's last error.
        const int code = VolumeError();
        trn_removeA(mount_->Handle(), temp.c_str());
        return FailWithCode(u"(write) TRN error code %i", code);
    }
    CW_CATCH_INNER(main)
}

// A missing file, a folder or a refused removal gives false without recording a text here.
bool CTRNFile::Delete() {
    CActivity activity("CTRNFile::Delete()");
    CActivity main("main", &activity);
    try {
        main.SetAction("Mount");
        if (!Mount(true)) return false;
        Use use;
        if (!Hold(&use)) return false;
        const std::string name = Ansi(fileName_);
        main.SetAction("Open");
        // Declared after `use`, so on an early return it is closed while the mount is still held.
        CTRNFileHandle probe(mount_->Volume(), name.c_str());
        if (probe.Open(TRN_O_RDONLY, 0) != 0) return false;
        probe.Close();
        if (IsFolder(name)) return false;  // folders are not files
        main.SetAction("Remove");
        return trn_removeA(mount_->Handle(), name.c_str()) == 0;
    }
    CW_CATCH_INNER(main)
}

// Gives up the file but keeps the lease, so a later Open needs no new one.
void CTRNFile::Close() {
    CActivity activity("CTRNFile::Close()");
    CActivity main("main", &activity);
    try {
        main.SetAction("Close");
        if (!file_) return;
        const Use use(*mount_);
        CloseFile();
    }
    CW_CATCH_INNER(main)
}

bool CTRNFile::Seek(LONG offset) {
    CActivity activity("CTRNFile::Seek()");
    CActivity main("main", &activity);
    try {
        Use use;
        // The order matters: Hold dereferences mount_, which an existing file_ guarantees, and
        // FollowMount needs the mount held.
        if (!file_ || !Hold(&use) || !FollowMount()) return false;
        // position_ mirrors the volume's own file position, so after reading 100 bytes from the
        // start, Seek(100) needs no call.
        if (static_cast<DWORD>(offset) == position_) return true;
        main.SetAction("Seek");
        if (trn_lseek(file_->Handle(), offset, 0) == -1)
            return FailWithCode(u"(lseek) TRN error code %i", VolumeError());
        position_ = static_cast<DWORD>(offset);
        return true;
    }
    CW_CATCH_INNER(main)
}

bool CTRNFile::Read(void* buffer, DWORD length, DWORD* done) {
    CActivity activity("CTRNFile::Read()");
    CActivity main("main", &activity);
    try {
        // Cleared before anything can fail, so the caller never sees a stale count.
        if (done != nullptr) *done = 0;
        Use use;
        if (!file_ || !Hold(&use) || !FollowMount()) return false;
        main.SetAction("Read");
        const int n = trn_read(file_->Handle(), buffer, length);
        if (n < 0) return FailWithCode(u"(read) TRN error code %i", VolumeError());
        // Advances by what was delivered, not by what was asked for. Reading a 10-byte file 8
        // bytes at a time gives 8, then 2, then a success with 0 at the end.
        position_ += static_cast<DWORD>(n);
        if (done != nullptr) *done = static_cast<DWORD>(n);
        return true;
    }
    CW_CATCH_INNER(main)
}

bool CTRNFile::Write(const void* buffer, DWORD length, DWORD* done) {
    CActivity activity("CTRNFile::Write()");
    CActivity main("main", &activity);
    try {
        if (done != nullptr) *done = 0;
        Use use;
        if (!file_ || !Hold(&use) || !FollowMount()) return false;
        main.SetAction("Write");
        const int n = file_->Write(buffer, static_cast<int>(length));
        if (n < 0) return FailWithCode(u"(write) TRN error code %i", VolumeError());
        // Position and count are updated before the partial write is reported: if 600 of 1000
        // bytes were taken, the caller gets false with 600 in done.
        position_ += static_cast<DWORD>(n);
        if (done != nullptr) *done = static_cast<DWORD>(n);
        if (static_cast<DWORD>(n) < length)
            return FailWithCode(u"(write) TRN error code %i", VolumeError());
        return true;
    }
    CW_CATCH_INNER(main)
}

// Unlike the count of Read and Write, `length` must not be null. It is 0 after a failure.
bool CTRNFile::GetLength(DWORD* length) {
    *length = 0;
    Use use;
    if (!file_ || !Hold(&use) || !FollowMount()) return false;
    const LONG n = trn_filelength(file_->Handle());
    if (n < 0) return false;
    *length = static_cast<DWORD>(n);
    return true;
}

bool CTRNFile::MakeFolder(const std::string& folder) {
    if (IsFolder(folder)) return true;
    const std::size_t cut = folder.rfind('\\');
    // Parents come first: for "a\b\c" with only "a" present, the recursion stops at "a", then
    // "a\b" and "a\b\c" are made. Testing cut > 0 keeps a leading '\' from asking for a folder
    // with an empty name.
    if (cut != std::string::npos && cut > 0 && !MakeFolder(folder.substr(0, cut))) return false;
    return trn_mkdirA(mount_->Handle(), folder.c_str()) == 0;
}

bool CTRNFile::RemoveFolder(const std::string& path) {
    // The entries are collected and the search closed before anything is removed, so the folder
    // does not change under a running search and the recursion holds no searches open.
    std::vector<std::pair<std::string, bool>> entries;  // name, whether a folder
    trn_finddataA entry{};
    const trn_search search = trn_findfirstA(mount_->Handle(), (path + "\\*.*").c_str(), &entry);
    for (bool found = search != -1; found; found = trn_findnextA(search, &entry) == 0) {
        const std::string name = entry.name;
        // Following these two would lead back into the same folder or up into its parent.
        if (name != "." && name != "..")
            entries.emplace_back(path + "\\" + name,
                                 (entry.attrib & kModeTypeMask) == kModeDirectory);
    }
    if (search != -1) trn_findclose(search);
    for (const auto& [name, folder] : entries) {
        // Stops at the first failure; what was removed by then stays removed.
        if (!(folder ? RemoveFolder(name) : trn_removeA(mount_->Handle(), name.c_str()) == 0))
            return false;
    }
    return trn_rmdirA(mount_->Handle(), path.c_str()) == 0;
}

bool CTRNFile::MakeSureDirectoryPathExists(const std::string& name) {
    CActivity activity("CTRNFile::MakeSureDirectoryPathExists()");
    CActivity main("main", &activity);
    try {
        const std::size_t cut = name.rfind('\\');
        if (cut == std::string::npos) return true;
        main.SetAction("Get Current Working Directory");
        char saved[256] = {};
        const bool haveSaved = trn_getcwdA(mount_->Handle(), saved, 255) != nullptr;
        main.SetAction("Create All Directories");
        std::string folder = name.substr(0, cut);
        while (!folder.empty() && folder.back() == '\\') folder.pop_back();
        // For a name such as "\file" nothing is left after trimming, and there is no folder to
        // make.
        const bool made = folder.empty() || MakeFolder(folder);
        main.SetAction("Set Current Working Directory");
        if (haveSaved) trn_chdirA(mount_->Handle(), saved);
        return made;
    }
    CW_CATCH_INNER(main)
}

bool CTRNFile::ResolvePath(const std::string& folder, std::string* resolved) {
    CActivity activity("CTRNFile::ResolvePath()");
    CActivity main("main", &activity);
    std::string d = folder;
    while (!d.empty() && d.back() == '\\') d.pop_back();
    main.SetAction("Open directory");
    // Returns the caller's own spelling, by which Open sees that nothing was changed.
    if (IsFolder(d)) {
        *resolved = folder;
        return true;
    }
    main.SetAction("Get first character");
    // One cheap guess before any search: "MAPS\CITY" is tried as "maps\city", and "maps\city" as
    // "Maps\City".
    const std::string variant =
        (!d.empty() && d[0] >= 'A' && d[0] <= 'Z') ? LowerAscii(d) : Capitalise(d);
    if (IsFolder(variant)) {
        *resolved = variant + "\\";
        return true;
    }
    main.SetAction("Iterate folders");
    resolved->clear();
    std::size_t start = 0;
    // *resolved always holds the stored spelling of the components done so far, ending in '\', so
    // each test or search takes place inside the folder found before it.
    while (start < folder.size()) {
        std::size_t end = folder.find('\\', start);
        if (end == std::string::npos) end = folder.size();
        const std::string component = folder.substr(start, end - start);
        start = end + 1;
        // Drops the empty parts that a leading or doubled '\' produces.
        if (component.empty()) continue;
        // An exact match wins over one that differs in letter case, and saves the search.
        if (IsFolder(*resolved + component)) {
            *resolved += component + "\\";
            continue;
        }
        main.SetAction("Enumerate directory");
        trn_finddataA entry{};
        const std::string pattern = *resolved + "*.*";
        const trn_search search = trn_findfirstA(mount_->Handle(), pattern.c_str(), &entry);
        bool found = false;
        if (search != -1) {
            do {
                if ((entry.attrib & kModeTypeMask) == kModeDirectory &&
                    SameName(entry.name, component)) {
                    *resolved += std::string(entry.name) + "\\";
                    found = true;
                    break;
                }
            } while (trn_findnextA(search, &entry) == 0);
            trn_findclose(search);
        }
        // *resolved then holds only the part that was found and is not to be used.
        if (!found) return false;
    }
    return true;
}

}  // namespace Brenmoor::FileLibrary
