// Tests only: the plug-in library of RecordingPlugin.h.
#include "CWDAL/testdata/RecordingPlugin.h"

#include <cstdint>
#include <string>
#include <utility>

#include "CWCache/ChangedAfterRead.h"
#include "Conduit/CConduit.h"
#include "Conduit/CFilterTable.h"
#include "Platform/Com/SafeArray.h"
#include "Plinth/XError.h"

namespace Brenmoor::Strata::Testing {
namespace {

using Conduit::CBstr;

// Built on the first call and kept for the life of the library. The tables, the plug-in and the
// exported function all go through here, so what a test puts into the store is what the tables
// serve.
RecordingStore& Store() {
    static RecordingStore store;
    return store;
}

// A null pointer becomes empty text, because building a string from null is undefined.
std::u16string Text(const WCHAR* s) { return s != nullptr ? s : u""; }

std::u16string Number(LONG n) {
    std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}

// A table of the store. Calls the filter base makes on the table itself are not logged.
class RecordingTable : public Conduit::CFilterTable {
public:
    ~RecordingTable() noexcept(false) override = default;

    void BeginTrans() override { Log(u"BeginTrans()"); }
    void CommitTrans() override { Log(u"CommitTrans()"); }
    void SetTimeout(LONG timeout) override { Log(u"SetTimeout(" + Number(timeout) + u")"); }
    // Creates nothing in the store; a table exists only once a test has put it there.
    bool Create(const WCHAR* container, const WCHAR* table) override {
        Log(u"Create(" + Text(container) + u"," + Text(table) + u")");
        return false;
    }
    // The container is logged but plays no part in the lookup. data_ points into the store's map,
    // so changes reach the store directly, and the store must not be reset while a table is open.
    // Clearing changed_ makes each opening liable to a refusal of its own.
    bool Open(const WCHAR* container, const WCHAR* table) override {
        Log(u"Open(" + Text(container) + u"," + Text(table) + u")");
        auto found = Store().tables.find(Text(table));
        data_ = found != Store().tables.end() ? &found->second : nullptr;
        name_ = Text(table);
        position_ = 0;
        filtered_ = false;
        changed_ = false;
        return data_ != nullptr;
    }
    bool Execute(const WCHAR* container, const WCHAR* statement, LONG* rowsAffected) override {
        Log(u"Execute(" + Text(container) + u"," + Text(statement) + u")");
        if (rowsAffected != nullptr) *rowsAffected = Store().rowsAffected;
        return true;
    }
    bool Command(const WCHAR* container, const WCHAR* statement, LONG*) override {
        Log(u"Command(" + Text(container) + u"," + Text(statement) + u")");
        SetOutputs();
        return true;
    }
    // Lets go of the pointer only; the rows stay in the store for the next Open.
    void Close() override {
        Log(u"Close()");
        data_ = nullptr;
    }
    bool IsOpen() override {
        Log(u"IsOpen()");
        return data_ != nullptr;
    }
    LONG GetFieldCount() override {
        Log(u"GetFieldCount()");
        return data_ != nullptr ? static_cast<LONG>(data_->columns.size()) : 0;
    }
    // The test itself sits in AtEnd, which other methods call so that their own checks leave no
    // line in the log.
    bool IsEOF() override {
        Log(u"IsEOF()");
        return AtEnd();
    }
    void MoveNext() override {
        Log(u"MoveNext()");
        Advance();
    }
    // Counts from 0 over all rows of the table, not over the matching ones: if a filter's first
    // match is the third row, the answer is 2.
    LONG GetAbsolutePosition() override {
        Log(u"GetAbsolutePosition()");
        return AtEnd() ? -1 : position_;
    }
    LONG AddField(const WCHAR* name, VARTYPE, LONG, bool) override {
        Log(u"AddField(" + Text(name) + u")");
        return -1;
    }
    CBstr GetFieldName(LONG index) override {
        Log(u"GetFieldName(" + Number(index) + u")");
        return Column(index) != nullptr ? CBstr(Column(index)->name.c_str()) : CBstr();
    }
    LONG GetFieldIndex(const WCHAR* name) override {
        Log(u"GetFieldIndex(" + Text(name) + u")");
        return FieldIndex(name);
    }
    void GetFieldValue(LONG index, VARIANT* value) override {
        Log(u"GetFieldValue(" + Number(index) + u")");
        VariantCopy(value, Cell(index));
    }
    VARTYPE GetFieldType(LONG index) override {
        Log(u"GetFieldType(" + Number(index) + u")");
        return Column(index) != nullptr ? Column(index)->type : static_cast<VARTYPE>(VT_NULL);
    }
    bool Reserved(LONG) override { return false; }
    void GetRecords(LONG count, VARIANT* rows) override;
    void SetFieldValue(LONG index, VARIANT* value) override;
    void AddNew() override;
    void Edit() override { Log(u"Edit()"); }
    void Update() override;
    void Delete() override;
    void Filter(const WCHAR* expression) override;
    void AppendParameter(const WCHAR* name, VARIANT* value, ParameterDirection direction,
                         bool isNull) override {
        Log(u"AppendParameter(" + Text(name) + u"," + LoggedValue(value) + u"," +
            Number(static_cast<LONG>(direction)) + u"," + (isNull ? u"null" : u"value") + u")");
        CFilterTable::AppendParameter(name, value, direction, isNull);
    }
    // A closed table or an unknown name leaves the caller's value untouched.
    void GetProperty(const WCHAR* name, VARIANT* value) override {
        Log(u"GetProperty(" + Text(name) + u")");
        if (data_ == nullptr) return;
        auto found = data_->properties.find(Text(name));
        if (found != data_->properties.end())
            VariantCopy(value, static_cast<const VARIANT*>(found->second));
    }
    // Counts as a change like a field write, so it can be the call that is refused; the property
    // is then not stored.
    void SetProperty(const WCHAR* name, VARIANT* value) override {
        Log(u"SetProperty(" + Text(name) + u"," + LoggedValue(value) + u")");
        BeginChange();
        if (data_ != nullptr) data_->properties[Text(name)] = CVariant(value);
    }

private:
    void Log(std::u16string line) {
        if (!quiet_) Store().log.push_back(std::move(line));
    }
    // Null for a closed table or an index out of range, so callers use it as their range check and
    // FieldIndex uses it to end its loop.
    const RecordingColumn* Column(LONG index) const {
        if (data_ == nullptr || index < 0 || index >= static_cast<LONG>(data_->columns.size()))
            return nullptr;
        return &data_->columns[index];
    }
    LONG FieldIndex(const WCHAR* name) const {
        for (LONG i = 0; Column(i) != nullptr; ++i)
            if (CBstr(Column(i)->name.c_str()).CompareNoCase(name) == 0) return i;
        return -1;
    }
    // While a row is being added, reads and writes go to pending_; otherwise they go straight to
    // the stored row. A position outside the rows makes at() throw.
    std::vector<CVariant>& Row() {
        if (adding_) return pending_;
        return data_->rows.at(position_);
    }
    VARIANT* Cell(LONG index) { return Row().at(index); }
    // The size is cast to LONG to keep the comparison signed: Filter's starting position of -1
    // must not count as the end.
    bool AtEnd() const {
        return data_ == nullptr || position_ >= static_cast<LONG>(data_->rows.size());
    }
    // Refuses the first change of the opened table while the store has refusals left.
    void BeginChange();
    // Whether the current row meets the filter; a null field meets no condition.
    bool Matches();
    // Moves at least one row, then skips those that fail the filter. With matches at rows 1 and 3,
    // a move from 1 passes 2 and stops at 3.
    void Advance() {
        ++position_;
        if (filtered_)
            while (!AtEnd() && !Matches()) ++position_;
    }
    void SetOutputs();

