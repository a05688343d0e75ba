#include "ZORRuntime/CWebServerSteps.h"

#include <memory>

#include "FileLibrary/CFileLib.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Files/Path.h"
#include "Platform/Files/TrustedFiles.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/Time.h"
#include "Plinth/CCWEventLogBridge.h"

namespace Brenmoor::ZORRuntime {

using CoreLibrary::CBstr;

void Warn(const CBstr& text) {
    CoreLibrary::CCWEventLogBridge::_Warning(text.c_str(), u"ZORRuntime", 0);
}

CBstr Shown(const CBstr& directory) {
    return CBstr(
        Platform::Utf8ToWide(Platform::ShownPath(Platform::WideToUtf8(directory.c_str()))).c_str());
}

CBstr TakeText(BSTR text) {
    CBstr result;
    if (text != nullptr) result = CBstr(text, SysStringLen(text));
    SysFreeString(text);
    return result;
}

namespace {

// `name` of the folder location `directory` (its native path `location`) resolved inside
// it, trusted with the folders on its way.
bool ResolveInFolder(const std::string& location, const CBstr& directory, const CBstr& name,
                     FolderEntry* entry, std::string* refusal) {
    CBstr path = directory;
    if (path.Length() > 0 && path.GetAt(path.Length() - 1) != u'\\') path += u'\\';
    path += name;
    std::string file;
    return Platform::NativePath(path.c_str(), &file) &&
           Platform::ResolveTrusted(location, file, &entry->native, &entry->info, refusal) ==
               ERROR_SUCCESS;
}

// False with the refusal reported when the resolution refused `name`.
bool ResolveReported(const std::string& location, const CBstr& directory, const CBstr& name,
                     FolderEntry* entry, std::string* refusal) {
    if (ResolveInFolder(location, directory, name, entry, refusal)) return true;
    if (!refusal->empty())
        Platform::ReportRefusal(location + "/" + Platform::WideToUtf8(name.c_str()), *refusal);
    return false;
}

bool ReadFromFolder(const std::string& location, const CBstr& directory, const CBstr& name,
                    CoreLibrary::CMemCache& buffer, std::string* refusal) {
    FolderEntry entry;
    if (!ResolveReported(location, directory, name, &entry, refusal)) return false;
    // The gate judges the file opened again: that is the one read.
    Platform::OpenMode mode;
    mode.read = mode.shareRead = mode.shareWrite = mode.shareDelete = true;
    mode.noFollow = true;
    std::unique_ptr<Platform::File> file;
    Platform::FileInfo info;
    if (Platform::FileSystem::Current()->Open(entry.native, mode, &file, nullptr) !=
        ERROR_SUCCESS) {
        *refusal = Platform::LastGateRefusal();
        return false;
    }
    if (file->GetInfo(&info) != ERROR_SUCCESS || !info.isRegular) return false;
    const auto size = static_cast<std::size_t>(info.size);
    std::size_t done = 0;
    return file->ReadAt(0, buffer.SetSize(size), size, &done) == ERROR_SUCCESS && done == size;
}

}  // namespace

bool ReadWhole(const CBstr& directory, const CBstr& name, CoreLibrary::CMemCache& buffer,
               std::string* refusal) {
    const int length = name.Length();
    if (length == 0 || name.GetAt(length - 1) == u'\\') return false;
    std::string location;
    Platform::FileInfo info;
    if (!Platform::NativePath(directory.c_str(), &location) ||
        Platform::FileSystem::Current()->GetInfo(location, &info) != ERROR_SUCCESS)
        return false;
    // A folder is judged, itself included, as the name is resolved inside it.
    if (info.isDirectory) return ReadFromFolder(location, directory, name, buffer, refusal);
    FolderEntry place;
    if (Platform::ResolveTrusted(location, location, &place.native, &place.info, refusal) !=
        ERROR_SUCCESS) {
        if (!refusal->empty()) Platform::ReportRefusal(location, *refusal);
        return false;
    }
    std::unique_ptr<FileLibrary::CAbcFile> file(FileLibrary::CFileLib::getFile(directory.c_str()));
    file->SetFileName(name.c_str());
    return FileLibrary::CFileLib::ReadFile(file.get(), &buffer);
}

std::optional<FolderEntry> EntryInFolder(const CBstr& directory, const CBstr& name,
                                         std::string* refusal) {
    // Under a compound file or a volume, the path's folder is a file: nothing is found.
    std::string location;
    FolderEntry entry;
    if (!Platform::NativePath(directory.c_str(), &location) ||
        !ResolveInFolder(location, directory, name, &entry, refusal))
        return std::nullopt;
    return entry;
}

std::optional<SourceStamp> StampOf(const CBstr& directory, const CBstr& name) {
    // File times come from a clock that moves in ticks of a few milliseconds: a time this
    // far behind the present cannot be shared by a later write.
    constexpr std::uint64_t kSettled = 50 * 10000;  // 50 ms in FILETIME units
    // A refused file has no stamp: the read that follows says why.
    std::string refused;
    const std::optional<FolderEntry> entry = EntryInFolder(directory, name, &refused);
    if (!entry) return std::nullopt;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const auto value = [](const FILETIME& time) {
        return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
    };
    const SourceStamp stamp{entry->info.size, value(entry->info.lastWriteTime)};
    if (stamp.written + kSettled > value(now)) return std::nullopt;
    return stamp;
}

CBstr ApplicationTempFolder(const CBstr& tempDirectory, const CBstr& application) {
    CBstr folder = tempDirectory;
    folder += application;
    return folder;
}

CBstr CopyPath(const CBstr& application, const CBstr& path) {
    CBstr relative = application;
    if (relative.Length() > 0) relative += u'\\';
    relative += path;
    return relative;
}

std::optional<CopyFailure> WriteCopy(CTempFile& copy, const CoreLibrary::CMemCache& bytes) {
    CBstr text;
    if (!copy.CreateForWrite()) {
        copy.GetLastError(text);
        return CopyFailure{true, text};
    }
    DWORD done = 0;
    const auto length = static_cast<DWORD>(bytes.getUsed());
    const bool written = copy.Write(bytes.VoidPtr(), length, &done) && done == length;
    if (!written) copy.GetLastError(text);
    copy.Close();
    if (!written) return CopyFailure{false, text};
    return std::nullopt;
}

}  // namespace Brenmoor::ZORRuntime
