/*
 * Gives locked table files one positioned read and write interface, whether the table is a file in
 * a folder or lies inside a container file. SetLocation picks the storage and SetFileName the
 * table in it, so they must run in that order before anything is opened. Reads then come from an
 * open file, the container object or a shared memory image, all at one common position. Writes
 * gather in a new image begun by Create, and the table changes only when Close puts that image in
 * its place. Failures return false, and most leave a text and an error code behind.
 */
#include "CWCache/TableFileAccess.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "CWCache/CodePage.h"
#include "CWCache/TableImageCache.h"
#include "FileLibrary/CAbcFile.h"
#include "Platform/Com/Com.h"
#include "Platform/Files/Path.h"
#include "Plinth/CBstr.h"
#ifdef CWCACHE_FILE_LIBRARY
#include "FileLibrary/CDiskFile.h"
#include "FileLibrary/CFileLib.h"
#endif

namespace Brenmoor::CWCache {

namespace Fs = Brenmoor::Platform;
using Brenmoor::FileLibrary::CAbcFile;

// Both are defined here because the header only forward-declares CAbcFile, and destroying the
// unique_ptr to it needs the complete type.
CTableFileAccess::CTableFileAccess() = default;
CTableFileAccess::~CTableFileAccess() = default;  // the replacement removes its temporary file

// Returns false so that callers can record the error and leave in one statement. The text names
// m_native, so it suits only tables in a folder; container failures go through FailContainer.
bool CTableFileAccess::Fail(const char* what, DWORD error) {
    // The number alone does not tell a user that the disk is full.
    const std::string reason = ToNarrow(Fs::SystemMessageText(error).c_str());
    m_error = std::string(what) + " '" + m_native + "' (error " + std::to_string(error) +
              (reason.empty() ? "" : ": " + reason) + ")";
    m_errorCode = error;
    return false;
}

// Requires m_container, since both the text and the code are fetched from it. The message names
// the location, as m_native is empty in this case.
bool CTableFileAccess::FailContainer(const char* what) {
    CoreLibrary::CBstr text;
    m_container->GetLastError(text);
    m_error = std::string(what) + " in '" + ToNarrow(m_location.c_str()) + "'";
    if (text.Length() > 0) m_error += " (" + ToNarrow(text.c_str()) + ")";
    m_errorCode = m_container->GetLastErrorCode();
    return false;
}

// Forgets the previous file name and container before looking at the new location. Until
// SetFileName accepts a name, m_native stays empty and a folder location refuses Open, Create and
// Delete.
bool CTableFileAccess::SetLocation(const char* location) {
    m_location = ToWide(location);
    m_native.clear();
    m_file.reset();
    m_container.reset();
    m_containerOpen = false;
    std::string native;
    if (m_location.empty() || !Fs::MapPathLexically(m_location, &native)) {
        m_error = std::string("Invalid container location '") + (location ? location : "") + "'";
        return false;
    }
    return UseContainerFile(location, native);
}

// The file library's path rule decides: a location that is an existing file keeps the
// file library's object for it; a folder is reached through the file seam directly.
// An existing folder as mapped (the usual location, asked at every table opening) is
// known after one look: the rule makes no object for it.
bool CTableFileAccess::UseContainerFile(const char* location, const std::string& mapped) {
    Fs::FileInfo found;
    if (Fs::FileSystem::Current()->GetInfo(mapped, &found) == ERROR_SUCCESS && found.isDirectory)
        return true;
#ifdef CWCACHE_FILE_LIBRARY
    std::unique_ptr<CAbcFile> file(Brenmoor::FileLibrary::CFileLib::getFile(m_location.c_str()));
    // A CDiskFile means an ordinary file in a folder, so the object is dropped here and
    // m_container stays null. The other methods test that pointer to choose between the two kinds
    // of storage.
    if (dynamic_cast<Brenmoor::FileLibrary::CDiskFile*>(file.get()) == nullptr)
        m_container = std::move(file);
    return true;
#else
    std::string native;
    Fs::FileInfo info;
    // Only a location that exists and is not a folder is refused. One that cannot be found passes,
    // because Create can make the folder later.
    if (!Fs::NativePath(m_location, &native) ||
        Fs::FileSystem::Current()->GetInfo(native, &info) != ERROR_SUCCESS || info.isDirectory)
        return true;
    m_error = std::string("Container files need the file library '") + location + "'";
    return false;
#endif
}

bool CTableFileAccess::SetFileName(const char* name) {
    m_file.reset();
    m_native.clear();
    m_containerOpen = false;
    const std::u16string wide = ToWide(name);
    if (m_container) {
        // The same confinement, with the cleaned path inside the compound file or
        // volume taken from behind a one-letter base ('\' between folders).
        const std::optional<std::u16string> confined = Fs::ConfineToBase(u"x", wide);
        // The first two characters are the base letter and its separator: "x\tab" has five, and
        // substr(2) leaves "tab". A result of two or fewer holds no name and is refused.
        if (confined && confined->size() > 2) {
            m_container->SetFileName(confined->substr(2).c_str());
            return true;
        }
    } else {
        const std::optional<std::u16string> confined = Fs::ConfineToBase(m_location, wide);
        if (confined && Fs::NativePath(*confined, &m_native)) return true;
    }
    m_error = std::string("Invalid table path '") + (name ? name : "") + "'";
    m_native.clear();
    return false;
}

bool CTableFileAccess::Open() {
    // Opening for reading gives up a new image that was not closed, so a reader never sees
    // half-written data through this object.
    Discard();
    m_position = 0;
    m_file.reset();
    m_shared.reset();
    if (m_container) {
        m_container->Close();
        m_containerOpen = m_container->Open();
        return m_containerOpen || FailContainer("Cannot open table file");
    }
    if (m_native.empty()) return false;
    Fs::OpenMode mode;
    mode.read = true;
    // The handle shuts out no other opener; keeping writers away during the read is the business
    // of the table lock.
    mode.shareRead = mode.shareWrite = mode.shareDelete = true;
    DWORD error = Fs::FileSystem::Current()->Open(m_native, mode, &m_file, nullptr);
    if (error == ERROR_PATH_NOT_FOUND && LocationIsAFile()) error = ERROR_SHARING_VIOLATION;
    if (error != ERROR_SUCCESS) return Fail("Cannot open table file", error);
    return true;
}

// The file library takes a compound file or volume that another process holds for
// writing for a folder (its probe cannot open it); the tables in it are there, only not
// to be reached now, and must not be taken for missing ones.
bool CTableFileAccess::LocationIsAFile() const {
    std::string mapped;
    Fs::FileInfo info;
    return Fs::MapPathLexically(m_location, &mapped) &&
           Fs::FileSystem::Current()->GetInfo(mapped, &info) == ERROR_SUCCESS &&
           !info.isDirectory;
}

namespace {

// The values are matched to the fields by position, so their order must follow the declaration of
// TableImageVersion.
TableImageVersion VersionOf(const std::string& lockName, std::uint64_t changeCount,
                            const Fs::FileInfo& info) {
    return {lockName,
            changeCount,
            info.device,
            info.inode,
            info.size,
            info.modifiedNanoseconds,
            info.changedNanoseconds};
}

}  // namespace

bool CTableFileAccess::OpenShared(const std::string& lockName, std::uint64_t changeCount,
                                  bool whole) {
    Fs::FileInfo info;
    // Open also serves the failed lookup, so a missing file gets its error text and code there.
    if (m_container || m_native.empty() ||
        Fs::FileSystem::Current()->GetInfo(m_native, &info) != ERROR_SUCCESS || !info.isRegular)
        return Open();
    CTableImageCache& cache = CTableImageCache::Shared();
    // On a hit the table file is not opened at all. What Open would have reset is therefore reset
    // here, and holding the shared pointer keeps the bytes alive even if the cache lets go of
    // them.
    if (TableImage image = cache.Find(m_native, VersionOf(lockName, changeCount, info))) {
        Discard();
        m_file.reset();
        m_position = 0;
        m_shared = std::move(image);
        return true;
    }
    // Taken before the file is opened, for the comparison passed to Store. With a start of 1000, a
    // change time of 999 counts as earlier, but 1000 does not, since such a change might have
    // fallen during the read.
    const std::int64_t began = Fs::FileClockNow();
    if (whole || !cache.Fits(info.size)) return Open();
    // From here on, failing to build an image is no error: ReadImage gives up m_file only on
    // success, so the caller can still read through the open handle.
    if (!Open()) return false;
    // The identity of the file that is read, whatever the path named a moment ago.
    if (m_file->GetInfo(&info) != ERROR_SUCCESS || !cache.Fits(info.size) || !ReadImage(info.size))
        return true;
    // The version is built again because info now describes the opened handle, not the path looked
    // up at the start.
    cache.Store(m_native, VersionOf(lockName, changeCount, info), m_shared,
                info.changedNanoseconds < began);
    return true;
}

// Each pass asks for what is still missing: with a size of 10 and 6 bytes delivered, the next asks
// for 4 at offset 6. Only a finished image replaces m_file as the source for Read; m_position is
// not touched.
bool CTableFileAccess::ReadImage(std::uint64_t size) {
    auto image = std::make_shared<std::string>(size, '\0');
    std::uint64_t done = 0;
    while (done < size) {
        std::size_t moved = 0;
        if (m_file->ReadAt(done, image->data() + done, size - done, &moved) != ERROR_SUCCESS)
            return false;
        // Without this exit a file that ends early would keep the loop running forever. The image
        // is then cut to the bytes that arrived.
        if (moved == 0) break;  // shortened meanwhile: its change time tells the next reader
        done += moved;
    }
    image->resize(done);
    m_shared = std::move(image);
    m_file.reset();
    return true;
}

bool CTableFileAccess::Create() {
    Discard();
    m_file.reset();
    m_shared.reset();
    m_position = m_length = 0;
    if (m_container) {
        m_container->Close();
        m_containerOpen = false;
        m_image.clear();
        m_writing = true;
        return true;
    }
    if (m_native.empty()) return false;
    Fs::RemoveStaleTemporaries(m_native);  // the write lock is held: nobody else is writing
    DWORD error = m_replacement.Begin(m_native);
    if (error == ERROR_PATH_NOT_FOUND) {
        // A new table in a folder that does not exist yet, as in the other containers.
        error = Fs::MakeDirectories(Fs::ParentFolder(m_native));
        // Begin is tried a second time only once the folder exists. m_writing is set after success
        // alone, so a Close following a failed Create commits nothing.
        if (error == ERROR_SUCCESS) error = m_replacement.Begin(m_native);
    }
    if (error != ERROR_SUCCESS) return Fail("Cannot write table file", error);
    m_writing = true;
    return true;
}

// Only records the position, without checking it against the length; the next Read or Write
// applies it.
bool CTableFileAccess::Seek(LONG position) {
    if (position < 0 || (!m_file && !m_shared && !m_containerOpen && !m_writing)) return false;
    m_position = static_cast<std::uint64_t>(position);
    return true;
}

bool CTableFileAccess::Read(void* buffer, LONG count, LONG* countRead) {
    if (countRead != nullptr) *countRead = 0;
    if (m_containerOpen && count >= 0) return ReadContainer(buffer, count, countRead);
    if (m_shared && count >= 0) return ReadShared(buffer, count, countRead);
    if (!m_file || count < 0) return false;
    std::size_t done = 0;
    const DWORD error = m_file->ReadAt(m_position, buffer, static_cast<std::size_t>(count), &done);
    // Bytes that arrived before an error still count: the position and countRead are updated
    // before the failure is reported.
    m_position += done;
    if (countRead != nullptr) *countRead = static_cast<LONG>(done);
    if (error != ERROR_SUCCESS) return Fail("Cannot read table file", error);
    return true;
}

bool CTableFileAccess::Write(const void* buffer, LONG count, LONG* countWritten) {
    if (countWritten != nullptr) *countWritten = 0;
    if (!m_writing || buffer == nullptr || count < 0) return false;
    const auto size = static_cast<std::size_t>(count);
    if (m_container) {
        // A write beyond the end fills the gap with zeros: with 10 bytes held, writing 5 at
        // position 15 grows the image to 20 and leaves bytes 10 to 14 zero.
        if (m_position + size > m_image.size()) m_image.resize(m_position + size, '\0');
        std::memcpy(m_image.data() + m_position, buffer, size);
    } else if (const DWORD error = m_replacement.Write(m_position, buffer, size);
               error != ERROR_SUCCESS) {
        return Fail("Cannot write table file", error);
    }
    m_position += size;
    // Going back to rewrite earlier bytes must not shorten the file: after 100 bytes, writing 10
    // at position 0 leaves the length at 100.
    m_length = std::max(m_length, m_position);
    if (countWritten != nullptr) *countWritten = count;
    return true;
}

bool CTableFileAccess::GetLength(LONG* length) {
    *length = 0;
    std::uint64_t size = 0;
    // While writing, the length is that of the new image, not of the table still in place.
    if (m_writing) {
        size = m_length;
    } else if (m_shared) {
        size = m_shared->size();
    } else if (m_containerOpen) {
        DWORD length = 0;
        if (!m_container->GetLength(&length)) return FailContainer("Cannot measure table file");
        size = length;
    } else {
        if (!m_file) return false;
        const DWORD error = m_file->GetSize(&size);
        if (error != ERROR_SUCCESS) return Fail("Cannot measure table file", error);
    }
    // LONG is a signed 32-bit type, so a larger size would not fit and is reported as an error
    // instead of being cut.
    if (size > 0x7FFFFFFF) return Fail("Table file too large", ERROR_INVALID_DATA);
    *length = static_cast<LONG>(size);
    return true;
}

bool CTableFileAccess::Close() {
    m_file.reset();
    m_shared.reset();
    if (m_container) {
        m_container->Close();
        m_containerOpen = false;
    }
    if (!m_writing) return true;
    // Cleared before the image is stored, so a second Close does nothing and returns true, even if
    // the first one failed.
    m_writing = false;
    if (m_container) return StoreInContainer();
    // The image of the old file would never be found again: its memory goes now.
    CTableImageCache::Shared().Drop(m_native);
    const DWORD error = m_replacement.Commit();
    if (error != ERROR_SUCCESS) return Fail("Cannot write table file", error);
    return true;
}

// Harmless when nothing is being written, which is why Open, Create and Delete can call it
// unconditionally.
void CTableFileAccess::Discard() {
    m_writing = false;
    m_replacement.Abandon();
    m_image.clear();
}

bool CTableFileAccess::Delete() {
    m_file.reset();
    m_shared.reset();
    Discard();
    if (m_container) {
        m_container->Close();
        m_containerOpen = false;
        return m_container->Delete() || FailContainer("Cannot delete table file");
    }
    if (m_native.empty()) return false;
    const DWORD error = Fs::FileSystem::Current()->RemoveFile(m_native);
    if (error != ERROR_SUCCESS) return Fail("Cannot delete table file", error);
    return true;
}

bool CTableFileAccess::ReadContainer(void* buffer, LONG count, LONG* countRead) {
    // The limit keeps the cast to LONG from turning negative. Seeking before every read makes
    // m_position the one that counts, whatever position the container object holds.
    if (m_position > 0x7FFFFFFF || !m_container->Seek(static_cast<LONG>(m_position)))
        return FailContainer("Cannot read table file");
    DWORD done = 0;
    const bool read = m_container->Read(buffer, static_cast<DWORD>(count), &done);
    m_position += done;
    if (countRead != nullptr) *countRead = static_cast<LONG>(done);
    return read || FailContainer("Cannot read table file");
}

bool CTableFileAccess::ReadShared(void* buffer, LONG count, LONG* countRead) {
    const std::uint64_t size = m_shared->size();
    // Testing the position first keeps the unsigned subtraction from wrapping. With 100 bytes and
    // position 90, a request for 20 moves 10; the next one moves 0 and still succeeds, which is
    // how the end shows.
    const std::size_t moved =
        m_position < size
            ? static_cast<std::size_t>(std::min<std::uint64_t>(count, size - m_position))
            : 0;
    if (moved > 0) std::memcpy(buffer, m_shared->data() + m_position, moved);
    m_position += moved;
    if (countRead != nullptr) *countRead = static_cast<LONG>(moved);
    return true;
}

// The file library writes the image beside the old table and switches in one step.
bool CTableFileAccess::StoreInContainer() {
    const bool stored = m_container->Replace(m_image.data(), static_cast<DWORD>(m_image.size()));
    // The image is released whether or not it was stored, so after a failure the caller must begin
    // again with Create.
    m_image.clear();
    return stored || FailContainer("Cannot write table file");
}

}  // namespace Brenmoor::CWCache
