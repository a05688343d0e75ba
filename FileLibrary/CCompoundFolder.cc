/*
 * Opens and creates single storages of a compound file: a folder with a parent asks the parent's
 * storage, one without goes to the compound file by path. Create runs Open first and decides from
 * the result it leaves in result_ whether to go on. Both release the held storage before they try,
 * so a failed call leaves the folder closed.
 */
#include "FileLibrary/CCompoundFolder.h"

#include "Plinth/cwtry"

namespace Brenmoor::FileLibrary {

using CoreLibrary::CActivity;

namespace {
constexpr DWORD kWriteMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
// Inner storages are read exclusively because structured storage accepts no other sharing for
// them; only the root can be shared with other readers.
constexpr DWORD kReadInner = STGM_READ | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kReadRoot = STGM_READ | STGM_SHARE_DENY_WRITE;
constexpr DWORD kCreateMode = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE;
}  // namespace

CCompoundFolder::CCompoundFolder() : parent_(nullptr) {}

CCompoundFolder::CCompoundFolder(CCompoundFolder* parent) : parent_(parent) {}

CCompoundFolder::~CCompoundFolder() = default;

void CCompoundFolder::Close() { storage_.reset(); }

bool CCompoundFolder::Open(const WCHAR* name, bool write) {
    CActivity activity("CCompoundFolder::Open()");
    CActivity main("main", &activity);
    try {
        main.SetAction("Close");
        Close();
        std::unique_ptr<IStorage> storage;
        HRESULT hr;
        if (parent_ != nullptr) {
            main.SetAction("Open Folder");
            IStorage* parent = parent_->GetStorage();
            // A parent that is not open gives E_FAIL. That differs from STG_E_FILENOTFOUND, so
            // Create stops after its Open and makes nothing.
            hr = parent == nullptr
                     ? E_FAIL
                     : parent->OpenStorage(name, write ? kWriteMode : kReadInner, &storage);
        } else {
            main.SetAction("Open Root");
            hr = StgOpenStorage(name, write ? kWriteMode : kReadRoot, &storage);
        }
        // Stored before the success test, since Create reads it to tell a missing storage from any
        // other failure.
        result_ = hr;
        if (FAILED(hr)) return false;
        name_ = name;
        storage_ = std::move(storage);
        return true;
    }
    CW_CATCH_INNER(main)
}

bool CCompoundFolder::Create(const WCHAR* name) {
    CActivity activity("CCompoundFolder::Create()");
    CActivity main("main", &activity);
    try {
        main.SetAction("Close");
        Close();
        main.SetAction("Attempt Open");
        if (Open(name, true)) return true;
        // Only what is not there is made: any other failure (the file held by another
        // writer) is the reason, which making it anew would hide behind "exists".
        if (result_ != STG_E_FILENOTFOUND) return false;
        std::unique_ptr<IStorage> storage;
        HRESULT hr;
        if (parent_ != nullptr) {
            main.SetAction("Create Folder");
            IStorage* parent = parent_->GetStorage();
            hr = parent == nullptr ? E_FAIL : parent->CreateStorage(name, kCreateMode, &storage);
        } else {
            // Never over an existing file: StgCreateDocfile refuses one.
            main.SetAction("Create Root");
            hr = StgCreateDocfile(name, kCreateMode, &storage);
        }
        result_ = hr;
        if (FAILED(hr)) return false;
        name_ = name;
        storage_ = std::move(storage);
        return true;
    }
    CW_CATCH_INNER(main)
}

}  // namespace Brenmoor::FileLibrary
