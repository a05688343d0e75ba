/*
 * Edits arrays of VARIANTs in place through var_, which points at an object's own VARIANT, a
 * caller's, or the element an iterator stands on. Element is the checked way to a single cell, and
 * SetArray installs a newly built array and frees the old one. Growing, shrinking and splitting
 * into rows build the replacement first and install it last. The two-dimensional class keeps a
 * separate VARIANT of its own and finds a cell at row times column count plus column.
 */
#include "Plinth/CVariantArray.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Plinth/XError.h"

namespace Brenmoor::CoreLibrary {

namespace {

[[noreturn]] void Fail(const WCHAR* message, const char* file, int line) {
    throw XError(773, message, file, line);
}

// A null pointer, another element type and a null parray all count as no array, so callers may
// follow parray once this returns true.
bool IsArrayOfVariants(const VARIANT* v) {
    return v != nullptr && (v->vt & VT_ARRAY) != 0 && (v->vt & VT_TYPEMASK) == VT_VARIANT &&
           v->parray != nullptr;
}

SAFEARRAY* NewVector(unsigned int n) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, n);
    if (array == nullptr) ThrowIfFailed(E_OUTOFMEMORY);
    return array;
}

// Takes ownership of array. Clearing v frees its old array with the elements, so v must be
// initialised and anything worth keeping must have been moved out already.
void SetArray(VARIANT* v, SAFEARRAY* array) {
    ThrowIfFailed(VariantClear(v));
    v->vt = VT_ARRAY | VT_VARIANT;
    v->parray = array;
}

// The cells of a locked array, in storage order.
VARIANT* Cells(const SAFEARRAY* array) { return static_cast<VARIANT*>(array->pvData); }

}  // namespace

CAbcVariantArray::~CAbcVariantArray() = default;

bool CAbcVariantArray::IsArray() const { return IsArrayOfVariants(var_); }

unsigned int CAbcVariantArray::Count() const {
    // For two dimensions this is the slower one: an array of 3 columns and 2 rows counts 2.
    return IsArray() ? var_->parray->rgsabound[0].cElements : 0;
}

VARIANT& CAbcVariantArray::Element(unsigned int i) const {
    // The dimension test is needed because Count also answers for two-dimensional arrays, whose
    // cells must not be reached through a single index.
    if (!IsArray() || var_->parray->cDims != 1 || i >= Count())
        Fail(u"CAbcVariantArray: element index outside the array", "VariantArray", __LINE__);
    return Cells(var_->parray)[i];
}

void CAbcVariantArray::SetElement(unsigned int i, const CVariant& v) {
    ThrowIfFailed(VariantCopy(&Element(i), static_cast<const VARIANT*>(v)));
}

void CAbcVariantArray::GetElement(unsigned int i, CVariant* out) const {
    *out = CVariant(&Element(i));
}

// The index is checked while the argument is evaluated, so a bad index throws before v gives up
// its value.
void CAbcVariantArray::SetElementAttach(unsigned int i, CVariant* v) { v->Detach(&Element(i)); }

void CAbcVariantArray::GetElementDetach(unsigned int i, CVariant* out) { out->Attach(&Element(i)); }

void CAbcVariantArray::GetData(CVariant* out) const {
    if (out != nullptr) *out = CVariant(static_cast<const VARIANT*>(var_));
}

void CAbcVariantArray::GetDataDetach(CVariant* out) { out->Attach(var_); }

void CAbcVariantArray::SetDataAttach(CVariant* v) {
    // Reading through a const reference avoids the conversion that would duplicate a shared array
    // just to inspect it.
    const VARIANT* value = std::as_const(*v);
    if (IsArrayOfVariants(value) && value->parray->cDims == 2) {
        TakeRows(*value, var_);
    } else {
        v->Detach(var_);
    }
}

void CAbcVariantArray::TakeRows(const VARIANT& from, VARIANT* to) {
    const SAFEARRAY* source = from.parray;
    // The descriptor lists the slower dimension first: one row per index of it.
    const unsigned int rows = source->rgsabound[0].cElements;
    const unsigned int columns = source->rgsabound[1].cElements;
    SAFEARRAY* result = NewVector(rows);
    for (unsigned int k = 0; k < rows; ++k) {
        SAFEARRAY* row = NewVector(columns);
        // Row k starts at stored cell k * columns: with 3 columns, element 1 of row 1 comes from
        // cell 4.
        for (unsigned int j = 0; j < columns; ++j)
            ThrowIfFailed(VariantCopy(&Cells(row)[j], &Cells(source)[k * columns + j]));
        VARIANT& element = Cells(result)[k];
        element.vt = VT_ARRAY | VT_VARIANT;
        element.parray = row;
    }
    // Installed last, so the target keeps its old value until every row is built.
    SetArray(to, result);
}

// Replaces the array by one of `count` elements: existing elements move over, new ones
// are VT_EMPTY, and elements that do not fit are cleared with the old array.
void CAbcVariantArray::Rebuild(unsigned int count) {
    // Zero when var_ holds no array, so extending a VT_EMPTY value simply creates a new array.
    const unsigned int old = Count();
    SAFEARRAY* replacement = NewVector(count);
    if (old > 0) {
        // Growing from 3 to 5 keeps 3; shrinking from 5 to 1 keeps 1.
        const unsigned int kept = std::min(old, count);
        VARIANT* cells = Cells(var_->parray);
        // Moves the raw bits without duplicating strings or adding references, so for a moment two
        // arrays claim the same values. The loop below must end that before SetArray clears the
        // old array.
        std::memcpy(static_cast<void*>(Cells(replacement)), cells, kept * sizeof(VARIANT));
        for (unsigned int i = 0; i < kept; ++i) VariantInit(&cells[i]);  // moved, not to be freed
    }
    SetArray(var_, replacement);
}