    RecordingTableData* data_ = nullptr;
    LONG position_ = 0;
    bool filtered_ = false;
    bool adding_ = false;
    bool quiet_ = false;
    bool changed_ = false;
    std::u16string name_;
    std::vector<CVariant> pending_;
};

// The exchange marks the opening as changed even when no refusal is left, so a later change of the
// same opening is never refused. With refusals at 2, the first changes of two openings throw and
// that of a third goes through.
void RecordingTable::BeginChange() {
    if (data_ == nullptr || std::exchange(changed_, true) || Store().refusals == 0) return;
    --Store().refusals;
    if (Store().otherWriter) Store().otherWriter(Store());
    // Dropped after the other writer has run, so the table reads as closed and the caller has to
    // open it again.
    data_ = nullptr;
    std::u16string text = u"Table(" + name_ + u") ";
    for (const char* c = CWCache::kChangedAfterRead; *c != 0; ++c) text += *c;
    throw CoreLibrary::XError(0x2300, CBstr((text + u": open it again").c_str()));
}

// Each condition's field is checked for null first, and Match is asked only when all of them hold
// a value. Logging is off meanwhile because the base may call this table's logged methods.
bool RecordingTable::Matches() {
    const bool wasQuiet = std::exchange(quiet_, true);
    bool result = true;
    for (unsigned int i = 0; i < GetExpressionCount() && result; ++i) {
        LONG field = -1;
        CBstr op, value;
        GetExpression(i, &field, op, value);
        const VARTYPE vt = Cell(field)->vt;
        result = vt != VT_EMPTY && vt != VT_NULL;
    }
    result = result && Match();
    quiet_ = wasQuiet;
    return result;
}

void RecordingTable::Filter(const WCHAR* expression) {
    Log(u"Filter(" + Text(expression) + u")");
    const bool wasQuiet = std::exchange(quiet_, true);
    try {
        ProcessExpression(expression);
    } catch (...) {
        // Without this a rejected expression would leave the table silent for the rest of its
        // life. The old position stays as it was.
        quiet_ = wasQuiet;
        throw;
    }
    quiet_ = wasQuiet;
    filtered_ = true;
    // Starting before the first row lets Advance test row 0 too: if only row 1 matches, the
    // position goes from -1 to 0 to 1.
    position_ = -1;
    Advance();
    // One entry is used up per successful Filter, whether true or false, so the entries false,
    // true spoil only the second one. A miss is made by moving past the last row.
    if (!Store().filterMisses.empty()) {
        if (Store().filterMisses.front() && data_ != nullptr)
            position_ = static_cast<LONG>(data_->rows.size());
        Store().filterMisses.pop_front();
    }
}

void RecordingTable::SetFieldValue(LONG index, VARIANT* value) {
    Log(u"SetFieldValue(" + Number(index) + u"," + LoggedValue(value) + u")");
    BeginChange();
    const RecordingColumn* column = Column(index);
    // Also covers a closed table, for which Column answers null.
    if (column == nullptr) throw CoreLibrary::XError(0x2311, u"No such field");
    CVariant stored(value);
    // Empty and null stay as they are. Converting an empty value to a number would give 0, and
    // Update would no longer see a counter as left out.
    if (stored.Type() != VT_EMPTY && stored.Type() != VT_NULL) stored.ChangeType(column->type);
    Row().at(index) = stored;
}

// The new row starts with one empty value per column and stays outside the store until Update.
void RecordingTable::AddNew() {
    Log(u"AddNew()");
    BeginChange();
    adding_ = data_ != nullptr;
    pending_.assign(data_ != nullptr ? data_->columns.size() : 0, CVariant());
}

void RecordingTable::Update() {
    Log(u"Update()");
    BeginChange();
    // Nothing is left to do for an existing row, since SetFieldValue has already written to it.
    if (!adding_) return;
    for (size_t i = 0; i < data_->columns.size(); ++i) {
        // Only a field still empty is numbered; a value the caller set is kept and does not
        // advance nextCounter. From 1, two new rows get 1 and 2.
        if (data_->columns[i].counter && pending_[i].Type() == VT_EMPTY)
            pending_[i] = CVariant(data_->nextCounter++, VT_I4);
    }
    data_->rows.push_back(std::move(pending_));
    // Stands on the new row, so the caller can read back the number it was given.
    position_ = static_cast<LONG>(data_->rows.size()) - 1;
    adding_ = false;
}

void RecordingTable::Delete() {
    Log(u"Delete()");
    BeginChange();
    // The position does not move, so it now names the row that followed: deleting row 1 of three
    // leaves it on the former row 2.
    if (!AtEnd()) data_->rows.erase(data_->rows.begin() + position_);
}

// Reads on from the current row and moves past what it read. At row 3 of five, a count of 10
// yields two rows and leaves the position at 5, the end.
void RecordingTable::GetRecords(LONG count, VARIANT* rows) {
    Log(u"GetRecords(" + Number(count) + u")");
    const LONG columns = data_ != nullptr ? static_cast<LONG>(data_->columns.size()) : 0;
    LONG available = 0;
    for (LONG p = position_;
         available < count && data_ != nullptr && p < static_cast<LONG>(data_->rows.size()); ++p)
        ++available;
    // Columns are the first dimension and rows the second, both from 0; the index pair below must
    // keep that order.
    SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(columns), 0},
                                {static_cast<ULONG>(available), 0}};
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
    for (LONG r = 0; r < available; ++r, ++position_) {
        for (LONG c = 0; c < columns; ++c) {
            LONG index[2] = {c, r};
            SafeArrayPutElement(array, index, Cell(c));
        }
    }
    // Frees what the caller's variant held before the array replaces it. The caller then owns the
    // array, whose elements are copies of the cells.
    VariantClear(rows);
    rows->vt = VT_ARRAY | VT_VARIANT;
    rows->parray = array;
}

