#include "ZORRuntime/CWebServerSteps.h"

#include <memory>

#include "FileLibrary/CFileLib.h"
#include "Platform/Files/FileGate.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Files/Path.h"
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

// The native paths of the location `directory` and of `name` in it.
bool NativePaths(const CBstr& directory, const CBstr& name, std::string* location,
                 std::string* file) {
    CBstr path = directory;
    if (path.Length() > 0 && path.GetAt(path.Length() - 1) != u'\\') path += u'\\';
    path += name;
    if (!Platform::NativePath(directory.c_str(), location) ||
        !Platform::NativePath(path.c_str(), file))
        return false;
    *location = Platform::WithoutTrailingSlashes(*location);
    return true;
}

// One pass through the gate judges the way to the file and keeps it inside the folder
// location; the file opened is judged as it is read.
bool ReadFromFolder(const std::string& location, const std::string& path,
                    CoreLibrary::CMemCache& buffer, std::string* refusal) {
    Platform::OpenMode mode;
    mode.read = mode.shareRead = mode.shareWrite = mode.shareDelete = true;
    mode.within = location;
    std::unique_ptr<Platform::File> file;
    Platform::FileInfo info;
    if (Platform::FileSystem::Current()->Open(path, mode, &file, nullptr) != ERROR_SUCCESS) {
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
    std::string path;
    Platform::FileInfo info;
    if (!NativePaths(directory, name, &location, &path) ||
        Platform::FileSystem::Current()->GetInfo(location, &info) != ERROR_SUCCESS)
        return false;
    if (info.isDirectory) return ReadFromFolder(location, path, buffer, refusal);
    // A compound file or a volume is judged whole: the file on disk that holds it, which
    // may not be a link either.
    std::string place;
    if (Platform::PassGate(location, Platform::GateUse::Look, &place, {location}) !=
        ERROR_SUCCESS) {
        *refusal = Platform::LastGateRefusal();
        return false;
    }
    std::unique_ptr<FileLibrary::CAbcFile> file(FileLibrary::CFileLib::getFile(directory.c_str()));
    file->SetFileName(name.c_str());
    return FileLibrary::CFileLib::ReadFile(file.get(), &buffer);
}

std::optional<FolderEntry> EntryInFolder(const CBstr& directory, const CBstr& name) {
    // Under a compound file or a volume, the path's folder is a file: nothing is found. A
    // refusal is left to the read that follows, which reports it.
    std::string location;
    std::string path;
    FolderEntry entry;
    if (!NativePaths(directory, name, &location, &path) ||
        Platform::PassGate(path, Platform::GateUse::Look, &entry.native, {location, true},
                           &entry.info) != ERROR_SUCCESS)
        return std::nullopt;
    return entry;
}

std::optional<SourceStamp> StampOf(const CBstr& directory, const CBstr& name) {
    // File times come from a clock that moves in ticks of a few milliseconds: a time this
    // far behind the present cannot be shared by a later write.
    constexpr std::uint64_t kSettled = 50 * 10000;  // 50 ms in FILETIME units
    // A refused file has no stamp: the read that follows says why.
    const std::optional<FolderEntry> entry = EntryInFolder(directory, name);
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
