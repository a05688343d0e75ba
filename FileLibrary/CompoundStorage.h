// Structured storage: storages and streams of a compound file, read and written
// through libgsf.
//
// A compound file is loaded whole into memory when its root is opened (StgOpenStorage)
// and every change (a stream written, a stream or storage created, an element
// destroyed) is written back at once: the whole file is rewritten through libgsf into
// memory, written to a temporary file beside it through the platform's file seam,
// flushed and renamed over the old file. A crash or a full disk therefore leaves the
// old file or the new one complete, never a torn one. The cost of a change is the size
// of the whole compound file; the system's compound files are small.
//
// Differences from the platform's structured storage that callers must know:
// - StgCreateDocfile never replaces an existing file, whatever the mode: it fails with
//   STG_E_FILEALREADYEXISTS, so no file is ever destroyed by mistaking it for a
//   compound file. CreateStorage never replaces an existing element either; CreateStream
//   with STGM_CREATE replaces an existing stream (not a storage) by an empty one.
// - After a failed write-back (STG_E_MEDIUMFULL, STG_E_WRITEFAULT ...) the old file
//   stays on disk and every later operation on that opened root and its elements fails
//   with STG_E_REVERTED until the root is opened again.
// - Element names are compared without regard to letter case; a name longer than 31
//   units or holding '\', '/', ':' or '!' is refused (STG_E_INVALIDNAME).
// - A root opened for reading, and every element opened through it, reads what the file
//   held when the root was opened, and keeps no writer out after that: a writer in this
//   process or another may replace the file meanwhile. The platform's reader keeps
//   writers out until it lets go, which would keep every writer of a compound file out
//   for as long as any reader object of it lived.
//
// Sharing: a root opened for writing holds the file open through the seam for its whole
// lifetime, exclusively, in this process and in others; a root opened for reading holds
// it only while it loads it, denying writers (others may read). An element cannot be
// destroyed or replaced while a stream or storage object of the same opened root is
// open on it or inside it (STG_E_ACCESSDENIED).
//
// Ownership: the caller owns the IStorage and IStream objects it gets; each keeps the
// opened compound file (its elements, and the file held for writing) alive.
// Thread-safety: the objects of one opened compound file are for one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Base/Types.h"

namespace Brenmoor::FileLibrary {

inline constexpr DWORD STGM_READ = 0x00000000;
inline constexpr DWORD STGM_WRITE = 0x00000001;
inline constexpr DWORD STGM_READWRITE = 0x00000002;
inline constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
inline constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
inline constexpr DWORD STGM_CREATE = 0x00001000;

inline constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001);
inline constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002);
inline constexpr HRESULT STG_E_PATHNOTFOUND = static_cast<HRESULT>(0x80030003);
inline constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005);
inline constexpr HRESULT STG_E_INSUFFICIENTMEMORY = static_cast<HRESULT>(0x80030008);
inline constexpr HRESULT STG_E_WRITEFAULT = static_cast<HRESULT>(0x8003001D);
inline constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001E);
inline constexpr HRESULT STG_E_SHAREVIOLATION = static_cast<HRESULT>(0x80030020);
inline constexpr HRESULT STG_E_FILEALREADYEXISTS = static_cast<HRESULT>(0x80030050);
inline constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070);
inline constexpr HRESULT STG_E_INVALIDHEADER = static_cast<HRESULT>(0x800300FB);
inline constexpr HRESULT STG_E_INVALIDNAME = static_cast<HRESULT>(0x800300FC);
inline constexpr HRESULT STG_E_REVERTED = static_cast<HRESULT>(0x80030102);

inline constexpr DWORD STGTY_STORAGE = 1;
inline constexpr DWORD STGTY_STREAM = 2;

inline constexpr DWORD STREAM_SEEK_SET = 0;
inline constexpr DWORD STREAM_SEEK_CUR = 1;
inline constexpr DWORD STREAM_SEEK_END = 2;

