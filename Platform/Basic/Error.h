// The Basic-style runtime's error object and its error numbers.
//
// Components written in the Basic style (the grocery rules, the synchronisation
// control and its helpers) raise and pass on errors as one object: a number, a
// source ("Class::Method()" or the component's name) and a description. It travels
// as a C++ exception inside a component and becomes an HRESULT with the thread's
// error information at the component's boundary (Report, Guarded).
//
// Numbers: the runtime's own errors are small positive numbers (5, 6, 7, 9, 11, 13,
// 91, 94, 424, 429, 438, 450, 451, 457); as an HRESULT they read 0x800A0000 + n, and such
// an HRESULT coming back from a call reads as n again. A component's own errors
// are 0x80040000 + n (ObjectError), their number and HRESULT alike. Any other
// failed HRESULT is its own number.
//
// Errors are values; the free functions keep no state and are thread-safe.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "Platform/Com/Com.h"

namespace Brenmoor::Platform::Basic {

// The runtime's error numbers.
enum : LONG {
    kInvalidProcedureCall = 5,
    kOverflow = 6,
    kOutOfMemory = 7,
    kSubscriptOutOfRange = 9,
    kDivisionByZero = 11,
    kTypeMismatch = 13,
    kObjectNotSet = 91,
    kInvalidUseOfNull = 94,
    kObjectRequired = 424,
    kCannotCreateObject = 429,
    kMemberNotFound = 438,
    kWrongArguments = 450,
    kNotACollection = 451,
    kKeyAlreadyExists = 457,
};

// The base of a component's own error numbers.
inline constexpr LONG kObjectErrorBase = static_cast<LONG>(0x80040000);

// 0x80040000 + n: the number of a component's own error n (1001 -> 0x800403E9).
constexpr LONG ObjectError(LONG n) { return kObjectErrorBase + n; }

// The runtime's text for one of its numbers ("Overflow", "Invalid use of Null"...),
// "Application-defined or object-defined error" for any other number.
PLATFORM_API std::u16string RuntimeErrorText(LONG number);

class PLATFORM_API Error : public std::exception {
public:
    // An empty description takes the runtime's text for the number.
    Error(LONG number, std::u16string source, std::u16string description = {});
    // A failed call's result as an error: DISP_E_EXCEPTION reads its exception
    // record (which may be null), other results the thread's error information
    // when there is some; dispatch failures become the runtime's numbers (type
    // mismatch 13, overflow 6, unknown member 438, argument count 450...).
    static Error FromCall(HRESULT hr, const EXCEPINFO* info);

    LONG Number() const { return number_; }
    const std::u16string& Source() const { return source_; }
    const std::u16string& Description() const { return description_; }
    // The number as an HRESULT: 0x800A0000 + n for the runtime's numbers.
    HRESULT Result() const;
    // The description in UTF-8.
    const char* what() const noexcept override { return what_.c_str(); }

    // Makes this error the thread's error information (source, or defaultSource when
    // the error has none, and description) and returns Result(): for `return
    // error.Report(u"Component")` at a boundary. Dispatch tables turn it into
    // DISP_E_EXCEPTION with that record.
    HRESULT Report(std::u16string_view defaultSource = {}) const;

private:
    LONG number_;
    std::u16string source_;
    std::u16string description_;
    std::string what_;
};

// Raises the runtime's error n (its text, the given source).
[[noreturn]] PLATFORM_API void Raise(LONG number, std::u16string source = {},
                                     std::u16string description = {});
// Raises the error of a failed call (Error::FromCall); returns when hr succeeded.
PLATFORM_API void CheckCall(HRESULT hr, const EXCEPINFO* info = nullptr);

// Runs body (returning HRESULT) and turns an Error thrown from it into its
// reported HRESULT (defaultSource for an error without a source), and
// std::bad_alloc into E_OUTOFMEMORY: the boundary of a component's member.
template <class Body>
HRESULT Guarded(std::u16string_view defaultSource, Body&& body) noexcept {
    try {
        return body();
    } catch (const Error& error) {
        return error.Report(defaultSource);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace Brenmoor::Platform::Basic
