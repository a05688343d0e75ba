#include "CWCache/TableFileAccess.h"

#include <cstring>
#include <optional>

#include "CWCache/CodePage.h"
#include "Platform/Path.h"

namespace Brenmoor::CWCache {

namespace Fs = Brenmoor::Platform;

bool CTableFileAccess::Fail(const char* what, DWORD error) {
    m_error = std::string(what) + " '" + m_native + "' (error " + std::to_string(error) + ")";
    return false;
}

bool CTableFileAccess::SetLocation(const char* location) {
    m_location = ToWide(location);
    m_native.clear();
    m_file.reset();
    std::string native;
    if (m_location.empty() || !Fs::MapPathLexically(m_location, &native)) {
        m_error = std::string("Invalid container location '") + (location ? location : "") + "'";
        return false;
    }
    return true;
}

bool CTableFileAccess::SetFileName(const char* name) {
    m_file.reset();
    m_native.clear();
    const std::optional<std::u16string> confined = Fs::ConfineToBase(m_location, ToWide(name));
    if (!confined || !Fs::NativePath(*confined, &m_native)) {
        m_error = std::string("Invalid table path '") + (name ? name : "") + "'";
        m_native.clear();
        return false;
    }
    return true;
}

bool CTableFileAccess::Open() {
    m_writing = false;
    m_position = 0;
    m_file.reset();
    if (m_native.empty()) return false;
    Fs::OpenMode mode;
    mode.read = true;
    mode.shareRead = mode.shareWrite = mode.shareDelete = true;
    const DWORD error = Fs::FileSystem::Current()->Open(m_native, mode, &m_file, nullptr);
    if (error != ERROR_SUCCESS) return Fail("Cannot open table file", error);
    return true;
}

bool CTableFileAccess::Create() {
    m_file.reset();
    if (m_native.empty()) return false;
    m_image.clear();
    m_position = 0;
    m_writing = true;
    return true;
}

bool CTableFileAccess::Seek(LONG position) {
    if (position < 0 || (!m_file && !m_writing)) return false;
    m_position = static_cast<std::uint64_t>(position);
    return true;
}

bool CTableFileAccess::Read(void* buffer, LONG count, LONG* countRead) {
    if (countRead != nullptr) *countRead = 0;
    if (!m_file || count < 0) return false;
    std::size_t done = 0;
    const DWORD error = m_file->ReadAt(m_position, buffer, static_cast<std::size_t>(count), &done);
    m_position += done;
    if (countRead != nullptr) *countRead = static_cast<LONG>(done);
    if (error != ERROR_SUCCESS) return Fail("Cannot read table file", error);
    return true;
}

bool CTableFileAccess::Write(const void* buffer, LONG count, LONG* countWritten) {
    if (countWritten != nullptr) *countWritten = 0;
    if (!m_writing || buffer == nullptr || count < 0) return false;
    const auto* bytes = static_cast<const char*>(buffer);
    if (m_position > m_image.size()) m_image.resize(m_position, '\0');
    const std::size_t overlap = std::min<std::size_t>(m_image.size() - m_position, static_cast<std::size_t>(count));
    m_image.replace(m_position, overlap, bytes, static_cast<std::size_t>(count));
    m_position += static_cast<std::uint64_t>(count);
    if (countWritten != nullptr) *countWritten = count;
    return true;
}

bool CTableFileAccess::GetLength(LONG* length) {
    *length = 0;
    std::uint64_t size = 0;
    if (m_writing) {
        size = m_image.size();
    } else {
        if (!m_file) return false;
        const DWORD error = m_file->GetSize(&size);
        if (error != ERROR_SUCCESS) return Fail("Cannot measure table file", error);
    }
    if (size > 0x7FFFFFFF) return Fail("Table file too large", ERROR_INVALID_DATA);
    *length = static_cast<LONG>(size);
    return true;
}

bool CTableFileAccess::Close() {
    m_file.reset();
    if (!m_writing) return true;
    m_writing = false;
    const DWORD error = Fs::ReplaceFileAtomically(m_native, m_image);
    m_image.clear();
    if (error != ERROR_SUCCESS) return Fail("Cannot write table file", error);
    return true;
}

bool CTableFileAccess::Delete() {
    m_file.reset();
    m_writing = false;
    if (m_native.empty()) return false;
    const DWORD error = Fs::FileSystem::Current()->RemoveFile(m_native);
    if (error != ERROR_SUCCESS) return Fail("Cannot delete table file", error);
    return true;
}

}  // namespace Brenmoor::CWCache
