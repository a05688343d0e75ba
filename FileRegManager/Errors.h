// The error channel of the component's classes: a raised error carries the number,
// source and description that the caller receives unchanged (the dispatch layer turns
// it into the call's exception record). Application errors are 0x80040000 + code;
// the runtime's own errors use the runtime's numbers (a duplicate key: 457).
#pragma once

#include <exception>
#include <string>

#include "Platform/Com/Com.h"

namespace Brenmoor::FileRegManager {

struct RaisedError : std::exception {
    RaisedError(HRESULT n, std::u16string s, std::u16string d)
        : number(n), source(std::move(s)), description(std::move(d)) {}
    const char* what() const noexcept override { return "raised error"; }

    HRESULT number;
    std::u16string source;
    std::u16string description;
};

inline constexpr HRESULT kStackOverflow = static_cast<HRESULT>(0x80040065);
inline constexpr HRESULT kStackUnderflow = static_cast<HRESULT>(0x80040066);
inline constexpr HRESULT kSyncFileError = static_cast<HRESULT>(0x8004041C);
// The runtime's "subscript out of range" (9) and "key already associated with an
// element of this collection" (457), as the automation errors they travel as.
inline constexpr HRESULT kSubscriptOutOfRange = static_cast<HRESULT>(0x800A0009);
inline constexpr HRESULT kKeyAlreadyPresent = static_cast<HRESULT>(0x800A01C9);

}  // namespace Brenmoor::FileRegManager
