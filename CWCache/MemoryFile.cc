/*
 * Keeps a file's bytes in a CMemBuffer, with m_size as the file length and m_position as the place
 * of the next read. Write appends at m_size and leaves m_position alone; Read and Seek work on
 * m_position only. Copy fills the image from another file and rewinds it for reading.
 */
#include "CWCache/MemoryFile.h"

#include <cstring>

#include "Plinth/cwtry"

namespace Brenmoor::CWCache {

// The image's block stays allocated for reuse, since lowering its size frees nothing.
bool CMemoryFile::Close() {
    m_image.SetSize(0);
    m_size = m_position = 0;
    return true;
}

bool CMemoryFile::Seek(LONG offset) {
    // The end itself is refused, so an empty image rejects even offset 0.
    if (offset < 0 || offset >= m_size) return false;
    m_position = offset;
    return true;
}

bool CMemoryFile::Read(void* buffer, LONG count, LONG* countRead) {
    LONG n = count < 0 ? 0 : count;
    if (n > m_size - m_position) n = m_size - m_position;
    if (n > 0) std::memcpy(buffer, m_image.GetData() + m_position, static_cast<size_t>(n));
    m_position += n;
    if (countRead != nullptr) *countRead = n;
    // A short read still delivers its bytes: with 2 left and 10 asked for, countRead is 2 and the
    // result false. A negative count reads nothing and also gives false.
    return n == count;
}

bool CMemoryFile::Write(const void* buffer, LONG count, LONG* countWritten) {
    try {
        if (buffer == nullptr || count < 0) return false;
        m_image.SetSize(m_size + count);
        if (m_image.GetData() == nullptr) return false;
        if (count > 0) std::memcpy(m_image.GetData() + m_size, buffer, static_cast<size_t>(count));
        m_size += count;
        if (countWritten != nullptr) *countWritten = count;
        return true;
    }
    CW_CATCH_INNER_STEP("CMemoryFile::Write", nullptr)
}

bool CMemoryFile::GetLength(LONG* size) {
    if (size != nullptr) *size = m_size;
    return true;
}

bool CMemoryFile::Copy(CVirtualFile* source, LONG* limit) {
    try {
        if (source == nullptr || !source->OpenRead()) return false;
        LONG length = 0;
        if (!source->GetLength(&length) || length < 0) return false;
        // A limit of 0 means the whole source. With 2048 and a source of 10000 bytes, only the
        // first 2048 are read.
        if (limit != nullptr && *limit != 0 && length > *limit) length = *limit;
        // An empty source skips Seek, which may refuse offset 0 when there are no bytes, as this
        // class does.
        if (length > 0) {
            m_image.SetSize(length);
            LONG got = 0;
            if (!source->Seek(0) || !source->Read(m_image.GetData(), length, &got) || got != length)
                return false;
        }
        m_position = 0;
        m_size = length;
        if (limit != nullptr) *limit = length;
        return true;
    }
    CW_CATCH_INNER_STEP("CMemoryFile::Copy", nullptr)
}

}  // namespace Brenmoor::CWCache
