// The library's error numbers (every one below 100) and the exception that carries
// one from deep inside an operation to the exported function that reports it.
#pragma once

namespace Brenmoor::ContainerFS {

enum ErrorCode : int {
    kNotPermitted = 1,
    kNoEntry = 2,
    kIoError = 5,
    kBadHandle = 9,
    kNoMemory = 12,
    kAccessDenied = 13,
    kBusy = 16,
    kExists = 17,
    kCrossDevice = 18,
    kNotDirectory = 20,
    kIsDirectory = 21,
    kInvalid = 22,
    kTableFull = 23,
    kTooManyOpen = 24,
    kTooLarge = 27,
    kNoSpace = 28,
    kReadOnly = 30,
    kTooManyLinks = 31,
    kRange = 34,
    kNameTooLong = 36,
    kNotEmpty = 39,
    kNoSuperblock = 40,
    kRootFull = 41,
    kIndirectFull = 42,
    kNoInodeLeft = 43,
    kCapacityExceeded = 44,
    kCannotCreate = 50,
    kCannotOpen = 51,
    kCannotClose = 52,
    kCannotLoad = 53,
    kCannotDelete = 56,
    kWrongPassword = 57,
    kLockFailed = 58,
    kNoFreeSpaceInfo = 99,
};

struct VolumeError {
    int code;
};

[[noreturn]] inline void Fail(int code) { throw VolumeError{code}; }

}  // namespace Brenmoor::ContainerFS
