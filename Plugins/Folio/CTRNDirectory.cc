/*
 * Lists the entries of one container folder from a snapshot held in memory, and reads a file's
 * content on request. OpenFolder hands over to MoveFirst, which takes the mount lease, has
 * ReadEntries collect the matches, then filters and sorts them. The accessors read the entry at
 * next_, so they need a folder that is open and not at its end. Moving past the last entry,
 * finding nothing or failing to mount ends in Close, which drops entries and lease together.
 */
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

// Container paths and names in the ANSI code page, as the file library gives them.
std::string Ansi(const CBstr& text) { return Platform::WideToNarrow(text.c_str()); }

}  // namespace

std::unique_ptr<FileLibrary::CAbcFile> CTRNDirectory::CreateFileObject() const {
    // A file of its own: it shares the volume's mount with the directory and makes it
    // writable when it writes.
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
        mount_ = FileLibrary::CTRNMount::Acquire(Ansi(root_), false);
        // ReadEntries dereferences mount_, so the null test has to come first.
        if (!mount_ || !ReadEntries(pattern.Length() > 0 ? pattern : CBstr(u"*.*"))) {
            Close();
            return false;
        }
        if (!selectsAll) {
            // A plain name goes through the container's search as well; afterwards only names
            // equal in full, ignoring case, stay: "A.TXT" keeps "a.txt".
            std::erase_if(entries_, [&](const Entry& e) {
                return e.name.CompareNoCase(pattern.c_str()) != 0;
            });
        }
        std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            return a.name.CompareNoCase(b.name.c_str()) < 0;
        });
        if (entries_.empty()) Close();
        return !IsEOF();
    }
    CW_CATCH_INNER(main)
}

bool CTRNDirectory::ReadEntries(const CBstr& pattern) {
    const FileLibrary::CTRNMount::Use use(*mount_);
    if (!mount_->IsMounted()) return false;
    trn_finddataA data{};
    const trn_search search =
        trn_findfirstA(mount_->Handle(), Ansi(subPath_ + pattern).c_str(), &data);
    // A search of -1 skips the loop and leaves entries_ unchanged; trn_findnextA returns 0 as long
    // as it has filled data with another entry.
    for (bool found = search != -1; found; found = trn_findnextA(search, &data) == 0) {
        entries_.push_back({CBstr(Platform::NarrowToWide(data.name).c_str()), data.attrib,
                            data.time_create, data.time_access, data.time_write, data.size});
    }
    if (search != -1) trn_findclose(search);
    return true;
}

void CTRNDirectory::MoveNext() {
    CActivity activity("CTRNDirectory::MoveNext()");
    // With two entries the second call raises next_ to 2 and closes, so the lease ends with the
    // listing, not with the object.
    if (!IsEOF() && ++next_ >= entries_.size()) Close();
}

void CTRNDirectory::Close() {
    CActivity activity("CTRNDirectory::Close()");
    entries_.clear();
    // Zero with no entries satisfies IsEOF, and a repeated Close changes nothing.
    next_ = 0;
    mount_.reset();
}

void CTRNDirectory::GetData(CoreLibrary::CMemCache& buffer) {
    CActivity activity("CTRNDirectory::GetData()");
    CActivity main("main", &activity);
    try {
        // Emptied first, so a folder yields no bytes and nothing from an earlier call remains.
        buffer.SetSize(0);
        if (IsDirectory()) return;
        main.SetAction("Open file");
        const CBstr name = FullName();
        FileLibrary::CTRNFile file(root_.c_str(), name.c_str());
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
    // Starts as the UTC value, which is what remains if the conversion fails.
    FILETIME local = utc;
    FileTimeToLocalFileTime(&utc, &local);
    return CoreLibrary::CFileTime(local);
}

}  // namespace Brenmoor::Folio
