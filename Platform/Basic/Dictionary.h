// Dictionary: the runtime's ordered dictionary of text keys to values.
//
// Keys compare exactly (letter case counts, the dictionary's default mode) and
// enumerate in the order they were added. Add of a key already present raises
// "This key is already associated with an element of this collection" (457) and
// changes nothing; Item of a missing key raises "Invalid procedure call or argument"
// (5) (the runtime would add the key silently: a reader never needs that).
// A value type: one instance is not used by two threads at once.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Basic/Value.h"

namespace Brenmoor::Platform::Basic {

class PLATFORM_API Dictionary {
public:
    using Entry = std::pair<std::u16string, Value>;

    void Add(std::u16string key, Value item);
    bool Exists(std::u16string_view key) const;
    const Value& Item(std::u16string_view key) const;
    void Remove(std::u16string_view key);
    std::size_t Count() const { return entries_.size(); }
    // The entries in the order they were added.
    const std::vector<Entry>& Entries() const { return entries_; }

private:
    std::vector<Entry>::const_iterator Find(std::u16string_view key) const;

    std::vector<Entry> entries_;
};

}  // namespace Brenmoor::Platform::Basic