// Rebuilds the whole parameter list in its old order, with the store's values filled in. Only
// output parameters are replaced, and one that was null stops being null; an input parameter of
// the same name keeps its value.
void RecordingTable::SetOutputs() {
    const bool wasQuiet = std::exchange(quiet_, true);
    struct Parameter {
        CBstr name;
        CVariant value;
        ParameterDirection direction;
        bool isNull;
    };
    std::vector<Parameter> parameters;
    for (LONG i = 0; i < GetParameterCount(); ++i) {
        Parameter p{CBstr(), CVariant(), ParameterDirection::Input, false};
        p.name = GetParameter(i, p.value, &p.direction, &p.isNull);
        auto output = Store().outputs.find(Text(p.name.c_str()));
        if (p.direction == ParameterDirection::Output && output != Store().outputs.end()) {
            p.value = output->second;
            p.isNull = false;
        }
        parameters.push_back(std::move(p));
    }
    DeleteParameters();
    // Calls the base version directly, as the override is for appends made by callers.
    for (Parameter& p : parameters)
        CFilterTable::AppendParameter(p.name.c_str(), p.value, p.direction, p.isNull);
    quiet_ = wasQuiet;
}

class RecordingPlugin : public Conduit::CAbcDatasourcePlugin {
public:
    // Read from the store at each call, so a test can change the mask after the plug-in is loaded.
    LONG GetCapabilities() override { return Store().capabilities; }
    Conduit::CTablePtr CreateTable() override { return Conduit::CTablePtr(new RecordingTable); }
    CBstr GetName() override { return CBstr(u"dcserver"); }
};

}  // namespace
}  // namespace Brenmoor::Strata::Testing

extern "C" __attribute__((visibility("default"))) bool RegisterDatasources(
    Brenmoor::Conduit::CConduit* manager, std::int32_t) {
    auto* plugin = new Brenmoor::Strata::Testing::RecordingPlugin;
    // On success the manager keeps the plug-in; when it declines, the plug-in is still ours and is
    // deleted here.
    if (manager->AddDatasource(plugin)) return true;
    delete plugin;
    return false;
}

// Has C linkage so that RecordingTest can find it by its plain name. The caller must not delete
// the store, and the pointer is good only while the library stays loaded.
extern "C" __attribute__((visibility("default"))) Brenmoor::Strata::Testing::RecordingStore*
RecordingPluginStore() {
    return &Brenmoor::Strata::Testing::Store();
}