// What Stat and EnumElements tell of an element. The times are those stored in the
// file (zero when it holds none; a rewrite does not keep them).
struct STATSTG {
    std::u16string name;
    DWORD type = 0;  // STGTY_STORAGE or STGTY_STREAM
    ULONGLONG size = 0;
    FILETIME mtime{};
    FILETIME ctime{};
    FILETIME atime{};
};

class CompoundDocument;
struct CompoundElement;

class IStream {
public:
    ~IStream();
    IStream(const IStream&) = delete;
    IStream& operator=(const IStream&) = delete;

    // A read at or past the end moves 0 bytes and succeeds. done may be null.
    HRESULT Read(void* buffer, ULONG count, ULONG* done);
    // Writes at the position and writes the compound file back; on failure nothing
    // is written (done = 0). STG_E_ACCESSDENIED on a stream opened for reading.
    HRESULT Write(const void* buffer, ULONG count, ULONG* done);
    HRESULT Seek(LONGLONG move, DWORD origin, ULONGLONG* newPosition);
    HRESULT Stat(STATSTG* stat);

private:
    friend class IStorage;
    IStream(std::shared_ptr<CompoundDocument> document, CompoundElement* element, bool writable);

    std::shared_ptr<CompoundDocument> document_;
    CompoundElement* element_;
    bool writable_;
    ULONGLONG position_ = 0;
};

class IStorage {
public:
    ~IStorage();
    IStorage(const IStorage&) = delete;
    IStorage& operator=(const IStorage&) = delete;

    HRESULT OpenStream(const WCHAR* name, DWORD mode, std::unique_ptr<IStream>* stream);
    HRESULT CreateStream(const WCHAR* name, DWORD mode, std::unique_ptr<IStream>* stream);
    // Makes the stream `name` (created when missing) hold exactly these bytes, in one
    // write-back: a crash leaves the old stream or the new one, never an empty or torn
    // one. Not a call of the platform's storage; STG_E_FILEALREADYEXISTS for a storage
    // of that name, STG_E_ACCESSDENIED while the stream is open.
    HRESULT ReplaceStream(const WCHAR* name, const void* bytes, ULONG count);
    HRESULT OpenStorage(const WCHAR* name, DWORD mode, std::unique_ptr<IStorage>* storage);
    HRESULT CreateStorage(const WCHAR* name, DWORD mode, std::unique_ptr<IStorage>* storage);
    // Removes a stream, or a storage with everything in it.
    HRESULT DestroyElement(const WCHAR* name);
    // The elements directly inside this storage, in the order of the file.
    HRESULT EnumElements(std::vector<STATSTG>* elements);
    HRESULT Stat(STATSTG* stat);

private:
    friend HRESULT StgOpenStorage(const WCHAR*, DWORD, std::unique_ptr<IStorage>*);
    friend HRESULT StgCreateDocfile(const WCHAR*, DWORD, std::unique_ptr<IStorage>*);
    IStorage(std::shared_ptr<CompoundDocument> document, CompoundElement* element, bool writable);
    HRESULT Usable(bool forWriting) const;

    std::shared_ptr<CompoundDocument> document_;
    CompoundElement* element_;
    bool writable_;
};

// Opens the root storage of an existing compound file (a system path). mode:
// STGM_READ | STGM_SHARE_DENY_WRITE (denying writers while it loads the file) or
// STGM_READWRITE | STGM_SHARE_EXCLUSIVE (any write bit opens exclusively).
// STG_E_FILENOTFOUND / STG_E_PATHNOTFOUND when missing, STG_E_SHAREVIOLATION when held,
// STG_E_FILEALREADYEXISTS when the file is not a compound file, STG_E_ACCESSDENIED for a
// folder.
HRESULT StgOpenStorage(const WCHAR* path, DWORD mode, std::unique_ptr<IStorage>* storage);
// Creates a new, empty compound file and opens its root for writing; fails with
// STG_E_FILEALREADYEXISTS when anything exists at the path.
HRESULT StgCreateDocfile(const WCHAR* path, DWORD mode, std::unique_ptr<IStorage>* storage);

}  // namespace Brenmoor::FileLibrary
