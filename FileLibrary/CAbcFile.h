// CAbcFile: one way to read and write a file named by a location and a name, whether
// the location is a folder on disk (CDiskFile), a compound file whose name leads to a
// stream (CCompoundFile) or a container volume whose name leads to a file inside it
// (CTRNFile). CFileLib::getFile chooses the kind from the location.
//
// Names are relative to the location, with '\' between folders. Every operation
// reports failure by its result; GetLastError gives the text of the last failure that
// recorded one, GetLastErrorCode the system's error that failure stands for. Create opens
// for writing and replaces an existing file by an empty one; Replace writes a whole file
// in one step that a crash cannot tear. A folder never opens as a file.
//
// Ownership: the caller owns the object and deletes it through the virtual destructor,
// which closes what is open. Thread-safety: one object is for one thread at a time.
#pragma once

#include "Platform/Base/Types.h"
#include "Plinth/CBstr.h"

namespace Brenmoor::FileLibrary {

class CAbcFile {
public:
    virtual ~CAbcFile() = default;
    // The text of the last failure (empty when none was recorded).
    virtual void GetLastError(CoreLibrary::CBstr& text) = 0;
    // The system's error number of the last failure that recorded one, as a file in a
    // folder gives it: ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND when the file, or a
    // folder on its path, is not there. ERROR_SUCCESS when none was recorded, or the
    // failure stands for no system error.
    virtual DWORD GetLastErrorCode() = 0;
    // The location: a disk folder, a compound file path or a container file path.
    virtual void SetWorkingDirectory(const WCHAR* location) = 0;
    // The name relative to the location ('\' separates folders).
    virtual void SetFileName(const WCHAR* name) = 0;
    // Opens for reading.
    virtual bool Open() = 0;
    // Opens for writing, creating the missing folders and the file; an existing file is
    // emptied.
    virtual bool Create() = 0;
    virtual bool Delete() = 0;
    // Closes what is open (always allowed).
    virtual void Close() = 0;
    // Moves to the byte offset from the start.
    virtual bool Seek(LONG offset) = 0;
    // Reads up to length bytes; done (may be null) receives the count (0 on failure).
    // A read at the end succeeds with 0 bytes.
    virtual bool Read(void* buffer, DWORD length, DWORD* done) = 0;
    // Writes length bytes; done as for Read.
    virtual bool Write(const void* buffer, DWORD length, DWORD* done) = 0;
    // The length in bytes (low 32 bits); 0 and false when nothing is open.
    virtual bool GetLength(DWORD* length) = 0;
    // Makes the file hold exactly these bytes, creating the missing folders: the bytes
    // go to a temporary file beside it that is then renamed over it, so after a crash
    // or a failure (false, the reason in GetLastError) the old file is there whole, or
    // the new one. Closes what is open first.
    virtual bool Replace(const void* bytes, DWORD length) = 0;
};

}  // namespace Brenmoor::FileLibrary
