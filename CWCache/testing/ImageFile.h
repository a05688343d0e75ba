// Tests and fuzz targets only: a writable table file held in memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CWCache/VirtualFile.h"

namespace Brenmoor::CWCache::Testing {

// A file held in a byte vector: "wb" empties it, reads stop at its end.
class ImageFile : public CVirtualFile {
public:
    // The path is ignored. Only a mode starting with w drops the bytes, so what one test step
    // wrote can be read after reopening with another mode.
    bool Open(const char*, const char* mode) override {
        if (mode != nullptr && mode[0] == 'w') m_bytes.clear();
        m_position = 0;
        return true;
    }
    bool Close() override {
        m_open = FALSE;
        return true;
    }
    bool Seek(LONG position) override {
        // The end itself is a valid position, so that a write can append there. Refusing anything
        // beyond keeps the position within the file, which Read and Write rely on.
        if (position < 0 || position > static_cast<LONG>(m_bytes.size())) return false;
        m_position = position;
        return true;
    }
    bool Read(void* buffer, LONG size, LONG* sizeRead) override {
        // With 10 bytes, position 8 and size 5, this gives 2. A short read still returns true, so
        // callers learn of it from sizeRead alone.
        const LONG n =
            std::max<LONG>(0, std::min<LONG>(size, static_cast<LONG>(m_bytes.size()) - m_position));
        if (n > 0) std::memcpy(buffer, m_bytes.data() + m_position, static_cast<size_t>(n));
        m_position += n;
        if (sizeRead != nullptr) *sizeRead = n;
        return true;
    }
    bool Write(const void* buffer, LONG size, LONG* sizeWritten) override {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        // The vector must grow before the copy, and it never shrinks: 5 bytes written at position
        // 8 of 10 make it 13 long, while a write inside the file keeps its length.
        m_bytes.resize(std::max<size_t>(m_bytes.size(), static_cast<size_t>(m_position + size)));
        std::copy(bytes, bytes + size, m_bytes.begin() + m_position);
        m_position += size;
        if (sizeWritten != nullptr) *sizeWritten = size;
        return true;
    }
    bool GetLength(LONG* length) override {
        *length = static_cast<LONG>(m_bytes.size());
        return true;
    }
    const char* GetLastErrorText() override { return "none"; }
    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
    LONG m_position = 0;
};

}  // namespace Brenmoor::CWCache::Testing
