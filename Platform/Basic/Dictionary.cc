/*
 * Entries live in one vector searched from the front, which keeps the order of addition without an
 * index but makes each lookup linear in the count.
 */
#include "Platform/Basic/Dictionary.h"

#include <algorithm>

#include "Platform/Basic/Error.h"

namespace Brenmoor::Platform::Basic {

std::vector<Dictionary::Entry>::const_iterator Dictionary::Find(std::u16string_view key) const {
    return std::find_if(entries_.begin(), entries_.end(),
                        [&](const Entry& entry) { return entry.first == key; });
}

void Dictionary::Add(std::u16string key, Value item) {
    // Thrown before the vector is touched.
    if (Exists(key)) Raise(kKeyAlreadyExists, u"Dictionary");
    entries_.emplace_back(std::move(key), std::move(item));
}

bool Dictionary::Exists(std::u16string_view key) const { return Find(key) != entries_.end(); }

// The reference points into the vector, so a later Add or Remove can invalidate it; copy the value
// to keep it longer.
const Value& Dictionary::Item(std::u16string_view key) const {
    const auto it = Find(key);
    if (it == entries_.end()) Raise(kInvalidProcedureCall, u"Dictionary");
    return it->second;
}

void Dictionary::Remove(std::u16string_view key) {
    const auto it = Find(key);
    if (it == entries_.end()) Raise(kInvalidProcedureCall, u"Dictionary");
    entries_.erase(it);
}

}  // namespace Brenmoor::Platform::Basic
