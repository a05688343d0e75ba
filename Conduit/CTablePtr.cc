/*
 * Shares one table among several pointers through a heap-allocated atomic count and deletes both
 * on the last release. The destructor and both assignments go through FreeResource, which leaves
 * the pointer without table or count; the assignments then install a new pair, so between calls
 * even an empty pointer has a count.
 */
#include "Conduit/CTablePtr.h"

#include "Plinth/CCWEventLogBridge.h"
#include "Plinth/XAbcBase.h"

namespace Brenmoor::Conduit {

CAbcTable::~CAbcTable() noexcept(false) = default;

CTablePtr::CTablePtr(CAbcTable* table) : table_(table), count_(new Count(1)) {}

CTablePtr::CTablePtr(const CTablePtr& other) : table_(other.table_), count_(other.count_) {
    if (count_ == nullptr) {  // a source caught in the middle of its own release
        table_ = nullptr;
        count_ = new Count(1);
        return;
    }
    count_->fetch_add(1, std::memory_order_relaxed);
}

CTablePtr::~CTablePtr() { FreeResource(); }

CTablePtr& CTablePtr::operator=(const CTablePtr& other) {
    // Self-assignment by a sole owner takes the count from 1 to 2, FreeResource brings it back to
    // 1, and the saved locals restore the pair it nulled.
    if (other.count_ != nullptr) other.count_->fetch_add(1, std::memory_order_relaxed);
    CAbcTable* table = other.table_;
    Count* count = other.count_;
    FreeResource();
    table_ = table;
    count_ = count != nullptr ? count : new Count(1);
    return *this;
}

CTablePtr& CTablePtr::operator=(CAbcTable* table) {
    FreeResource();
    table_ = table;
    count_ = new Count(1);
    return *this;
}

void CTablePtr::Release() { *this = static_cast<CAbcTable*>(nullptr); }

void CTablePtr::FreeResource() {
    CAbcTable* table = table_;
    Count* count = count_;
    // Nulled before the delete, so code run by the table's destructor finds this pointer already
    // empty.
    table_ = nullptr;
    count_ = nullptr;
    if (count == nullptr || count->fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    delete count;
    try {
        delete table;
    } catch (const CoreLibrary::XAbcBase& e) {
        CoreLibrary::CCWEventLogBridge::_Error(e.GetSingleStringDescription().c_str(), u"CTablePtr", 0);
    } catch (...) {
        CoreLibrary::CCWEventLogBridge::_Error(u"A table failed to close on its last release.", u"CTablePtr", 0);
    }
}

}  // namespace Brenmoor::Conduit
