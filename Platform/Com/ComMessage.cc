// The system's message texts for Win32 error codes and HRESULTs.
//
// Only the codes this system produces or reports have a text; any other code has
// none: FormatMessage fails with ERROR_MR_MID_NOT_FOUND and SystemMessage is empty.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "Platform/Com/Com.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Platform {
namespace {

// Turns an error code into English text by searching two constant tables. MessageText picks the
// table, and the public functions differ in what they add: SystemMessage and the FormatMessage
// pair append a line break, SystemMessageText returns the bare text, and ComErrorMessage makes up
// a wording when there is none. FormatMessageW and FormatMessageA share two steps: SystemText
// checks the flags and finds the text, then Deliver copies it out. Either step sets the last error
// when it fails, and the caller then returns 0.
struct Message {
    // A plain error number up to 0xFFFF in kWin32Messages, the full 32-bit value in
    // kHResultMessages. An entry under the wrong form would not be found.
    DWORD code;
    // Stored without a line break; callers that need one append it.
    const char16_t* text;
};

// Win32 error codes (also reached through HRESULT_FROM_WIN32).
constexpr Message kWin32Messages[] = {
    {0, u"The operation completed successfully."},
    {1, u"Incorrect function."},
    {2, u"The system cannot find the file specified."},
    {3, u"The system cannot find the path specified."},
    {4, u"The system cannot open the file."},
    {5, u"Access is denied."},
    {6, u"The handle is invalid."},
    {8, u"Not enough storage is available to process this command."},
    {13, u"The data is invalid."},
    {14, u"Not enough storage is available to complete this operation."},
    {18, u"There are no more files."},
    {29, u"The system cannot write to the specified device."},
    {30, u"The system cannot read from the specified device."},
    {32, u"The process cannot access the file because it is being used by another process."},
    {33,
     u"The process cannot access the file because another process has locked a portion of the "
     u"file."},
    {38, u"Reached the end of the file."},
    {39, u"The disk is full."},
    {50, u"The request is not supported."},
    {80, u"The file exists."},
    {87, u"The parameter is incorrect."},
    {109, u"The pipe has been ended."},
    {112, u"There is not enough space on the disk."},
    {122, u"The data area passed to a system call is too small."},
    {123, u"The filename, directory name, or volume label syntax is incorrect."},
    {126, u"The specified module could not be found."},
    {127, u"The specified procedure could not be found."},
    {131, u"An attempt was made to move the file pointer before the beginning of the file."},
    {145, u"The directory is not empty."},
    {161, u"The specified path is invalid."},
    {183, u"Cannot create a file when that file already exists."},
    {206, u"The filename or extension is too long."},
    {234, u"More data is available."},
    {259, u"No more data is available."},
    {267, u"The directory name is invalid."},
    {288, u"Attempt to release mutex not owned by caller."},
    {1004, u"Invalid flags."},
    {1009, u"The configuration registry database is corrupt."},
    {1010, u"The configuration registry key is invalid."},
    {1011, u"The configuration registry key could not be opened."},
    {1012, u"The configuration registry key could not be read."},
    {1013, u"The configuration registry key could not be written."},
    {1018, u"Illegal operation attempted on a registry key that has been marked for deletion."},
    {1113, u"No mapping for the Unicode character exists in the target multi-byte code page."},
    {1168, u"Element not found."},
    {1460, u"This operation returned because the timeout period expired."},
    // The internet functions' numbers.
    {12001, u"No more internet handles could be allocated."},
    {12002, u"The operation timed out."},
    {12004, u"An internal error occurred."},
    {12005, u"The URL is invalid."},
    {12006, u"The URL does not use a recognized protocol."},
    {12007, u"The server name or address could not be resolved."},
    {12009, u"The option is invalid."},
    {12017, u"The operation was cancelled."},
    {12018, u"The type of handle supplied is incorrect for this operation."},
    {12019, u"The operation cannot be carried out in the handle's current state."},
    {12029, u"A connection with the server could not be established."},
    {12030, u"The connection with the server was terminated abnormally."},
    {12031, u"The connection with the server was reset."},
    {12037, u"The server's certificate has expired or is not yet valid."},
    {12038, u"The server's certificate does not match its host name."},
    {12045, u"The server's certificate was issued by an authority that is not trusted."},
    {12150, u"The requested header could not be located."},
    {12152, u"The server returned an invalid or unrecognized response."},
    {12154, u"The request to query the header is invalid."},
    {12156,
     u"The redirection failed because the scheme changed or all attempts to redirect "
     u"failed."},
    {12175, u"A security error occurred while establishing the secure connection."},
};

// HRESULTs outside FACILITY_WIN32.
constexpr Message kHResultMessages[] = {
    {0x80004001, u"Not implemented"},
    {0x80004002, u"No such interface supported"},
    {0x80004003, u"Invalid pointer"},
    {0x80004004, u"Operation aborted"},
    {0x80004005, u"Unspecified error"},
    {0x8000FFFF, u"Catastrophic failure"},
    {0x80010001, u"Call was rejected by callee."},
    {0x80010007,
     u"The callee (server [not server application]) is not available and disappeared; all "
     u"connections "
     u"are invalid. The call may have executed."},
    {0x80010009, u"The data packet with the marshalled parameter data is incorrect."},
    {0x80010105, u"The server threw an exception."},
    {0x80010106, u"Cannot change thread mode after it is set."},
    {0x80010108, u"The object invoked has disconnected from its clients."},
    {0x8001011B, u"Access is denied."},
    {0x8001011F, u"This operation returned because the timeout period expired."},
    {0x80020001, u"Unknown interface."},
    {0x80020003, u"Member not found."},
    {0x80020004, u"Parameter not found."},
    {0x80020005, u"Type mismatch."},
    {0x80020006, u"Unknown name."},
    {0x80020007, u"No named arguments."},
    {0x80020008, u"Bad variable type."},
    {0x80020009, u"Exception occurred."},
    {0x8002000A, u"Out of present range."},
    {0x8002000B, u"Invalid index."},
    {0x8002000C, u"Unknown language."},
    {0x8002000D, u"Memory is locked."},
    {0x8002000E, u"Invalid number of parameters."},
    {0x8002000F, u"Parameter not optional."},
    {0x80020010, u"Invalid callee."},
    {0x80020011, u"Does not support a collection."},
    {0x80020012, u"Division by zero."},
    {0x8002802B, u"Element not found."},
    {0x80040110, u"Class does not support aggregation (or class object is remote)"},
    {0x80040111, u"ClassFactory cannot supply requested class"},
    {0x80040150, u"Could not read key from registry"},
    {0x80040151, u"Could not write key to registry"},
    {0x80040154, u"Class not registered"},
    {0x800401F0, u"CoInitialize has not been called."},
    {0x800401F1, u"CoInitialize has already been called."},
    {0x800401F3, u"Invalid class string"},
    {0x800401F4, u"Invalid interface string"},
    {0x800401F5, u"Application not found"},
    {0x800401F8, u"DLL for class not found"},
    {0x800401F9, u"Error in the DLL"},
    {0x80080005, u"Server execution failed"},
    {0x80080008, u"Object server is stopping when OLE service contacts it"},
};

const char16_t* Find(const Message* table, size_t count, DWORD code) {
    for (size_t i = 0; i < count; ++i) {
        // A linear search, so the tables need not be sorted; if a code were listed twice, the
        // first entry would win. The result points at a string literal and stays valid for the
        // whole run.
        if (table[i].code == code) return table[i].text;
    }
    return nullptr;
}

const char16_t* MessageText(DWORD code) {
    auto hr = static_cast<HRESULT>(code);
    // Small values are taken as bare Win32 codes, so 0 gives the success text and 5 gives "Access
    // is denied."
    if (code <= 0xFFFF) return Find(kWin32Messages, std::size(kWin32Messages), code);
    // A failure HRESULT that wraps a Win32 code is reduced to its low 16 bits: 0x80070057 becomes
    // 0x57, which is 87, "The parameter is incorrect." The FAILED test keeps out success values
    // such as 0x00070057, which go on to the HRESULT table and find nothing there.
    if (FAILED(hr) && HRESULT_FACILITY(hr) == FACILITY_WIN32) {
        return Find(kWin32Messages, std::size(kWin32Messages), HRESULT_CODE(hr));
    }
    // Searched by the whole value, since the low 16 bits alone are ambiguous: 0x80010001 and
    // 0x80020001 have different texts.
    return Find(kHResultMessages, std::size(kHResultMessages), code);
}

// Checks the flags and finds the text; 0 and the last error when there is none.
bool SystemText(DWORD flags, DWORD code, std::u16string* text) {
    // The system tables are the one source supported, so that flag is required and a request to
    // read from a string or a module is refused, even in combination. Other flags pass unchecked
    // here; Deliver looks at the allocation flag.
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) ||
        (flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const char16_t* found = MessageText(code);
    // On failure *text is left as it was, and the last error tells a missing text apart from bad
    // flags.
    if (!found) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return false;
    }
    *text = std::u16string(found) + u"\r\n";
    return true;
}

