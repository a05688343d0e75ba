/*
 * Walks one disk folder with the platform's file find and reads the files it meets. OpenFolder
 * completes the root and MoveFirst starts the search, which leaves the first entry in data_;
 * MoveNext overwrites data_ until the entries run out and then closes the find. find_ doubles as
 * the end mark, so the accessors, which read data_ alone, mean something only while IsEOF is
 * false.
 */
#include "Plugins/Folio/CDiskDirectory.h"

#include "FileLibrary/CDiskFile.h"
#include "Platform/Com/Com.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Text/Text.h"
#include "Plinth/CFileTime.h"
#include "Plinth/cwtry"

namespace Brenmoor::Folio {

using CoreLibrary::CActivity;
using CoreLibrary::XError;

namespace {

[[noreturn]] void FailWithSystemMessage(DWORD error) {
    throw XError(kFileStoreError, CBstr(Platform::SystemMessage(error).c_str()));
}

DATE DiskDate(const FILETIME& time) { return CoreLibrary::CFileTime(time); }

}  // namespace

CDiskDirectory::~CDiskDirectory() {
    // Close can throw, and an exception leaving a destructor ends the process, so the handle is
    // closed here directly and the result ignored.
    if (find_ != INVALID_HANDLE_VALUE) FindClose(find_);
}

std::unique_ptr<FileLibrary::CAbcFile> CDiskDirectory::CreateFileObject() const {
    return std::make_unique<FileLibrary::CDiskFile>();
}

bool CDiskDirectory::OpenFolder(const CBstr& pattern) {
    CActivity activity("CDiskDirectory::Open()");
    CActivity main("main", &activity);
    try {
        if (root_.Length() > 0 && root_.GetAt(root_.Length() - 1) != u'\\') root_ += u'\\';
        main.SetAction("Find First File");
        return MoveFirst(pattern);
    }
    CW_CATCH_INNER(main)
}

bool CDiskDirectory::MoveFirst(const CBstr& pattern) {
    CActivity activity("CDiskDirectory::MoveFirst()");
    CActivity main("main", &activity);
    try {
        main.SetAction("Calcualte File Specification");
        const CBstr spec = root_ + subPath_ + (pattern.Length() > 0 ? pattern : CBstr(u"*.*"));
        main.SetAction("Find First File");
        find_ = FindFirstFileW(spec.c_str(), &data_);
        return find_ != INVALID_HANDLE_VALUE;
    }
    CW_CATCH_INNER(main)
}

void CDiskDirectory::MoveNext() {
    if (FindNextFileW(find_, &data_)) return;
    // Read before Close, whose own system calls may change the last error.
    const DWORD error = ::GetLastError();
    Close();
    if (error != ERROR_NO_MORE_FILES) FailWithSystemMessage(error);
}

void CDiskDirectory::Close() {
    CActivity activity("CDiskDirectory::Close()");
    CActivity main("main", &activity);
    try {
        if (find_ == INVALID_HANDLE_VALUE) return;
        main.SetAction("File Find Close");
        HANDLE find = find_;
        // Cleared before the call, so a failed FindClose still leaves the object closed and the
        // destructor does not close the handle again.
        find_ = INVALID_HANDLE_VALUE;
        if (!FindClose(find)) FailWithSystemMessage(::GetLastError());
    }
    CW_CATCH_INNER(main)
}

ULONGLONG CDiskDirectory::Size() const {
    // The cast comes first because shifting a 32-bit high half by 32 would be undefined; high 1
    // and low 5 give 4294967301.
    return ULONGLONG(data_.nFileSizeHigh) << 32 | data_.nFileSizeLow;
}

void CDiskDirectory::GetData(CoreLibrary::CMemCache& buffer) {
    CActivity activity("CDiskDirectory::GetData()");
    CActivity main("main", &activity);
    try {
        // Emptied first, so a folder or a failed open leaves no earlier bytes behind.
        buffer.SetSize(0);
        if (IsDirectory()) return;
        main.SetAction("Open File");
        const CBstr path = root_ + FullName();
        FileLibrary::CDiskFile file(root_.c_str(), FullName().c_str());
        if (!file.Open()) {
            CBstr message;
            message.Format(u"Open File('%s') Failed", path.c_str());
            throw XError(kFileStoreError, message);
        }
        main.SetAction("Read File");
        ReadWhole(file, path, buffer);
        main.SetAction("Close File");
    }
    CW_CATCH_INNER(main)
}

bool CDiskDirectory::IsTemporaryFile() const {
    return !IsDirectory() && Platform::IsTemporaryName(Platform::WideToUtf8(Name().c_str()));
}

DATE CDiskDirectory::CreationTime() const { return DiskDate(data_.ftCreationTime); }
DATE CDiskDirectory::LastAccessTime() const { return DiskDate(data_.ftLastAccessTime); }
DATE CDiskDirectory::LastWriteTime() const { return DiskDate(data_.ftLastWriteTime); }

}  // namespace Brenmoor::Folio
