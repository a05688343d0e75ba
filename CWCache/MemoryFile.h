// CMemoryFile: a file whose content is one byte image in memory.
//
// A table file is read into one whole, or built in one before it is written
// back in a single write. Writes always append; reads never pass the end of
// the image (a longer read is cut short and reports the count it delivered).
// Never opened by name. Owns its image. Not thread-safe.
#pragma once

#include "CWCache/MemBuffer.h"
#include "CWCache/VirtualFile.h"

namespace Brenmoor::CWCache {

class CMemoryFile : public CVirtualFile {
public:
    explicit CMemoryFile(int blockSize = 4096) : m_image(blockSize) {}

    bool Open(const char*, const char*) override { return false; }
    bool Close() override;
    bool Seek(LONG offset) override;
    bool Read(void* buffer, LONG count, LONG* countRead) override;
    bool Write(const void* buffer, LONG count, LONG* countWritten) override;
    bool GetLength(LONG* size) override;
    const char* GetLastErrorText() override { return "Unknown"; }

    const std::uint8_t* GetData() const { return m_image.GetData(); }
    // Fills the image from `source` (opened for reading here, left open).
    // With *limit not 0, reads at most *limit bytes and stores the length
    // read into it. False when the source cannot be opened, measured or read
    // in full.
    bool Copy(CVirtualFile* source, LONG* limit);

private:
    CMemBuffer m_image;
    LONG m_size = 0;
    LONG m_position = 0;
};

}  // namespace Brenmoor::CWCache