// Copies `size` code units (and a NUL) of `data` to the caller: into its buffer,
// or into a new one when it asked for allocation.
template <class Char>
DWORD Deliver(DWORD flags, const Char* data, size_t size, Char* buffer, DWORD nSize) {
    // In this mode `buffer` is not a character buffer but the address of the caller's pointer,
    // cast to the character type. It receives the new block, which the caller frees with
    // LocalFree.
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        if (!buffer) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // nSize is a minimum here, not a limit: 19 characters with nSize 0 give room for 20, with
        // nSize 64 for 65. The extra one is for the NUL. The memory must come from malloc because
        // LocalFree hands it to free.
        auto* copy =
            static_cast<Char*>(std::malloc((std::max<size_t>(size, nSize) + 1) * sizeof(Char)));
        if (!copy) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(copy, data, size * sizeof(Char));
        copy[size] = 0;
        *reinterpret_cast<Char**>(buffer) = copy;
        return static_cast<DWORD>(size);
    }
    // nSize counts characters including the NUL, so a text of 19 needs at least 20. Nothing is cut
    // short: when the text does not fit, the buffer is left untouched.
    if (!buffer || nSize < size + 1) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, data, size * sizeof(Char));
    buffer[size] = 0;
    // The count leaves out the NUL, as in the allocating branch.
    return static_cast<DWORD>(size);
}

}  // namespace

