/*
 * Reads, writes, deletes and replaces one disk file, holding at most one handle. Open, CreateWith,
 * Delete and Replace build their path with FullPath, which checks the name against the working
 * directory. Read, Write, Seek and GetLength need an earlier successful Open or Create and return
 * false without a handle. Fail turns the system's last error into the recorded text and code.
 */
#include "FileLibrary/CDiskFile.h"

#include "Platform/Com/Com.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Files/Path.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::FileLibrary {

using CoreLibrary::CBstr;

namespace {

int LastSeparator(const std::u16string& path) {
    const std::size_t at = path.find_last_of(u"\\/");
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

// Climbs from the deepest folder until one exists, then creates on the way back. For "/x/y" with
// neither there, parent is 2; the call for "/x" finds parent 0 and creates it without recursing,
// and then "/x/y" is made.
bool MakeFolder(std::u16string folder) {
    while (!folder.empty() && Platform::IsPathSeparator(folder.back())) folder.pop_back();
    if (folder.empty()) return true;  // the root of a native path
    if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    const int parent = LastSeparator(folder);
    if (parent < 0) return false;  // a first folder that does not exist
    if (parent > 0 && !MakeFolder(folder.substr(0, parent))) return false;
    // Another process may create the folder between the first look and this call; the second look
    // counts that as success.
    return CreateDirectoryW(folder.c_str(), nullptr) ||
           GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

CDiskFile::CDiskFile(const WCHAR* workingDirectory, const WCHAR* fileName)
    : CFileBase(workingDirectory, fileName), file_(INVALID_HANDLE_VALUE) {}

CDiskFile::~CDiskFile() { Close(); }

void CDiskFile::SetWorkingDirectory(const WCHAR* location) {
    workingDirectory_ = location;
    const int n = workingDirectory_.Length();
    if (n > 0 && workingDirectory_.GetAt(n - 1) != u'\\') workingDirectory_ += u'\\';
}

bool CDiskFile::FullPath(CBstr* path) {
    if (workingDirectory_.Length() == 0) {
        *path = fileName_;
        return true;
    }
    auto confined = Platform::ConfineToBase(workingDirectory_.c_str(), fileName_.c_str());
    if (!confined) {
        CBstr text(u"The file name '");
        text += fileName_;
        text += u"' leaves its folder";
        // Callers return false directly after this and not through Fail, which would overwrite the
        // text with an unrelated system error.
        SetLastErrorText(text);
        return false;
    }
    *path = confined->c_str();
    return true;
}

bool CDiskFile::Fail() {
    // Read before anything else, since building the message may change the last error. The :: is
    // needed because the class has a GetLastError of its own.
    const DWORD error = ::GetLastError();
    SetLastErrorText(CBstr(Platform::SystemMessage(error).c_str()), error);
    return false;
}

bool CDiskFile::Open() {
    Close();
    CBstr path;
    if (!FullPath(&path)) return false;
    file_ = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    return file_ != INVALID_HANDLE_VALUE || Fail();
}

bool CDiskFile::Create() { return CreateWith(FILE_ATTRIBUTE_NORMAL); }

bool CDiskFile::CreateWith(DWORD flagsAndAttributes) {
    Close();
    CBstr path;
    if (!FullPath(&path)) return false;
    // Callers rewrite whole files (tables, property files): an old, longer content must
    // not survive past the new end.
    const auto create = [&] {
        return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                           flagsAndAttributes, nullptr);
    };
    file_ = create();
    // The folders are nearly always there already: they are only looked at, and made,
    // when the create says one is missing.
    if (file_ == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_PATH_NOT_FOUND) {
        if (!MakeSureDirectoryPathExists(path.c_str())) return false;
        file_ = create();
    }
    return file_ != INVALID_HANDLE_VALUE || Fail();
}

bool CDiskFile::Delete() {
    CBstr path;
    if (!FullPath(&path)) return false;
    if (DeleteFileW(path.c_str())) return true;
    // A read-only file goes all the same; its attributes are looked at only when the
    // delete was refused.
    if (::GetLastError() != ERROR_ACCESS_DENIED) return Fail();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
        // GetFileAttributesW may have changed the last error, so the refusal of the delete is put
        // back for Fail to record.
        SetLastError(ERROR_ACCESS_DENIED);
        return Fail();
    }
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    return DeleteFileW(path.c_str()) || Fail();
}

void CDiskFile::Close() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    // Back to the sentinel, so that a second Close, such as the destructor's, does not close the
    // handle twice.
    file_ = INVALID_HANDLE_VALUE;
}

bool CDiskFile::Seek(LONG offset) {
    if (file_ == INVALID_HANDLE_VALUE) return false;
    return SetFilePointer(file_, offset, nullptr, FILE_BEGIN) == static_cast<DWORD>(offset);
}

bool CDiskFile::Read(void* buffer, DWORD length, DWORD* done) {
    DWORD local = 0;
    // ReadFile needs a place for the count when no OVERLAPPED is given, so a null done is pointed
    // at a local. A read at the end of the file succeeds with a count of 0, so success alone does
    // not mean that length bytes arrived.
    if (done == nullptr) done = &local;
    *done = 0;
    if (file_ == INVALID_HANDLE_VALUE) return false;
    return ReadFile(file_, buffer, length, done, nullptr) || Fail();
}

bool CDiskFile::Write(const void* buffer, DWORD length, DWORD* done) {
    DWORD local = 0;
    if (done == nullptr) done = &local;
    *done = 0;
    if (file_ == INVALID_HANDLE_VALUE) return false;
    return WriteFile(file_, buffer, length, done, nullptr) || Fail();
}

bool CDiskFile::GetLength(DWORD* length) {
    *length = 0;
    if (file_ == INVALID_HANDLE_VALUE) return false;
    *length = GetFileSize(file_, nullptr);
    return true;
}

bool CDiskFile::Replace(const void* bytes, DWORD length) {
    Close();
    CBstr path;
    if (!FullPath(&path)) return false;
    std::string native;
    if (!MakeSureDirectoryPathExists(path.c_str()) || !Platform::NativePath(path.c_str(), &native))
        return Fail();
    // The error comes back as the return value, so its text is built from that and not through
    // Fail, which asks for the last error.
    const DWORD error = Platform::ReplaceFileAtomically(
        native, std::string_view(static_cast<const char*>(bytes), length));
    if (error == ERROR_SUCCESS) return true;
    SetLastErrorText(CBstr(Platform::SystemMessage(error).c_str()));
    return false;
}

bool CDiskFile::MakeSureDirectoryPathExists(const WCHAR* path) {
    const std::u16string text(path != nullptr ? path : u"");
    // For "data\in\x.trn" last is 7 and "data\in" is made. A path that ends in a separator is
    // taken as folders throughout.
    const int last = LastSeparator(text);
    if (last < 0) return true;
    return MakeFolder(text.substr(0, last));
}

bool CDiskFile::MakeSureDirectoryPathExists(const char* path) {
    const std::u16string wide = Platform::NarrowToWide(path != nullptr ? path : "");
    return MakeSureDirectoryPathExists(wide.c_str());
}

}  // namespace Brenmoor::FileLibrary
