// SAFEARRAY storage: one block holds the element VARTYPE (in a 16-byte prefix,
// keeping the descriptor aligned) and the descriptor with its bounds; the
// elements live in a second block at pvData.
#include "Platform/Com/SafeArray.h"

#include <cstdlib>
#include <cstring>

#include "Platform/Com/Variant.h"
#include "Platform/Com/VariantInternal.h"

using Brenmoor::Platform::ValueSize;

namespace {

// Bytes between the start of the calloc block and the descriptor. The pointer callers hold is
// block + kPrefix, so the allocation and the free have to apply the same offset in opposite
// directions.
constexpr std::size_t kPrefix = 16;
constexpr std::uint64_t kMaxBytes = std::uint64_t{1} << 40;  // refuse absurd sizes before malloc

// Steps back from the descriptor to the start of its block. It works only for descriptors laid out
// by SafeArrayCreate; a SAFEARRAY built on the stack has no prefix to read.
VARTYPE& ElementType(SAFEARRAY* psa) {
    return *reinterpret_cast<VARTYPE*>(reinterpret_cast<char*>(psa) - kPrefix);
}

// The struct already contains one bound, so only cDims - 1 more are added: two dimensions need one
// extra SAFEARRAYBOUND. cDims must be at least 1, or the unsigned subtraction wraps;
// SafeArrayCreate rejects 0 before it calls this.
std::size_t DescriptorSize(UINT cDims) {
    return sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
}

// The bound of dimension `dim` (0 = dimension 1): stored in reverse order.
SAFEARRAYBOUND& Bound(SAFEARRAY* psa, UINT dim) { return psa->rgsabound[psa->cDims - 1 - dim]; }

// The product of all bounds, so one empty dimension makes the whole count 0. A 3 x 2 array gives
// 6.
std::uint64_t ElementCount(const SAFEARRAY* psa) {
    std::uint64_t n = 1;
    for (UINT i = 0; i < psa->cDims; ++i) n *= psa->rgsabound[i].cElements;
    return n;
}

// These bits describe the element type to readers of the descriptor. The release and copy code
// here goes by the VARTYPE in the prefix instead, so a new owning type needs a case in ReleaseCell
// and CopyCell as well.
USHORT FeaturesOf(VARTYPE vt) {
    switch (vt) {
        case VT_BSTR:
            return FADF_HAVEVARTYPE | FADF_BSTR;
        case VT_UNKNOWN:
            return FADF_HAVEVARTYPE | FADF_UNKNOWN;
        case VT_DISPATCH:
            return FADF_HAVEVARTYPE | FADF_DISPATCH;
        case VT_VARIANT:
            return FADF_HAVEVARTYPE | FADF_VARIANT;
        default:
            return FADF_HAVEVARTYPE;
    }
}

// Takes a flat cell number that is already range-checked; callers get it from CellIndex or from a
// loop bounded by ElementCount.
char* Cell(SAFEARRAY* psa, std::uint64_t index) {
    return static_cast<char*>(psa->pvData) + index * psa->cbElements;
}

// Gives up what one cell owns and leaves it empty, so releasing the same cell again does nothing.
// Plain types own nothing and keep their bytes.
void ReleaseCell(VARTYPE vt, char* cell) {
    switch (vt) {
        case VT_BSTR: {
            BSTR& b = *reinterpret_cast<BSTR*>(cell);
            SysFreeString(b);
            b = nullptr;
            break;
        }
        case VT_VARIANT:
            VariantClear(reinterpret_cast<VARIANT*>(cell));
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH: {
            IUnknown*& p = *reinterpret_cast<IUnknown**>(cell);
            if (p != nullptr) p->Release();
            p = nullptr;
            break;
        }
        default:
            break;
    }
}

// Half-open range: cell `to` is not touched. Destroy passes the whole array, Redim only the tail
// it is about to cut.
void ReleaseCells(SAFEARRAY* psa, std::uint64_t from, std::uint64_t to) {
    const VARTYPE vt = ElementType(psa);
    for (std::uint64_t i = from; i < to; ++i) ReleaseCell(vt, Cell(psa, i));
}

// Copies the value at `source` (a cell) into the empty cell `target`.
HRESULT CopyCell(VARTYPE vt, const char* source, char* target, std::size_t size) {
    // The target's old content is overwritten without being released, so a caller with a live
    // value there has to release it itself. On failure the target owns nothing.
    switch (vt) {
        case VT_BSTR: {
            const BSTR b = *reinterpret_cast<const BSTR*>(source);
            // Copied by byte length, not up to a terminator, so embedded zeros and odd byte counts
            // survive. A null BSTR stays null and is not an allocation failure.
            BSTR copy = b == nullptr ? nullptr
                                     : SysAllocStringByteLen(reinterpret_cast<LPCSTR>(b),
                                                             SysStringByteLen(b));
            if (b != nullptr && copy == nullptr) return E_OUTOFMEMORY;
            *reinterpret_cast<BSTR*>(target) = copy;
            return S_OK;
        }
        case VT_VARIANT: {
            VARIANT* v = reinterpret_cast<VARIANT*>(target);
            // VariantCopy clears its destination first; without this, raw storage would be read as
            // a type and perhaps freed.
            VariantInit(v);
            return VariantCopy(v, reinterpret_cast<const VARIANT*>(source));
        }
        case VT_UNKNOWN:
        case VT_DISPATCH: {
            IUnknown* p = *reinterpret_cast<IUnknown* const*>(source);
            if (p != nullptr) p->AddRef();
            *reinterpret_cast<IUnknown**>(target) = p;
            return S_OK;
        }
        default:
            std::memcpy(target, source, size);
            return S_OK;
    }
}

// The cell index of rgIndices (dimension 1 first, varying fastest).
HRESULT CellIndex(SAFEARRAY* psa, const LONG* rgIndices, std::uint64_t* index) {
    // Both pointers are checked here so that the element functions can use psa freely once this
    // has succeeded.
    if (psa == nullptr || rgIndices == nullptr) return E_INVALIDARG;
    // The stride is the number of cells one step in the current dimension skips. With 3 elements
    // from -1 and 2 from 5, index {1, 6} has offsets 2 and 1 and strides 1 and 3, giving cell 2 +
    // 3 = 5.
    std::uint64_t cell = 0, stride = 1;
    for (UINT dim = 0; dim < psa->cDims; ++dim) {
        const SAFEARRAYBOUND& b = Bound(psa, dim);
        // Widened to 64 bits because the difference of two LONGs may not fit in a LONG, and a
        // wrapped offset could pass the range test below.
        const std::int64_t offset = static_cast<std::int64_t>(rgIndices[dim]) - b.lLbound;
        // A dimension with no elements refuses every index, since no offset is below 0 elements.
        if (offset < 0 || offset >= static_cast<std::int64_t>(b.cElements)) return DISP_E_BADINDEX;
        cell += static_cast<std::uint64_t>(offset) * stride;
        stride *= b.cElements;
    }
    *index = cell;
    return S_OK;
}

// Zero-filled data of n elements; nullptr when it cannot be had.
void* AllocateData(std::uint64_t n, std::size_t size, bool* ok) {
    *ok = n <= kMaxBytes / size;
    if (!*ok) return nullptr;
    // calloc may return null for a zero-sized request, which would look like a failure, so an
    // empty array still gets room for one element.
    void* data = std::calloc(n == 0 ? 1 : n, size);
    *ok = data != nullptr;
    return data;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
    const std::size_t size = ValueSize(vt);
    // ValueSize returns 0 for a type that cannot be an element. The upper limit on cDims is what
    // the USHORT field in the descriptor can hold.
    if (size == 0 || cDims == 0 || cDims > 0xFFFF || rgsabound == nullptr) return nullptr;
    std::uint64_t count = 1;
    for (UINT i = 0; i < cDims; ++i) {
        count *= rgsabound[i].cElements;
        if (count > kMaxBytes) return nullptr;
    }
    char* block = static_cast<char*>(std::calloc(1, kPrefix + DescriptorSize(cDims)));
    if (block == nullptr) return nullptr;
    auto* psa = reinterpret_cast<SAFEARRAY*>(block + kPrefix);
    bool ok;
    psa->pvData = AllocateData(count, size, &ok);
    // The descriptor is not usable yet, so only the raw block is freed here and no cells are
    // released.
    if (!ok) {
        std::free(block);
        return nullptr;
    }
    ElementType(psa) = vt;
    // Must be set before the bounds are stored, because Bound computes its reversed position from
    // psa->cDims.
    psa->cDims = static_cast<USHORT>(cDims);
    psa->fFeatures = FeaturesOf(vt);
    psa->cbElements = static_cast<ULONG>(size);
    // The caller lists dimension 1 first; Bound writes it to the last slot of rgsabound.
    for (UINT i = 0; i < cDims; ++i) Bound(psa, i) = rgsabound[i];
    return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    SAFEARRAYBOUND bound{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (psa == nullptr) return S_OK;
    // Tested before anything is released, so a refused call leaves the array whole.
    if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    // The cells go first, then the data, then the descriptor: each step still reads fields that
    // the next one frees.
    ReleaseCells(psa, 0, ElementCount(psa));
    std::free(psa->pvData);
    std::free(reinterpret_cast<char*>(psa) - kPrefix);
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa == nullptr ? 0 : psa->cDims; }
UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa == nullptr ? 0 : psa->cbElements; }

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
    if (psa == nullptr || pvt == nullptr) return E_INVALIDARG;
    *pvt = ElementType(psa);
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
    if (psa == nullptr || plLbound == nullptr) return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
    *plLbound = Bound(psa, nDim - 1).lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
    if (psa == nullptr || plUbound == nullptr) return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
    // Computed in 64 bits: lower bound -1 with 3 elements gives 1. An empty dimension reports one
    // less than its lower bound, so a loop from lower to upper runs zero times.
    const SAFEARRAYBOUND& b = Bound(psa, nDim - 1);
    *plUbound = static_cast<LONG>(static_cast<std::int64_t>(b.lLbound) + b.cElements - 1);
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    std::uint64_t index;
    HRESULT hr = CellIndex(psa, rgIndices, &index);
    if (FAILED(hr)) return hr;
    // The index is checked first, so a bad index is reported even when pv is null as well.
    if (pv == nullptr) return E_INVALIDARG;
    SafeArrayLock(psa);
    // What pv pointed at before is overwritten, not freed; the caller owns the value it receives.
    hr = CopyCell(ElementType(psa), Cell(psa, index), static_cast<char*>(pv), psa->cbElements);
    SafeArrayUnlock(psa);
    return hr;
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    std::uint64_t index;
    HRESULT hr = CellIndex(psa, rgIndices, &index);
    if (FAILED(hr)) return hr;
    const VARTYPE vt = ElementType(psa);
    // BSTR and interface elements are passed as the value itself, the rest by address.
    const bool byValue = vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH;
    // A null BSTR or interface pointer is a value that can be stored; for the other types null
    // means there is no address to read from.
    if (pv == nullptr && !byValue) return E_INVALIDARG;
    // Releasing the old value may run an object's own code. While the lock is held, Destroy and
    // Redim called from there refuse, so `cell` stays valid.
    SafeArrayLock(psa);
    char* cell = Cell(psa, index);
    if (vt == VT_VARIANT) {
        hr = VariantCopy(reinterpret_cast<VARIANT*>(cell), static_cast<const VARIANT*>(pv));
    } else {
        // Copy first, then release the old value: pv may be that very value.
        char fresh[sizeof(VARIANT)];
        // CopyCell expects the address of a value, so for by-value types the parameter itself
        // serves as a one-element cell.
        hr = CopyCell(vt,
                      byValue ? reinterpret_cast<const char*>(&pv) : static_cast<const char*>(pv),
                      fresh, psa->cbElements);
        if (SUCCEEDED(hr)) {
            ReleaseCell(vt, cell);
            // Moves ownership from the buffer to the cell by its bytes. `fresh` must not be
            // released afterwards.
            std::memcpy(cell, fresh, psa->cbElements);
        }
    }
    SafeArrayUnlock(psa);
    return hr;
}

