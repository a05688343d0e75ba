// ChildIndex: the children of one node by position, behind the live child lists.
//
// The entries sit in blocks of at most kBlock pointers, every block but the last full,
// so that a long list grows without ever moving its entries or freeing a large block.
// A large free lets the C allocator hand the memory around it back to the system, and
// the nodes made next then pay a first-touch page fault per page again; lists of
// 100,000 children are common enough (a result document's root) for that to matter.
// O(1) by position and at the end; inserting or erasing elsewhere shifts the entries
// after it. Not thread-safe.
#pragma once

#include <cstddef>
#include <vector>

struct _xmlNode;  // libxml2's node (xmlNode), declared so that users need no libxml2 headers

namespace Brenmoor::Platform::XmlDetail {

using xmlNodePtr = ::_xmlNode*;

class ChildIndex {
public:
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    xmlNodePtr operator[](size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
    xmlNodePtr front() const { return (*this)[0]; }
    xmlNodePtr back() const { return (*this)[size_ - 1]; }

    void push_back(xmlNodePtr n) {
        if (blocks_.empty() || blocks_.back().size() == kBlock) blocks_.emplace_back();
        blocks_.back().push_back(n);
        ++size_;
    }
    // Inserts n before the entry ref (at the end when ref is not listed).
    void InsertBefore(xmlNodePtr n, xmlNodePtr ref) {
        size_t at = Find(ref);
        push_back(n);
        for (size_t i = size_ - 1; i > at; --i) Slot(i) = Slot(i - 1);
        Slot(at) = n;
    }
    // Removes the entry n, when listed.
    void Erase(xmlNodePtr n) {
        size_t at = Find(n);
        if (at == size_) return;
        for (size_t i = at; i + 1 < size_; ++i) Slot(i) = Slot(i + 1);
        blocks_.back().pop_back();
        if (blocks_.back().empty()) blocks_.pop_back();
        --size_;
    }
    void clear() {
        blocks_.clear();
        size_ = 0;
    }

private:
    static constexpr size_t kBlock = 512;  // 4 KiB of pointers

    xmlNodePtr& Slot(size_t i) { return blocks_[i / kBlock][i % kBlock]; }
    size_t Find(xmlNodePtr n) const {
        size_t i = 0;
        while (i < size_ && (*this)[i] != n) ++i;
        return i;
    }

    std::vector<std::vector<xmlNodePtr>> blocks_;
    size_t size_ = 0;
};

}  // namespace Brenmoor::Platform::XmlDetail
