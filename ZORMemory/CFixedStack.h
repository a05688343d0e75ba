// CFixedStack<T>: a stack of fixed capacity, allocated once.
//
// Push on a full stack raises XError 8975 "Stack overflow", Pop on an empty one
// 8975 "Stack underflow". Fill pushes capacity - 1 down to 0, so index 0 is popped
// first. Not thread-safe.
#pragma once

#include <cstddef>
#include <vector>

#include "Plinth/XError.h"

namespace Brenmoor::ZORMemory {

template <class T>
class CFixedStack {
public:
    explicit CFixedStack(size_t capacity = 0) { Reset(capacity); }

    // Empties the stack and gives it a new capacity.
    void Reset(size_t capacity) {
        items_.assign(capacity, T{});
        count_ = 0;
    }
    // Pushes capacity - 1, ..., 1, 0 onto an emptied stack.
    void Fill() {
        count_ = 0;
        for (size_t i = items_.size(); i-- > 0;) Push(static_cast<T>(i));
    }
    void Push(T value) {
        if (count_ == items_.size()) throw CoreLibrary::XError(8975, u"Stack overflow");
        items_[count_++] = value;
    }
    T Pop() {
        if (count_ == 0) throw CoreLibrary::XError(8975, u"Stack underflow");
        return items_[--count_];
    }
    size_t Count() const { return count_; }
    size_t Capacity() const { return items_.size(); }

private:
    std::vector<T> items_;
    size_t count_ = 0;
};

}  // namespace Brenmoor::ZORMemory
