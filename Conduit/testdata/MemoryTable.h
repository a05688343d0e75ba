// Tests only: a small in-memory table on CFilterTable with fixed columns, used by the
// filter tests and by the test plug-in library.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "Conduit/CFilterTable.h"

namespace Brenmoor::Testing {

// Rows live in memory and a cursor walks them: Open puts it on row 0, MoveNext advances it, and
// the field accessors work on the row under it. Creating, executing and adding fields report
// failure, while editing and transaction calls do nothing.
class MemoryTable : public Conduit::CFilterTable {
public:
    struct Column {
        std::u16string name;
        VARTYPE type;
    };

    explicit MemoryTable(std::vector<Column> columns) : columns_(std::move(columns)) {}
    // Needs noexcept(false), or the throw would terminate the process. The values are cleared
    // first, so even a failing close frees them.
    ~MemoryTable() noexcept(false) override {
        for (auto& row : rows_)
            for (VARIANT& v : row) VariantClear(&v);
        if (failOnClose_) throw std::runtime_error("close failed");
    }

    // Appends a row of values given as VARIANTs (copied).
    void AddRow(std::vector<VARIANT> values) { rows_.push_back(std::move(values)); }
    // The failure comes from the destructor, not from Close(), which only drops the open flag.
    void FailOnClose() { failOnClose_ = true; }
    LONG Position() const { return position_; }

    void BeginTrans() override {}
    void CommitTrans() override {}
    void SetTimeout(LONG) override {}
    bool Create(const WCHAR*, const WCHAR*) override { return false; }
    // Rows are kept across Close and Open, so reopening reads the same data from the start.
    bool Open(const WCHAR*, const WCHAR*) override {
        position_ = 0;
        open_ = true;
        return true;
    }
    bool Execute(const WCHAR*, const WCHAR*, LONG*) override { return false; }
    bool Command(const WCHAR*, const WCHAR*, LONG*) override { return false; }
    void Close() override { open_ = false; }
    bool IsOpen() override { return open_; }
    LONG GetFieldCount() override { return static_cast<LONG>(columns_.size()); }
    bool IsEOF() override { return position_ >= static_cast<LONG>(rows_.size()); }
    void MoveNext() override { ++position_; }
    // With two rows the results are 0, 1 and then -1; an empty table gives -1 at once.
    LONG GetAbsolutePosition() override { return IsEOF() ? -1 : position_; }
    LONG AddField(const WCHAR*, VARTYPE, LONG, bool) override { return -1; }
    Conduit::CBstr GetFieldName(LONG index) override {
        return index >= 0 && index < GetFieldCount() ? Conduit::CBstr(columns_[index].name.c_str()) : Conduit::CBstr();
    }
    // The match is exact, including case, and the first of two equal names wins.
    LONG GetFieldIndex(const WCHAR* name) override {
        for (size_t i = 0; i < columns_.size(); ++i)
            if (columns_[i].name == name) return static_cast<LONG>(i);
        return -1;
    }
    // Past the last row, or with an index outside the row, at() throws std::out_of_range; a
    // negative index does too, as it turns into a huge unsigned one.
    void GetFieldValue(LONG index, VARIANT* value) override { VariantCopy(value, &rows_.at(position_).at(index)); }
    VARTYPE GetFieldType(LONG) override { return VT_NULL; }
    bool Reserved(LONG) override { return false; }
    void GetRecords(LONG, VARIANT*) override {}
    // Writes straight into the stored row, so the change shows at once without Edit or Update.
    void SetFieldValue(LONG index, VARIANT* value) override { VariantCopy(&rows_.at(position_).at(index), value); }
    void AddNew() override {}
    void Edit() override {}
    void Update() override {}
    void Delete() override {}
    void GetProperty(const WCHAR*, VARIANT*) override {}
    void SetProperty(const WCHAR*, VARIANT*) override {}

    using CFilterTable::GetExpression;
    using CFilterTable::GetExpressionCount;
    using CFilterTable::Match;
    using CFilterTable::ProcessExpression;

private:
    std::vector<Column> columns_;
    // Owns its values: AddRow takes the VARIANT structs as they are and the destructor clears
    // them, so a string passed in must not be freed by the caller.
    std::vector<std::vector<VARIANT>> rows_;
    LONG position_ = 0;
    bool open_ = false;
    bool failOnClose_ = false;
};

}  // namespace Brenmoor::Testing
