/*
 * Holds one form of a text by pointer and makes the other on first request, caching it in the
 * mutable member. holdsNarrow_ records which pointer belongs to the caller, so the destructor
 * deletes just the converted copy.
 */
#include "Plinth/TChar.h"

#include <cstring>

#include "Platform/Text/Text.h"

namespace Brenmoor::CoreLibrary {

_tchar_t::_tchar_t(const char* s)
    : wide_(nullptr), narrow_(s), holdsNarrow_(true), length_(s == nullptr ? 0 : std::strlen(s)) {}

_tchar_t::_tchar_t(const WCHAR* s)
    : wide_(s), narrow_(nullptr), holdsNarrow_(false), length_(Platform::WideLength(s)) {}

_tchar_t::~_tchar_t() {
    if (holdsNarrow_)
        delete[] wide_;
    else
        delete[] narrow_;
}

_tchar_t::operator const WCHAR*() const {
    if (wide_ != nullptr || narrow_ == nullptr) return wide_;
    int source = static_cast<int>(length_);
    // The first call only measures. Zero length skips the converter, which treats it as an error.
    // With an explicit length no terminator is written, so one more element is allocated: when
    // needed is 2, the copy has 3.
    int needed = source == 0 ? 0 : MultiByteToWideChar(CP_ACP, 0, narrow_, source, nullptr, 0);
    WCHAR* copy = new WCHAR[needed + 1];
    if (needed > 0) MultiByteToWideChar(CP_ACP, 0, narrow_, source, copy, needed);
    copy[needed] = 0;
    wide_ = copy;
    return wide_;
}

_tchar_t::operator const char*() const {
    if (narrow_ != nullptr || wide_ == nullptr) return narrow_;
    int source = static_cast<int>(length_);
    int needed = source == 0
                     ? 0
                     : WideCharToMultiByte(CP_ACP, 0, wide_, source, nullptr, 0, nullptr, nullptr);
    char* copy = new char[needed + 1];
    if (needed > 0) WideCharToMultiByte(CP_ACP, 0, wide_, source, copy, needed, nullptr, nullptr);
    copy[needed] = 0;
    narrow_ = copy;
    return narrow_;
}

}  // namespace Brenmoor::CoreLibrary
