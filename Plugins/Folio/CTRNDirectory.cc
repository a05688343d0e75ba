#include "Plugins/Folio/CTRNDirectory.h"

#include <algorithm>

#include "FileLibrary/CTRNFile.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/Time.h"
#include "Plinth/CFileTime.h"
#include "Plinth/cwtry"

namespace Brenmoor::Folio {

using CoreLibrary::CActivity;
using CoreLibrary::XError;

namespace {

constexpr int kCacheBlocks = 80;

// Container paths and names in the ANSI code page, as the file library gives them.
std::string Ansi(const CBstr& text) { return Platform::WideToNarrow(text.c_str()); }

}  // namespace

std::unique_ptr<FileLibrary::CAbcFile> CTRNDirectory::CreateFileObject() const {
    // A file of its own that mounts the volume as it needs: the directory's read-only
    // mount would not serve writes and dies with the directory.
    return std::make_unique<FileLibrary::CTRNFile>();
}

bool CTRNDirectory::OpenFolder(const CBstr& pattern) {
    CActivity activity("CTRNDirectory::Open()");
    CActivity main("main", &activity);
    try {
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
        volume_ = std::make_unique<FileLibrary::CTRNVolume>(Ansi(root_).c_str(), "", 0,
                                                            TRN_MOUNT_READONLY, kCacheBlocks);
        if (!volume_->IsMounted()) {
            volume_.reset();
            return false;
        }
        const CBstr spec = subPath_ + (pattern.Length() > 0 ? pattern : CBstr(u"*.*"));
        trn_finddataA data{};
        const trn_search search = trn_findfirstA(volume_->Handle(), Ansi(spec).c_str(), &data);
        for (bool found = search != -1; found; found = trn_findnextA(search, &data) == 0) {
            Entry entry{CBstr(Platform::NarrowToWide(data.name).c_str()),
                        data.attrib,
                        data.time_create,
                        data.time_access,
                        data.time_write,
                        data.size};
            if (selectsAll || entry.name.CompareNoCase(pattern.c_str()) == 0)
                entries_.push_back(std::move(entry));
        }
        if (search != -1) trn_findclose(search);
        std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            return a.name.CompareNoCase(b.name.c_str()) < 0;
        });
        if (entries_.empty()) Close();
        return !IsEOF();
    }
    CW_CATCH_INNER(main)
}

void CTRNDirectory::MoveNext() {
    CActivity activity("CTRNDirectory::MoveNext()");
    if (!IsEOF() && ++next_ >= entries_.size()) Close();
}

void CTRNDirectory::Close() {
    CActivity activity("CTRNDirectory::Close()");
    entries_.clear();
    next_ = 0;
    volume_.reset();
}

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

bool CTRNDirectory::IsTemporaryFile() const {
    return !IsDirectory() && FileLibrary::CTRNFile::IsTemporaryName(Ansi(Name()));
}

DATE CTRNDirectory::AsLocalDate(std::uint32_t seconds) {
    const FILETIME utc = Platform::UnixTimeToFileTime(seconds, 0);
    FILETIME local = utc;
    FileTimeToLocalFileTime(&utc, &local);
    return CoreLibrary::CFileTime(local);
}

}  // namespace Brenmoor::Folio
