#include "Plugins/Folio/CTRNDirectory.h"

#include "FileLibrary/CTRNFile.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/Time.h"
#include "Plinth/CFileTime.h"
#include "Plinth/cwtry"

namespace Brenmoor::Folio {

using CoreLibrary::CActivity;
using CoreLibrary::XError;

namespace {

constexpr int kReadOnly = TRN_MOUNT_READONLY;
constexpr int kCacheBlocks = 80;

std::string Ansi(const CBstr& text) { return Platform::WideToNarrow(text.c_str()); }

}  // namespace

CTRNDirectory::~CTRNDirectory() { EndSearch(); }

std::unique_ptr<FileLibrary::CAbcFile> CTRNDirectory::CreateFileObject() const {
    // A file of its own that mounts the volume as it needs: the directory's read-only
    // mount would not serve writes and dies with the directory.
    return std::make_unique<FileLibrary::CTRNFile>();
}

bool CTRNDirectory::Open(const CBstr& root, const CBstr& sub) {
    CActivity activity("CTRNDirectory::Open()");
    CActivity main("main", &activity);
    try {
        Close();
        root_ = root;
        const CBstr pattern = SplitSub(sub);
        main.SetAction("Move First");
        return MoveFirst(pattern);
    }
    CW_CATCH_INNER(main)
}

bool CTRNDirectory::MoveFirst(const CBstr& pattern) {
    CActivity activity("CTRNDirectory::MoveFirst()");
    CActivity main("main", &activity);
    try {
        const bool selectsAll =
            pattern.Length() == 0 || pattern.Find(u'*') >= 0 || pattern.Find(u'?') >= 0;
        only_ = selectsAll ? CBstr() : pattern;
        volume_ = std::make_unique<FileLibrary::CTRNVolume>(Ansi(root_).c_str(), "", 0, kReadOnly,
                                                            kCacheBlocks);
        if (!volume_->IsMounted()) {
            volume_.reset();
            return false;
        }
        const CBstr spec = subPath_ + (pattern.Length() > 0 ? pattern : CBstr(u"*.*"));
        search_ = trn_findfirstA(volume_->Handle(), Ansi(spec).c_str(), &data_);
        Settle(true);
        return !IsEOF();
    }
    CW_CATCH_INNER(main)
}

void CTRNDirectory::MoveNext() {
    CActivity activity("CTRNDirectory::MoveNext()");
    if (!IsEOF()) Settle(false);
}

void CTRNDirectory::Settle(bool first) {
    for (bool moved = first; search_ != -1; moved = false) {
        if (!moved && trn_findnextA(search_, &data_) != 0) {
            EndSearch();
            return;
        }
        if (only_.Length() == 0 || Name().CompareNoCase(only_.c_str()) == 0) return;
    }
    EndSearch();
}

void CTRNDirectory::EndSearch() {
    if (search_ != -1) trn_findclose(search_);
    search_ = -1;
    volume_.reset();
}

void CTRNDirectory::Close() {
    CActivity activity("CTRNDirectory::Close()");
    EndSearch();
}

CBstr CTRNDirectory::Name() const { return CBstr(Platform::NarrowToWide(data_.name).c_str()); }

void CTRNDirectory::GetData(CoreLibrary::CMemCache& buffer) {
    CActivity activity("CTRNDirectory::GetData()");
    CActivity main("main", &activity);
    try {
        buffer.SetSize(0);
        if (IsDirectory()) return;
        main.SetAction("Open file");
        const CBstr name = FullName();
        FileLibrary::CTRNFile file(volume_.get());
        file.SetFileName(name.c_str());
        if (!file.Open()) {
            CBstr message;
            message.Format(u"Open File('%s') Failed", name.c_str());
            throw XError(kFileStoreError, message);
        }
        main.SetAction("Read");
        ReadWhole(file, name, buffer);
        main.SetAction("Close file");
    }
    CW_CATCH_INNER(main)
}

DATE CTRNDirectory::AsLocalDate(std::uint32_t seconds) {
    const FILETIME utc = Platform::UnixTimeToFileTime(seconds, 0);
    FILETIME local = utc;
    FileTimeToLocalFileTime(&utc, &local);
    return CoreLibrary::CFileTime(local);
}

}  // namespace Brenmoor::Folio
