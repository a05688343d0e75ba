// PointerSet: a set of pointers in one open-addressed table (linear probing; an erase
// moves the entries after it back, so no tombstones pile up).
//
// For a set that gains and loses a member on nearly every operation of its owner (the
// detached nodes of a document: each new node is detached until it is inserted), where
// a node-based set would allocate and free once per member. Null is never a member.
// The table grows with the set. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Brenmoor::Platform::XmlDetail {

class PointerSet {
public:
    size_t size() const { return size_; }

    // False when p was a member already.
    bool insert(void* p) {
        if ((size_ + 1) * 4 > slots_.size() * 3) Grow();
        size_t i = Home(p);
        for (; slots_[i] != nullptr; i = Next(i))
            if (slots_[i] == p) return false;
        slots_[i] = p;
        ++size_;
        return true;
    }

    // False when p was no member.
    bool erase(void* p) {
        if (size_ == 0) return false;
        size_t i = Home(p);
        for (; slots_[i] != p; i = Next(i))
            if (slots_[i] == nullptr) return false;
        // Move back each later entry of the run that may sit in the freed slot.
        for (size_t j = Next(i); slots_[j] != nullptr; j = Next(j)) {
            size_t home = Home(slots_[j]);
            bool reachable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
            if (reachable) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = nullptr;
        --size_;
        return true;
    }

    // The members, in no particular order.
    std::vector<void*> members() const {
        std::vector<void*> out;
        out.reserve(size_);
        for (void* p : slots_)
            if (p != nullptr) out.push_back(p);
        return out;
    }

private:
    size_t Home(const void* p) const {
        // Fibonacci hashing of the address (allocations are 16-byte aligned).
        auto h = (reinterpret_cast<std::uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(h >> 20) & (slots_.size() - 1);
    }
    size_t Next(size_t i) const { return (i + 1) & (slots_.size() - 1); }

    void Grow() {
        std::vector<void*> old;
        old.swap(slots_);
        slots_.assign(old.empty() ? 16 : old.size() * 2, nullptr);
        size_ = 0;
        for (void* p : old)
            if (p != nullptr) insert(p);
    }

    std::vector<void*> slots_;  // a power of two in size, or empty
    size_t size_ = 0;
};

}  // namespace Brenmoor::Platform::XmlDetail
