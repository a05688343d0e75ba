/*
 * Reads and writes one stream inside a compound file, held in stream_ from a successful Open or
 * Create until it is closed. Open, Create, Replace and Delete first go through OpenFolder, which
 * drops the old stream, splits the name and opens the storages above it; the storage it returns is
 * borrowed from folderPath_ and used at once. Seek, Read, Write and GetLength work on stream_ and
 * fail when there is none. Succeeded records text and number of a failed change, NotOpened just
 * the number of a failed open.
 */
#include "FileLibrary/CCompoundFile.h"

#include <cstdio>
#include <string>

#include "FileLibrary/CFileLib.h"
#include "Platform/Com/Com.h"
#include "Plinth/cwtry"

namespace Brenmoor::FileLibrary {

using CoreLibrary::CActivity;
using CoreLibrary::CBstr;

namespace {
constexpr DWORD kReadStream = STGM_READ | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kCreateStream = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE;

// A storage code below 0x100 is the number of the file error it stands for
// (STG_E_MEDIUMFULL is ERROR_DISK_FULL, STG_E_FILENOTFOUND ERROR_FILE_NOT_FOUND); the
// others stand for none.
DWORD StorageSystemError(HRESULT hr) {
    // 0x80030070 has the storage facility and code 0x70, so it gives 112, ERROR_DISK_FULL; E_FAIL
    // is of another facility and gives ERROR_SUCCESS.
    return HRESULT_FACILITY(hr) == FACILITY_STORAGE && HRESULT_CODE(hr) < 0x100
               ? static_cast<DWORD>(HRESULT_CODE(hr))
               : ERROR_SUCCESS;
}

// The failure's number and, for a file error, the reason a file in a folder gives.
CBstr StorageErrorText(HRESULT hr) {
    // The text is 22 characters and 8 hex digits with the terminator, 31 in all.
    char number[48];
    std::snprintf(number, sizeof number, "Compound file error 0x%08X",
                  static_cast<unsigned int>(hr));
    std::u16string text(number, number + std::char_traits<char>::length(number));
    if (const DWORD error = StorageSystemError(hr); error != ERROR_SUCCESS) {
        const std::u16string reason = Platform::SystemMessageText(error);
        if (!reason.empty()) text += u": " + reason;
    }
    return CBstr(text.c_str());
}

}  // namespace

CCompoundFile::CCompoundFile(const WCHAR* workingDirectory, const WCHAR* fileName)
    : CFileBase(workingDirectory, fileName) {}

CCompoundFile::~CCompoundFile() {
    Close();
    folderPath_.Release();
}

// Every trailing backslash goes, not just one; a location made of nothing else ends up empty.
void CCompoundFile::SetWorkingDirectory(const WCHAR* location) {
    workingDirectory_ = location;
    while (workingDirectory_.Length() > 0 &&
           workingDirectory_.GetAt(workingDirectory_.Length() - 1) == u'\\')
        workingDirectory_.Delete(workingDirectory_.Length() - 1, 1);
}

void CCompoundFile::Close() { stream_.reset(); }

bool CCompoundFile::Open() {
    CActivity activity("CCompoundFile::Open()");
    CActivity main("main", &activity);
    try {
        CBstr name;
        IStorage* storage = OpenFolder(Folder::kRead, &name, main);
        if (storage == nullptr) return false;
        main.SetAction("Open Stream");
        return OpenStream(storage, name.c_str());
    }
    CW_CATCH_INNER(main)
}

IStorage* CCompoundFile::OpenFolder(Folder how, CBstr* name, CActivity& main) {
    main.SetAction("Close");
    // Closing comes first, so a failed Open or Create leaves no earlier stream to read by mistake.
    Close();
    main.SetAction("Split Path");
    CBstr folder;
    // A\B\Data splits into the folder A\B and the stream name Data.
    SplitPath(fileName_, folder, *name);
    main.SetAction(how == Folder::kCreate ? "Create Folder" : "Open Folder");
    const bool opened =
        how == Folder::kCreate
            ? folderPath_.Create(workingDirectory_.c_str(), folder.c_str())
            : folderPath_.Open(workingDirectory_.c_str(), folder.c_str(), how == Folder::kWrite);
    if (opened && folderPath_.GetFolder() != nullptr) return folderPath_.GetFolder()->GetStorage();
    // A change gives its reason (a writer holding the file); an open only the system's error.
    if (how == Folder::kRead)
        NotOpened(folderPath_.GetLastResult());
    else
        Succeeded(folderPath_.GetLastResult());
    return nullptr;
}

bool CCompoundFile::Create() {
    CActivity activity("CCompoundFile::Create()");
    CActivity main("main", &activity);
    try {
        CBstr name;
        IStorage* storage = OpenFolder(Folder::kCreate, &name, main);
        main.SetAction("Create Stream");
        return storage != nullptr && CreateStream(storage, name.c_str());
    }
    CW_CATCH_INNER(main)
}

// Leaves no stream open: OpenFolder drops stream_ and nothing sets it again, so Read and Write
// return false until a later Open or Create.
bool CCompoundFile::Replace(const void* bytes, DWORD length) {
    CActivity activity("CCompoundFile::Replace()");
    CActivity main("main", &activity);
    try {
        CBstr name;
        IStorage* storage = OpenFolder(Folder::kCreate, &name, main);
        main.SetAction("Replace Stream");
        return storage != nullptr && Succeeded(storage->ReplaceStream(name.c_str(), bytes, length));
    }
    CW_CATCH_INNER(main)
}

bool CCompoundFile::Delete() {
    CActivity activity("CCompoundFile::Delete()");
    CActivity main("main", &activity);
    try {
        CBstr name;
        // kWrite creates nothing, so a missing storage on the path fails the deletion.
        IStorage* storage = OpenFolder(Folder::kWrite, &name, main);
        main.SetAction("Delete File");
        return storage != nullptr && DeleteStream(storage, name.c_str());
    }
    CW_CATCH_INNER(main)
}

bool CCompoundFile::OpenStream(IStorage* storage, const WCHAR* name) {
    CActivity activity("CCompoundFile::OpenStream()");
    CActivity main("main", &activity);
    try {
        main.SetAction("Open Stream");
        // Opened into a local first: on failure stream_ keeps what it had. A null storage counts
        // as E_FAIL, which records ERROR_SUCCESS and no text.
        std::unique_ptr<IStream> stream;
        const HRESULT hr =
            storage == nullptr ? E_FAIL : storage->OpenStream(name, kReadStream, &stream);
        if (FAILED(hr)) return NotOpened(hr);
        stream_ = std::move(stream);
        return true;
    }
    CW_CATCH_INNER(main)
}

bool CCompoundFile::CreateStream(IStorage* storage, const WCHAR* name) {
    CActivity activity("CCompoundFile::CreateStream()");
    CActivity main("main", &activity);
    try {
        main.SetAction("Create Stream");
        std::unique_ptr<IStream> stream;
        if (storage == nullptr || !Succeeded(storage->CreateStream(name, kCreateStream, &stream)))
            return false;
        stream_ = std::move(stream);
        return true;
    }
    CW_CATCH_INNER(main)
}

bool CCompoundFile::DeleteStream(IStorage* storage, const WCHAR* name) {
    CActivity activity("CCompoundFile::DeleteStream()");
    CActivity main("main", &activity);
    try {
        main.SetAction("Delete Stream");
        if (storage == nullptr) return false;
        // A storage of that name is not a file: only streams are deleted here.
        std::vector<STATSTG> elements;
        if (FAILED(storage->EnumElements(&elements))) return false;
        bool isStream = false;
        for (const STATSTG& e : elements) {
            if (e.type == STGTY_STREAM && CBstr(e.name.c_str()).CompareNoCase(name) == 0)
                isStream = true;
        }
        // A name that is missing or belongs to a storage fails with nothing recorded; a refused
        // deletion records its reason. Either way the current stream stays open, as Close comes
        // after.
        if (!isStream || !Succeeded(storage->DestroyElement(name))) return false;
        Close();
        return true;
    }
    CW_CATCH_INNER(main)
}

bool CCompoundFile::Seek(LONG offset) {
    if (!stream_) return false;
    // An offset past the end is accepted: after Seek(10) in a stream of 3 bytes, Read succeeds
    // with 0 bytes.
    return SUCCEEDED(stream_->Seek(static_cast<DWORD>(offset), STREAM_SEEK_SET, nullptr));
}

bool CCompoundFile::Read(void* buffer, DWORD length, DWORD* done) {
    if (done != nullptr) *done = 0;
    if (!stream_) return false;
    return SUCCEEDED(stream_->Read(buffer, length, done));
}

bool CCompoundFile::Write(const void* buffer, DWORD length, DWORD* done) {
    if (done != nullptr) *done = 0;
    if (!stream_) return false;
    // Unlike Read, a failed write records its reason, such as a full disk.
    return Succeeded(stream_->Write(buffer, length, done));
}

// A success records nothing and clears nothing here, so the text of an earlier failure stays.
bool CCompoundFile::Succeeded(HRESULT hr) {
    if (FAILED(hr)) SetLastErrorText(StorageErrorText(hr), StorageSystemError(hr));
    return SUCCEEDED(hr);
}

bool CCompoundFile::NotOpened(HRESULT hr) {
    // The empty text replaces an older reason, which would otherwise stand beside the new number.
    SetLastErrorText(CBstr(), StorageSystemError(hr));
    return false;
}

// length must not be null. It is set to 0 before the checks, so both failures leave 0; of a larger
// size the low 32 bits are given, 0x100000005 as 5.
bool CCompoundFile::GetLength(DWORD* length) {
    *length = 0;
    if (!stream_) return false;
    STATSTG stat;
    if (FAILED(stream_->Stat(&stat))) return false;
    *length = static_cast<DWORD>(stat.size);
    return true;
}

}  // namespace Brenmoor::FileLibrary
