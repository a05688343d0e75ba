/*
 * Keeps a process-wide, counted table of texts, each under a 16-bit number. Two maps hold the same
 * atoms, one by number and one by upper-case text, and both change together under one mutex.
 * Adding and finding start from the upper-cased text, reading and deleting from the number. A
 * freed number is given out again, so an atom kept past its last delete may come to name another
 * text.
 */
#include "Platform/Windows/Atom.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "Platform/Text/Text.h"

namespace {

constexpr ATOM kFirstAtom = 0xC000;

struct Entry {
    std::u16string text;
    unsigned count;
};

struct AtomTable {
    std::mutex mutex;
    std::map<ATOM, Entry> atoms;
    std::map<std::u16string, ATOM> byUpperText;
};

AtomTable& Atoms() {
    static AtomTable* table = new AtomTable;  // never destroyed: any thread may use it at exit
    return *table;
}

// Fills *upper, the key of byUpperText, only when the text is accepted.
bool ValidText(LPCWSTR text, std::u16string* upper) {
    if (text == nullptr || text[0] == 0) return false;
    std::u16string_view view(text);
    if (view.size() > static_cast<size_t>(kMaxAtomLength)) return false;
    *upper = Brenmoor::Platform::ToUpperAscii(view);
    return true;
}

// The lowest free atom, 0 when all are taken.
ATOM FreeAtom(const AtomTable& table) {
    // The map is sorted, so the first gap ends the walk: with 0xC000, 0xC001 and 0xC003 taken,
    // 0xC002 is returned. A full table holds 16384 atoms.
    ATOM next = kFirstAtom;
    for (const auto& [atom, entry] : table.atoms) {
        if (atom != next) break;
        if (next == 0xFFFF) return 0;
        ++next;
    }
    return next;
}

}  // namespace

ATOM GlobalAddAtomW(LPCWSTR text) {
    std::u16string upper;
    if (!ValidText(text, &upper)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    AtomTable& table = Atoms();
    std::lock_guard lock(table.mutex);
    if (auto found = table.byUpperText.find(upper); found != table.byUpperText.end()) {
        // at() finds its entry because no atom is ever in just one of the maps.
        ++table.atoms.at(found->second).count;
        return found->second;
    }
    ATOM atom = FreeAtom(table);
    if (atom == 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    table.atoms.emplace(atom, Entry{text, 1});
    table.byUpperText.emplace(std::move(upper), atom);
    return atom;
}

ATOM GlobalFindAtomW(LPCWSTR text) {
    std::u16string upper;
    if (!ValidText(text, &upper)) return 0;
    AtomTable& table = Atoms();
    std::lock_guard lock(table.mutex);
    auto found = table.byUpperText.find(upper);
    return found == table.byUpperText.end() ? 0 : found->second;
}

UINT GlobalGetAtomNameW(ATOM atom, LPWSTR buffer, int size) {
    std::u16string text;
    if (buffer == nullptr || size <= 0 || !Brenmoor::Platform::AtomText(atom, &text)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // One place is kept for the NUL: size 3 and "Shop" give min(4, 2) = 2. Size 1 copies nothing
    // and returns 0 without setting an error.
    const size_t copied = std::min(text.size(), static_cast<size_t>(size - 1));
    std::copy_n(text.begin(), copied, buffer);
    buffer[copied] = 0;
    return static_cast<UINT>(copied);
}

ATOM GlobalDeleteAtomW(ATOM atom) {
    AtomTable& table = Atoms();
    std::lock_guard lock(table.mutex);
    auto found = table.atoms.find(atom);
    if (found == table.atoms.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return atom;
    }
    if (--found->second.count == 0) {
        // The key is made from the entry's text, so this must come before the entry is erased.
        table.byUpperText.erase(Brenmoor::Platform::ToUpperAscii(found->second.text));
        table.atoms.erase(found);
    }
    return 0;
}

namespace Brenmoor::Platform {

bool AtomText(ATOM atom, std::u16string* text) {
    AtomTable& table = Atoms();
    std::lock_guard lock(table.mutex);
    auto found = table.atoms.find(atom);
    if (found == table.atoms.end()) return false;
    *text = found->second.text;
    return true;
}

}  // namespace Brenmoor::Platform
