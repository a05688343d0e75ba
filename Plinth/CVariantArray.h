// One-dimensional arrays of VARIANTs held in a VARIANT (VT_ARRAY | VT_VARIANT, lower
// bound 0): CAbcVariantArray works on a VARIANT it points at; CVariantArray owns its
// VARIANT and clears it when it dies; CVariantArrayRef is a view of a caller's VARIANT
// and never clears it; CAbcVariantArray::iterator walks the elements, each seen as an
// array object of its own (so an element that is itself an array is worked on in place).
//
// Element indexes and counts are checked: XError 773, never an access outside the
// array. A two-dimensional array handed over is turned into an array of rows: element
// k holds the k-th run of consecutive stored cells (one run per index of the slower
// dimension, as long as the faster dimension).
//
// Thread-safety: none; one array is used by one thread at a time.
#pragma once

#include "Platform/Com/OleAuto.h"
#include "Plinth/CVariant.h"
#include "Plinth/Export.h"

namespace Brenmoor::CoreLibrary {

class PLINTH_API CAbcVariantArray {
public:
    class iterator;

    virtual ~CAbcVariantArray() = 0;

    // Element i becomes a copy of v.
    virtual void SetElement(unsigned int i, const CVariant& v);
    // *out becomes a copy of element i.
    virtual void GetElement(unsigned int i, CVariant* out) const;
    // Element i takes v's value over; v becomes VT_EMPTY.
    virtual void SetElementAttach(unsigned int i, CVariant* v);
    // *out takes element i over; element i becomes VT_EMPTY.
    virtual void GetElementDetach(unsigned int i, CVariant* out);
    virtual unsigned int Count() const;
    // *out becomes a copy of the whole array VARIANT (nothing for a null out).
    virtual void GetData(CVariant* out) const;
    // Takes v's value over (v becomes VT_EMPTY); a two-dimensional array is turned into
    // rows instead, and v keeps it.
    virtual void SetDataAttach(CVariant* v);
    // *out takes the array over; this becomes VT_EMPTY.
    virtual void GetDataDetach(CVariant* out);
    // n more elements (VT_EMPTY) after the existing ones.
    virtual void ExtendArray(unsigned int n);
    // n elements fewer: the last n are cleared. Requires: n <= Count() (else XError 773).
    virtual void ShortenArray(unsigned int n);

    bool IsArray() const;
    iterator begin();
    iterator end();

protected:
    CAbcVariantArray() = default;
    CAbcVariantArray(const CAbcVariantArray&) = default;
    CAbcVariantArray& operator=(const CAbcVariantArray&) = default;

    // Turns the two-dimensional array of `from` into rows stored in `to` (cleared first).
    static void TakeRows(const VARIANT& from, VARIANT* to);

    VARIANT* var_ = nullptr;

private:
    VARIANT& Element(unsigned int i) const;
    void Rebuild(unsigned int count);
};

class PLINTH_API CAbcVariantArray::iterator : public CAbcVariantArray {
public:
    iterator() = default;
    iterator(VARIANT* first, VARIANT* end);
    iterator(const iterator& other);
    iterator& operator=(const iterator& other);
    ~iterator() override;

    iterator& operator++();
    iterator& operator--();
    CAbcVariantArray& operator*() { return *this; }
    bool operator==(const iterator& other) const { return var_ == other.var_; }
    bool operator!=(const iterator& other) const { return var_ != other.var_; }

private:
    VARIANT* end_ = nullptr;
};

class PLINTH_API CVariantArray : public CAbcVariantArray {
public:
    // takeOver (or any value but copyArray) takes the caller's array over.
    enum CopyType { takeOver = 1, copyArray = 2 };

    // n VT_EMPTY elements.
    explicit CVariantArray(unsigned int n);
    // Starts VT_EMPTY; when v holds an array of VARIANTs: copyArray copies it, otherwise
    // a one-dimensional array is taken over (v becomes VT_EMPTY) and a two-dimensional
    // one is turned into rows (v keeps it).
    CVariantArray(VARIANT* v, CopyType t);
    CVariantArray(const CVariantArray&) = delete;
    CVariantArray& operator=(const CVariantArray&) = delete;
    ~CVariantArray() override;

private:
    VARIANT own_;
};

class PLINTH_API CVariantArrayRef : public CAbcVariantArray {
public:
    explicit CVariantArrayRef(VARIANT* v = nullptr);
    CVariantArrayRef(const CVariantArrayRef&) = default;
    CVariantArrayRef& operator=(const CVariantArrayRef&) = default;
    ~CVariantArrayRef() override;

    void LookAt(VARIANT* v) { var_ = v; }
};

// A two-dimensional array of VARIANTs (lower bounds 0): the first index is the column
// and varies fastest in storage, the second is the row.
class PLINTH_API C2DVariantArray {
public:
    // VT_EMPTY cells; XError 769 "Failed to create array." when it cannot be made.
    C2DVariantArray(unsigned int rows, unsigned int columns);
    C2DVariantArray(const C2DVariantArray&) = delete;
    C2DVariantArray& operator=(const C2DVariantArray&) = delete;
    virtual ~C2DVariantArray();

    // A new array with the cells both sizes have copied over; false (the old array
    // kept) when the new one cannot be made.
    bool Resize(unsigned int rows, unsigned int columns);
    const VARIANT& Get() const { return var_; }
    VARIANT& Get() { return var_; }

private:
    static bool Copy(const SAFEARRAY* from, SAFEARRAY* to);

    VARIANT var_;
};

}  // namespace Brenmoor::CoreLibrary
