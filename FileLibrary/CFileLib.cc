/*
 * Picks the file class for a location from the disk and the table of mounted volumes, reads whole
 * files through the CAbcFile interface, and splits paths. getFile sets only the location of the
 * new object, so the caller must set a name before passing it to ReadFile.
 */
#include "FileLibrary/CFileLib.h"

#include <memory>

#include "FileLibrary/CCompoundFile.h"
#include "FileLibrary/CDiskFile.h"
#include "FileLibrary/CTRNFile.h"
#include "FileLibrary/CTRNMount.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Text/Text.h"
#include "Plinth/cwtry"

namespace Brenmoor::FileLibrary {

using CoreLibrary::CActivity;
using CoreLibrary::CBstr;
using CoreLibrary::CMemCache;

CAbcFile* CFileLib::getFile(const WCHAR* path) {
    CActivity activity("CFileLib::getFile");
    CActivity main("main", &activity);
    try {
        main.SetAction("Determine path type");
        CBstr location(path);
        std::unique_ptr<CAbcFile> result;
        // A folder cannot be opened as a file: its attributes answer for less.
        const DWORD attributes =
            location.Length() > 0 ? GetFileAttributesW(location.c_str()) : INVALID_FILE_ATTRIBUTES;
        // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so it must be ruled out
        // first.
        const bool folder =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // A volume this process holds for writing does not open for reading: the
        // mount's table knows it.
        const bool mounted =
            location.Length() > 0 && CTRNMount::IsHeld(Platform::WideToNarrow(location.c_str()));
        if (mounted) {
            result = std::make_unique<CTRNFile>();
        } else {
            CDiskFile probe(nullptr, location.c_str());
            if (location.Length() > 0 && !folder && probe.Open()) {
                probe.Close();
                if (Platform::EqualsNoCaseAscii(location.Right(4).c_str(), u".trn"))
                    result = std::make_unique<CTRNFile>();
                else
                    result = std::make_unique<CCompoundFile>();
            } else {
                result = std::make_unique<CDiskFile>();
                // An empty location stays empty, which makes CDiskFile take the name as the whole
                // path.
                const int n = location.Length();
                if (n > 0 && location.GetAt(n - 1) != u'\\') location += u'\\';
            }
        }
        result->SetWorkingDirectory(location.c_str());
        // Until here the unique_ptr frees the object if a call throws; from now on the caller must
        // delete it.
        return result.release();
    }
    CW_CATCH_INNER(main)
}

bool CFileLib::ReadFile(CAbcFile* file, CMemCache* buffer) {
    if (!file->Open()) return false;
    DWORD length = 0;
    if (!file->GetLength(&length)) {
        file->Close();
        return false;
    }
    void* bytes = buffer->SetSize(length);
    DWORD done = 0;
    // An empty file counts as read without a Read call.
    const bool read = length == 0 || file->Read(bytes, length, &done);
    file->Close();
    return read && done == length;
}

// For "a\b\c" cut is 3, giving "a\b" and "c"; for "\x" cut is 0 and the folder is empty. folder
// must not be the same object as path, because it is written before name is taken from path.
void SplitPath(const CBstr& path, CBstr& folder, CBstr& name) {
    const int cut = path.ReverseFind(u'\\');
    if (cut < 0) {
        folder = CBstr();
        name = path;
        return;
    }
    folder = path.Left(cut);
    name = path.Mid(cut + 1);
}

}  // namespace Brenmoor::FileLibrary
