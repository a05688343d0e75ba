// CTablePtr: the shared owning pointer of a plug-in table.
//
// Every pointer that shares a table shares one separately allocated count, changed
// only atomically; the release that brings it to zero deletes the table through its
// virtual destructor (which closes it, and a changed table store table writes its
// file back). That release never lets an exception escape: a failing close is logged
// as an error event and the table is gone all the same.
//
// A raw table goes to exactly one CTablePtr (the explicit constructor); every other
// holder copies that one, or two pointers would each delete it. operator-> and
// operator* do not check for an empty pointer.
//
// Thread-safety: copies of one pointer may be made and released on different threads;
// one CTablePtr object is not for concurrent use.
#pragma once

#include <atomic>
#include <cstdint>

#include "Conduit/CAbcTable.h"
#include "Conduit/Export.h"

namespace Brenmoor::Conduit {

class CONDUIT_API CTablePtr {
public:
    // Takes ownership of table (null allowed) with a new count of 1.
    explicit CTablePtr(CAbcTable* table = nullptr);
    CTablePtr(const CTablePtr& other);
    ~CTablePtr();

    // Raises the other's count first, so assigning a pointer to itself keeps the table.
    CTablePtr& operator=(const CTablePtr& other);
    CTablePtr& operator=(CAbcTable* table);
    // Gives up this pointer's share; the pointer stays usable, empty.
    void Release();

    CAbcTable* operator->() const { return table_; }
    CAbcTable& operator*() const { return *table_; }
    CAbcTable* get() const { return table_; }
    explicit operator bool() const { return table_ != nullptr; }

    bool operator==(const CTablePtr& other) const { return table_ == other.table_; }
    bool operator==(const CAbcTable* other) const { return table_ == other; }

private:
    using Count = std::atomic<std::int32_t>;

    void FreeResource();

    CAbcTable* table_;
    Count* count_;
};

}  // namespace Brenmoor::Conduit
