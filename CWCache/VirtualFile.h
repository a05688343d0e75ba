// CVirtualFile: the abstract file through which the engine and the columns
// read and write a table file.
//
// Holds the path, the open mode and the open flag. Implemented by the memory
// file and the locked table file. Positions and sizes are byte counts from the
// start of the file. Not thread-safe; one table uses a file at a time.
#pragma once

#include "CWCache/SimpleString.h"
#include "Platform/Base/Types.h"

namespace Brenmoor::CWCache {

class CVirtualFile {
public:
    CVirtualFile() = default;
    CVirtualFile(const CVirtualFile&) = delete;
    CVirtualFile& operator=(const CVirtualFile&) = delete;

    // Opens the named file in a C-library mode ("rb", "wb").
    virtual bool Open(const char* path, const char* mode) = 0;
    virtual ~CVirtualFile() = default;
    virtual void SetPath(const char* path) { m_path = path; }
    virtual bool OpenRead() { return OpenStep("rb"); }
    virtual bool OpenWrite() { return OpenStep("wb"); }
    virtual bool Close() = 0;
    // After OpenWrite: drops what was written, where the file can (a locked table
    // file keeps its old content); other files do nothing.
    virtual void Discard() {}
    // Before the first change of a table read from this file: makes sure that no
    // other writer replaces the file until the change is written or abandoned.
    // False when one already did since the table was read: the table read is out
    // of date and must not be written. Files that nobody else writes need nothing.
    virtual bool BeginChange() { return true; }
    virtual bool Seek(LONG position) = 0;
    virtual bool Read(void* buffer, LONG size, LONG* sizeRead) = 0;
    virtual bool Write(const void* buffer, LONG size, LONG* sizeWritten) = 0;
    virtual bool GetLength(LONG* length) = 0;
    virtual const char* GetLastErrorText() = 0;

    const char* GetPath() const { return m_path.c_str(); }
    bool IsOpen() const { return m_open; }

protected:
    bool OpenStep(const char* mode);

    CSimpleString m_path;
    CSimpleString m_mode;
    BOOL m_open = FALSE;
};

}  // namespace Brenmoor::CWCache

namespace Brenmoor::CWCache {

class CMemBuffer;
struct SeekPair;

// Reads the (offset, length) pairs of `seekList`, in order, appending their
// bytes to `destination` (already sized to the sum of the lengths). Pairs
// whose ends lie within 4096 bytes of a pair's offset share one read. Every
// positioning and read is checked: a file shorter than the pairs require
// throws "Read Error". False for a null destination.
bool BulkSeekRead(CVirtualFile& file, const SeekPair* seekList, LONG count, CMemBuffer* destination);

}  // namespace Brenmoor::CWCache
