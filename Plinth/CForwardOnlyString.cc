#include "Plinth/CForwardOnlyString.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

namespace Brenmoor::CoreLibrary {

namespace {

// A large buffer is costly to come by: every page of fresh memory costs a page fault on
// its first touch, and for a result of several megabytes those faults take longer than
// writing the text (on a virtual machine, tens of microseconds each). The buffer of a
// string that goes away is therefore kept for the next string that grows large: one
// buffer for the process, from kSpareMin to kSpareMax bytes, the larger one winning.
// It stays allocated while no string takes it.
constexpr std::size_t kSpareMin = std::size_t(1) << 20, kSpareMax = std::size_t(256) << 20;

std::mutex g_spareLock;
// Never destroyed: strings with static storage may go after it.
CMemCache& Spare() {
    static CMemCache* spare = new CMemCache();
    return *spare;
}

// Copies up to n characters of s, stopping at its terminator, and pads with 0
// characters to n.
void CopyPadded(WCHAR* out, const WCHAR* s, std::size_t n) {
    std::size_t i = 0;
    while (i < n && s[i] != 0) ++i;
    std::memcpy(out, s, i * sizeof(WCHAR));
    std::fill(out + i, out + n, WCHAR(0));
}

}  // namespace

CForwardOnlyString::CForwardOnlyString(int aperture) : CMemCache(aperture) {}

CForwardOnlyString::~CForwardOnlyString() {
    std::size_t bytes = getAllocated();
    if (bytes < kSpareMin || bytes > kSpareMax) return;
    std::lock_guard<std::mutex> hold(g_spareLock);
    // This string then holds the smaller buffer, which CMemCache frees.
    if (Spare().getAllocated() < bytes) Spare().Exchange(this);
}

void CForwardOnlyString::TakeSpare(std::size_t bytes) {
    CMemCache taken;
    {
        std::lock_guard<std::mutex> hold(g_spareLock);
        if (Spare().getAllocated() < bytes) return;
        taken.Exchange(&Spare());
    }
    taken.Copy(this);  // this string's aperture and text, into the large buffer
    Exchange(&taken);  // taken now holds the small buffer, freed on return
}

WCHAR* CForwardOnlyString::Extend(std::size_t n) {
    std::size_t length = Length();
    std::size_t bytes = (length + n + 1) * sizeof(WCHAR);
    if (bytes > getAllocated() && bytes >= kSpareMin) TakeSpare(bytes);
    WCHAR* text = static_cast<WCHAR*>(SetSize(bytes));
    text[length + n] = 0;
    return text + length;
}

bool CForwardOnlyString::Append(const WCHAR* s, unsigned int n) {
    if (s == nullptr || n == 0) return true;
    CopyPadded(Extend(n), s, n);
    return true;
}

bool CForwardOnlyString::Append(const WCHAR* s) {
    if (s == nullptr || *s == 0) return true;
    std::size_t n = 0;
    while (s[n] != 0) ++n;
    std::memcpy(Extend(n), s, n * sizeof(WCHAR));
    return true;
}

bool CForwardOnlyString::Append(WCHAR c) {
    *Extend(1) = c;
    return true;
}

bool CForwardOnlyString::Append(WCHAR c, int n) {
    if (n < 1) return false;
    WCHAR* out = Extend(static_cast<std::size_t>(n));
    std::fill(out, out + n, c);
    return true;
}

bool CForwardOnlyString::Append(const WCHAR** list, int n) {
    if (list == nullptr) return true;
    std::size_t total = 0;
    for (int i = 0; i < n; ++i)
        if (list[i] != nullptr) total += std::char_traits<char16_t>::length(list[i]);
    if (total == 0) return true;
    WCHAR* out = Extend(total);
    for (int i = 0; i < n; ++i) {
        if (list[i] == nullptr) continue;
        std::size_t length = std::char_traits<char16_t>::length(list[i]);
        std::memcpy(out, list[i], length * sizeof(WCHAR));
        out += length;
    }
    return true;
}

bool CForwardOnlyString::Append(const WCHAR** list, const int* lengths, int n) {
    if (list == nullptr || lengths == nullptr) return true;
    std::size_t total = 0;
    for (int i = 0; i < n; ++i)
        if (list[i] != nullptr && lengths[i] > 0) total += static_cast<std::size_t>(lengths[i]);
    if (total == 0) return true;
    WCHAR* out = Extend(total);
    for (int i = 0; i < n; ++i) {
        if (list[i] == nullptr || lengths[i] <= 0) continue;
        CopyPadded(out, list[i], static_cast<std::size_t>(lengths[i]));
        out += lengths[i];
    }
    return true;
}

}  // namespace Brenmoor::CoreLibrary