// Gives the cell's own address without a copy or a lock, so the pointer is good only until the
// array is resized or destroyed.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData) {
    std::uint64_t index;
    const HRESULT hr = CellIndex(psa, rgIndices, &index);
    if (FAILED(hr)) return hr;
    if (ppvData == nullptr) return E_INVALIDARG;
    *ppvData = Cell(psa, index);
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
    if (psa == nullptr) return E_INVALIDARG;
    // Refuses at the limit instead of counting on; locks nest, and each success needs its own
    // SafeArrayUnlock.
    if (psa->cLocks == 0xFFFF) return E_UNEXPECTED;
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
    if (psa == nullptr) return E_INVALIDARG;
    if (psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (ppvData == nullptr) return E_INVALIDARG;
    const HRESULT hr = SafeArrayLock(psa);
    // Written only when the lock was taken; on failure the caller's pointer keeps its old value
    // and there is nothing to unlock.
    if (SUCCEEDED(hr)) *ppvData = psa->pvData;
    return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew) {
    if (psa == nullptr || psaboundNew == nullptr) return E_INVALIDARG;
    if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    std::uint64_t innerCount = 1;  // cells per step of the slowest dimension
    // Starts at 1 to leave out rgsabound[0], the dimension being changed. The inner strides stay
    // the same, so surviving cells keep their positions: with 3 cells per step, going from 2 steps
    // to 3 takes 6 cells to 9 and adds them at the end.
    for (UINT i = 1; i < psa->cDims; ++i) innerCount *= psa->rgsabound[i].cElements;
    const std::uint64_t oldCount = ElementCount(psa);
    const std::uint64_t newCount = innerCount * psaboundNew->cElements;
    if (newCount > kMaxBytes / psa->cbElements) return E_OUTOFMEMORY;
    // Cut cells are released before realloc, which may discard their bytes and with them the only
    // pointers to what they own.
    if (newCount < oldCount) ReleaseCells(psa, newCount, oldCount);
    const std::size_t newBytes = newCount * psa->cbElements, oldBytes = oldCount * psa->cbElements;
    void* data = std::realloc(psa->pvData, newBytes == 0 ? 1 : newBytes);
    if (data == nullptr) return E_OUTOFMEMORY;  // cut cells were released and are zero (empty)
    if (newBytes > oldBytes)
        std::memset(static_cast<char*>(data) + oldBytes, 0, newBytes - oldBytes);
    psa->pvData = data;
    // The bounds change only after the data has its new size, so a failed realloc leaves the
    // descriptor matching the old block.
    psa->rgsabound[0] = *psaboundNew;
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
    if (ppsaOut == nullptr) return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (psa == nullptr) return S_OK;
    SAFEARRAYBOUND* bounds =
        static_cast<SAFEARRAYBOUND*>(std::malloc(psa->cDims * sizeof(SAFEARRAYBOUND)));
    if (bounds == nullptr) return E_OUTOFMEMORY;
    // Read back through Bound so that dimension 1 comes first, the order SafeArrayCreate expects;
    // copying rgsabound straight across would reverse the dimensions.
    for (UINT i = 0; i < psa->cDims; ++i) bounds[i] = Bound(psa, i);
    const VARTYPE vt = ElementType(psa);
    // The copy is a new descriptor with a lock count of 0, even when the source is locked.
    SAFEARRAY* copy = SafeArrayCreate(vt, psa->cDims, bounds);
    std::free(bounds);
    if (copy == nullptr) return E_OUTOFMEMORY;
    const std::uint64_t n = ElementCount(psa);
    for (std::uint64_t i = 0; i < n; ++i) {
        const HRESULT hr = CopyCell(vt, Cell(psa, i), Cell(copy, i), psa->cbElements);
        if (FAILED(hr)) {
            SafeArrayDestroy(copy);  // the cells not reached are still zero (empty)
            return hr;
        }
    }
    *ppsaOut = copy;
    return S_OK;
}
