/*
 * Passes paths through the file gate and hands back either a resolved name or a name reached
 * through a folder held open. ResolveTrustedFile opens the file just long enough to check its
 * kind. TrustedLocation instead keeps the descriptor of the parent folder, and its path is built
 * on that descriptor's number, so the path is usable only while the object holding the descriptor
 * lives.
 */
#include "Platform/Files/TrustedFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "Platform/Files/FileSystemInternal.h"
#include "Platform/Files/WideFolders.h"

namespace Brenmoor::Platform {

DWORD ResolveTrustedFile(const std::string& path, std::string* real, std::string* refusal) {
    refusal->clear();
    int fd = -1;
    std::string place;
    // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO, which the
    // check below then refuses.
    DWORD error = OpenThroughGate(path, O_RDONLY | O_NONBLOCK, 0, &fd, &place);
    if (error == ERROR_SUCCESS) {
        struct stat st {};
        // Asks the open descriptor, not the path, so the answer is about the very file that was
        // opened.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            *refusal = place + " is not a plain file";
            error = ERROR_ACCESS_DENIED;
        }
        ::close(fd);
    } else {
        *refusal = LastGateRefusal();
    }
    if (error == ERROR_SUCCESS) *real = place;
    return error;
}

TrustedLocation::~TrustedLocation() {
    if (folder_ >= 0) ::close(folder_);
}

// The source is left with -1, so its destructor closes nothing. The descriptor keeps its number,
// so the moved path stays right.
TrustedLocation::TrustedLocation(TrustedLocation&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)), path_(std::move(other.path_)) {}

TrustedLocation& TrustedLocation::operator=(TrustedLocation&& other) noexcept {
    // Without this test, moving an object onto itself would close the folder it is meant to keep.
    if (this != &other) {
        if (folder_ >= 0) ::close(folder_);
        folder_ = std::exchange(other.folder_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

DWORD TrustedLocation::Open(const std::string& path, std::string* refusal) {
    *this = TrustedLocation();
    refusal->clear();
    std::string place;
    if (const DWORD error = PassGate(WithoutTrailingSlashes(path), GateUse::List, &place);
        error != ERROR_SUCCESS) {
        *refusal = LastGateRefusal();
        return error;
    }
    // "/." shrinks to an empty string here; `name` is then empty too, and the next test refuses
    // it.
    if (place.ends_with("/.")) place.resize(place.size() - 2);  // a folder, as itself
    const std::string name = place.substr(place.rfind('/') + 1);
    if (place == "/" || name.empty() || name == "." || name == "..") {
        *refusal = place + " is not a place of its own";
        return ERROR_ACCESS_DENIED;
    }
    // The folder held is the one judged: judged again on the descriptor held, as a folder
    // above the place.
    const std::string parent = ParentFolder(place);
    // O_NOFOLLOW makes the open fail if the last component of `parent` has become a link since the
    // gate resolved it.
    const int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (folder < 0) return LookError(errno);
    // Stored before it is judged, so that resetting the object on refusal also closes it.
    folder_ = folder;
    if (const DWORD error = JudgeOpened(folder, parent, true); error != ERROR_SUCCESS) {
        *this = TrustedLocation();
        *refusal = LastGateRefusal();
        return error;
    }
    path_ = std::string(kHeld) + std::to_string(folder) + "/" + name;
    return ERROR_SUCCESS;
}

}  // namespace Brenmoor::Platform
