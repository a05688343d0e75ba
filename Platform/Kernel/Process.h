// Programs started and left to run on their own, program files found and held open to be
// started, and the report of a started program's process id to whoever asked for it.
//
// Thread-safe; safe in a process with threads (the child calls only async-signal-safe
// functions before it executes the program).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Base/Types.h"

namespace Brenmoor::Platform {

// A program file opened once, so that what a caller checks (a signature over its bytes)
// is exactly what StartDetached runs: renaming another file over its name after the
// open changes neither. Moves, never copies; closed when destroyed.
class PLATFORM_API ProgramFile {
public:
    ProgramFile() = default;
    ~ProgramFile();
    ProgramFile(ProgramFile&& other) noexcept;
    ProgramFile& operator=(ProgramFile&& other) noexcept;

    // Opens `path` for reading without waiting (a FIFO cannot stop it), through the file
    // gate (Platform/Files/FileGate.h): a program another user could change is refused
    // (ERROR_ACCESS_DENIED, reported). Only a regular file named directly is taken: a
    // symbolic link as the last component fails with ERROR_CANTOPEN, anything but a
    // regular file with ERROR_ACCESS_DENIED, a missing one with ERROR_FILE_NOT_FOUND;
    // other errors as the file seam maps them.
    DWORD Open(const std::string& path);
    // Opens the program the system names `file` (a path in the system's form,
    // Platform/Files/Path.h) as the shell's "open" verb finds it: for "X.exe" the program
    // "X" (the system's own programs are built without the extension) and only then
    // "X.exe"; any other name as it is. A symbolic link there is followed: the file it leads
    // to is opened through the gate, judged with every folder on the way, and is what runs.
    // *program receives the native path found, the name the program runs under.
    // ERROR_SUCCESS; ERROR_FILE_NOT_FOUND when there is none; ERROR_ACCESS_DENIED with
    // *refusal saying why when another user could change it or a folder on its way, or it
    // is not a plain file; another error of the open with *refusal empty.
    DWORD OpenProgram(std::u16string_view file, std::string* program, std::string* refusal);
    // The whole content; a file of more than `limit` bytes is refused unread
    // (ERROR_FILE_TOO_LARGE).
    DWORD Read(std::size_t limit, std::string* bytes) const;
    bool IsOpen() const { return fd_ >= 0; }
    // The descriptor, for StartDetached's child only.
    int Descriptor() const { return fd_; }

private:
    // Opens `path` through the gate for reading, with open(2) `flags` added: *place receives
    // the path opened, empty when nothing was; ERROR_ACCESS_DENIED for anything but a
    // regular file.
    DWORD OpenFile(const std::string& path, int flags, std::string* place);

    int fd_ = -1;
};

struct DetachedStart {
    std::string program;            // native path, executed as it stands (no search)
    std::vector<std::string> args;  // after the program's own name, each one argument
    std::string directory;          // working folder; empty: the caller's
    bool quietStreams = false;      // standard streams to /dev/null (else inherited)
    // When set, this open file is executed, whatever `program` names by then (the
    // program still gets `program` as its own name). A script's interpreter reads it
    // through the descriptor, which the program therefore inherits.
    const ProgramFile* file = nullptr;
};

// Starts the program in a session of its own, as nobody's child here (it leaves no
// zombie and outlives the caller), with every signal unblocked. Returns once it has
// been executed: 0, or the errno of the failed chdir or exec (or of the fork). On
// success *started, when given, receives the program's process id.
PLATFORM_API int StartDetached(const DetachedStart& start, DWORD* started = nullptr);

// Whoever started this program may ask which process it goes on to start: the environment
// variable kStartedProcessVariable names a descriptor that the asker opened for the answer
// (a file, say). The object takes the request when it is made, so make it before anything
// is started: the variable leaves the environment and the descriptor is closed on exec, so
// no program started from here inherits either, nor answers in its place. Send writes the
// process id there in decimal with a line end, once. Without a request (no variable, or
// one that names no open descriptor) nothing is written. Make it before threads start: it
// changes the environment.
inline constexpr const char* kStartedProcessVariable = "BRENMOOR_STARTED_PROCESS_FD";

class PLATFORM_API StartedProcessReport {
public:
    StartedProcessReport();
    ~StartedProcessReport();
    StartedProcessReport(const StartedProcessReport&) = delete;
    StartedProcessReport& operator=(const StartedProcessReport&) = delete;

    void Send(DWORD process);

private:
    int fd_ = -1;
};

}  // namespace Brenmoor::Platform
