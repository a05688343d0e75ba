/*
 * Lists a storage from a snapshot: OpenFolder copies its elements into a vector, filters and sorts
 * them, and MoveNext steps an index through them. The storage itself stays open during the walk,
 * because GetData opens each stream from it by name. Stepping past the last element closes
 * everything, so the accessors of the current entry are valid only before that.
 */
#include "Plugins/Folio/CCompoundDirectory.h"

#include <algorithm>

#include "FileLibrary/CCompoundFile.h"
#include "Platform/Files/Path.h"
#include "Platform/Text/Text.h"
#include "Plinth/CFileTime.h"
#include "Plinth/cwtry"

namespace Brenmoor::Folio {

using CoreLibrary::CActivity;
using CoreLibrary::XError;

namespace {

DATE AsDate(const FILETIME& time) { return CoreLibrary::CFileTime(time); }

// A wildcard is not matched against the names: "*.gif" lists every element, just as an empty name
// does.
bool SelectsAll(const CBstr& name) {
    return name.Length() == 0 || name.Find(u'*') >= 0 || name.Find(u'?') >= 0;
}

}  // namespace

std::unique_ptr<FileLibrary::CAbcFile> CCompoundDirectory::CreateFileObject() const {
    return std::make_unique<FileLibrary::CCompoundFile>();
}

bool CCompoundDirectory::OpenFolder(const CBstr& name) {
    CActivity activity("CCompoundDirectory::Open()");
    CActivity main("main", &activity);
    try {
        CBstr storagePath = subPath_;
        // The sub-path carries a trailing '\', so "a\b\" is opened as "a\b"; an empty one stands
        // for the root storage.
        storagePath.TrimRight(u'\\');
        main.SetAction("Open Path");
        if (!folders_.Open(root_.c_str(), storagePath.c_str(), false) ||
            folders_.GetFolder() == nullptr)
            return false;
        main.SetAction("Enumerate");
        if (FAILED(folders_.GetFolder()->GetStorage()->EnumElements(&elements_))) return false;
        if (!SelectsAll(name)) {
            std::erase_if(elements_, [&name](const FileLibrary::STATSTG& element) {
                return !Platform::NamesEqualIgnoringCase(element.name, name.c_str());
            });
        }
        // Stable, so names that differ only in ASCII letter case keep the order in which they were
        // enumerated.
        std::stable_sort(elements_.begin(), elements_.end(), [](const auto& a, const auto& b) {
            return Platform::CompareNoCaseAscii(a.name, b.name) < 0;
        });
        main.SetAction("Move Next");
        next_ = 0;
        return true;
    }
    CW_CATCH_INNER(main)
}

void CCompoundDirectory::Close() {
    elements_.clear();
    next_ = 0;
    folders_.Release();
}

void CCompoundDirectory::MoveNext() {
    if (IsEOF()) return;
    // Close also sets the index back to 0, and IsEOF stays true because the vector is then empty.
    if (++next_ >= elements_.size()) Close();
}

void CCompoundDirectory::GetData(CoreLibrary::CMemCache& buffer) {
    CActivity activity("CCompoundDirectory::GetData()");
    CActivity main("main", &activity);
    try {
        // Emptied first, so a folder, or a stream that does not open, leaves no content of an
        // earlier entry in the buffer.
        buffer.SetSize(0);
        if (IsDirectory()) return;
        main.SetAction("Open stream");
        const CBstr name = Name();
        FileLibrary::CCompoundFile stream;
        if (!stream.OpenStream(folders_.GetFolder()->GetStorage(), name.c_str())) {
            CBstr message;
            message.Format(u"Failed to open stream(%s)", name.c_str());
            throw XError(kFileStoreError, message);
        }
        main.SetAction("Read");
        ReadWhole(stream, FullName(), buffer);
        main.SetAction("Close");
    }
    CW_CATCH_INNER(main)
}

DATE CCompoundDirectory::CreationTime() const { return AsDate(Current().ctime); }
DATE CCompoundDirectory::LastAccessTime() const { return AsDate(Current().atime); }
DATE CCompoundDirectory::LastWriteTime() const { return AsDate(Current().mtime); }

}  // namespace Brenmoor::Folio