std::u16string SystemMessage(DWORD code) {
    const char16_t* found = MessageText(code);
    // An empty result means there is no text, since a text that is found has at least its line
    // break.
    return found ? std::u16string(found) + u"\r\n" : std::u16string();
}

std::u16string SystemMessageText(DWORD code) {
    const char16_t* found = MessageText(code);
    return found ? std::u16string(found) : std::u16string();
}

std::u16string ComErrorMessage(HRESULT hr) {
    // The tables come first, so a listed code keeps its own text, without a line break. A success
    // code can match too: S_OK gives "The operation completed successfully."
    if (const char16_t* found = MessageText(static_cast<DWORD>(hr))) return found;
    auto code = static_cast<DWORD>(hr);
    // Large enough for both formats: the longer one is 16 characters plus at most 8 hex digits and
    // the NUL.
    char text[64];
    // The comparison is done on the unsigned DWORD, since failure HRESULTs are negative as signed
    // numbers. The lower bound is excluded, so the numbers run from 1 for 0x80040201 to 65023 for
    // 0x8004FFFF; 0x80040302 gives 258.
    if (code > 0x80040200u && code <= 0x8004FFFFu) {
        std::snprintf(text, sizeof text, "IDispatch error #%d",
                      static_cast<int>(code - 0x80040200u));
    } else {
        // There is no field width, so short codes are not padded: 7, which has no entry, prints as
        // 0x7. The cast makes the argument match the l in the format, whatever the size of long.
        std::snprintf(text, sizeof text, "Unknown error 0x%0lX", static_cast<unsigned long>(code));
    }
    return Utf8ToWide(text);
}

}  // namespace Brenmoor::Platform

using namespace Brenmoor::Platform;

HLOCAL LocalFree(HLOCAL hMem) {
    // Fit only for blocks from malloc, such as those Deliver allocates. Null is accepted and does
    // nothing.
    std::free(hMem);
    return nullptr;
}

// The unnamed parameters, for source, language and insert arguments, are ignored. The table texts
// contain no insert sequences, so there is nothing to fill in.
DWORD FormatMessageW(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPWSTR lpBuffer, DWORD nSize,
                     va_list*) {
    std::u16string text;
    // SystemText has already set the last error.
    if (!SystemText(dwFlags, dwMessageId, &text)) return 0;
    return Deliver(dwFlags, text.data(), text.size(), lpBuffer, nSize);
}

DWORD FormatMessageA(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPSTR lpBuffer, DWORD nSize,
                     va_list*) {
    std::u16string text;
    if (!SystemText(dwFlags, dwMessageId, &text)) return 0;
    // Narrowed before delivery, so that nSize and the returned count are in bytes of the converted
    // text, not in UTF-16 units.
    std::string narrow = WideToNarrow(text);
    return Deliver(dwFlags, narrow.data(), narrow.size(), lpBuffer, nSize);
}