void CAbcVariantArray::ExtendArray(unsigned int n) { Rebuild(Count() + n); }

void CAbcVariantArray::ShortenArray(unsigned int n) {
    // Tested before the unsigned subtraction, which would wrap: 1 - 2 would ask for a huge array.
    if (n > Count())
        Fail(u"CAbcVariantArray::ShortenArray: more elements than the array holds", "VariantArray",
             __LINE__);
    Rebuild(Count() - n);
}

CAbcVariantArray::iterator CAbcVariantArray::begin() {
    if (!IsArray() || Count() == 0) return iterator();
    // The iterator points straight into the array's storage. Extending or shortening this array
    // frees that storage, so iterators taken earlier must not be used afterwards.
    VARIANT* first = Cells(var_->parray);
    return iterator(first, first + Count());
}

CAbcVariantArray::iterator CAbcVariantArray::end() {
    // Matches the early return in begin: both hold a null pointer and compare equal, so a loop
    // over nothing ends at once.
    if (!IsArray() || Count() == 0) return iterator();
    VARIANT* last = Cells(var_->parray) + Count();
    return iterator(last, last);
}

CAbcVariantArray::iterator::iterator(VARIANT* first, VARIANT* end) : end_(end) { var_ = first; }
CAbcVariantArray::iterator::iterator(const iterator& other)
    : CAbcVariantArray(other), end_(other.end_) {}
CAbcVariantArray::iterator& CAbcVariantArray::iterator::operator=(const iterator& other) = default;
CAbcVariantArray::iterator::~iterator() = default;

CAbcVariantArray::iterator& CAbcVariantArray::iterator::operator++() {
    ++var_;
    return *this;
}

CAbcVariantArray::iterator& CAbcVariantArray::iterator::operator--() {
    --var_;
    return *this;
}

CVariantArray::CVariantArray(unsigned int n) {
    // SetArray clears its target first, so own_ needs a valid type before that call.
    VariantInit(&own_);
    var_ = &own_;
    SetArray(var_, NewVector(n));
}

CVariantArray::CVariantArray(VARIANT* v, CopyType t) {
    VariantInit(&own_);
    var_ = &own_;
    if (!IsArrayOfVariants(v)) return;
    if (t == copyArray) {
        ThrowIfFailed(VariantCopy(var_, v));
    } else if (v->parray->cDims == 2) {
        TakeRows(*v, var_);
    } else {
        *var_ = *v;
        VariantInit(v);
    }
}

CVariantArray::~CVariantArray() { VariantClear(&own_); }

CVariantArrayRef::CVariantArrayRef(VARIANT* v) { var_ = v; }
CVariantArrayRef::~CVariantArrayRef() = default;

C2DVariantArray::C2DVariantArray(unsigned int rows, unsigned int columns) {
    VariantInit(&var_);
    if (!Resize(rows, columns))
        throw XError(769, u"Failed to create array.", "2DVariantArray", __LINE__);
}

C2DVariantArray::~C2DVariantArray() { VariantClear(&var_); }

bool C2DVariantArray::Resize(unsigned int rows, unsigned int columns) {
    SAFEARRAYBOUND bounds[2] = {{columns, 0}, {rows, 0}};  // dimension 1 first
    SAFEARRAY* replacement = SafeArrayCreate(VT_VARIANT, 2, bounds);
    if (replacement == nullptr) return false;
    // The constructor arrives with VT_EMPTY and skips the copy. A failed copy discards only the
    // replacement, including the cells already copied into it.
    if (var_.vt != VT_EMPTY && !Copy(var_.parray, replacement)) {
        SafeArrayDestroy(replacement);
        return false;
    }
    VariantClear(&var_);
    var_.vt = VT_ARRAY | VT_VARIANT;
    var_.parray = replacement;
    return true;
}

bool C2DVariantArray::Copy(const SAFEARRAY* from, SAFEARRAY* to) {
    if (from == nullptr || to == nullptr || from->cDims != 2 || to->cDims != 2) return false;
    // rgsabound[1] is dimension 1 (the column, fastest), rgsabound[0] dimension 2 (the row).
    const ULONG columns = std::min(from->rgsabound[1].cElements, to->rgsabound[1].cElements);
    const ULONG rows = std::min(from->rgsabound[0].cElements, to->rgsabound[0].cElements);
    for (ULONG r = 0; r < rows; ++r) {
        for (ULONG c = 0; c < columns; ++c) {
            // Each side uses its own row length: going from 2 columns to 1, row 1 column 0 moves
            // from cell 2 to cell 1.
            VARIANT& target = Cells(to)[r * to->rgsabound[1].cElements + c];
            if (FAILED(VariantCopy(&target, &Cells(from)[r * from->rgsabound[1].cElements + c])))
                return false;
        }
    }
    return true;
}

}  // namespace Brenmoor::CoreLibrary
