/*
 * Exercises the SAFEARRAY functions through their public interface, and in places reads the
 * descriptor and the data directly to pin the memory layout. Make3x2 supplies the two-dimensional
 * array whose lower bounds differ from 0, so mistakes in offset or stride show up as wrong cells.
 * Ownership is checked by reading CountedObject's reference count after each put, get, copy,
 * resize and destroy. The arrays are destroyed within the tests, after their locks have been given
 * back, since a locked array refuses to go.
 */
#include "Platform/Com/SafeArray.h"

#include <gtest/gtest.h>

#include <string>

#include "Platform/Com/Variant.h"
#include "Platform/Com/VariantTestObjects.h"

namespace {

using Brenmoor::Testing::CountedObject;

// A 3 x 2 array of LONG with dimension 1 from -1 to 1 and dimension 2 from 5 to 6.
SAFEARRAY* Make3x2() {
    SAFEARRAYBOUND bounds[2] = {{3, -1}, {2, 5}};
    return SafeArrayCreate(VT_I4, 2, bounds);
}

TEST(SafeArray, TwoDimensionsFirstIndexVariesFastest) {
    SAFEARRAY* psa = Make3x2();
    ASSERT_NE(psa, nullptr);
    EXPECT_EQ(SafeArrayGetDim(psa), 2u);
    EXPECT_EQ(SafeArrayGetElemsize(psa), 4u);
    // The descriptor keeps the bounds in reverse: the last dimension first.
    EXPECT_EQ(psa->rgsabound[0].cElements, 2u);
    EXPECT_EQ(psa->rgsabound[0].lLbound, 5);
    EXPECT_EQ(psa->rgsabound[1].cElements, 3u);

    LONG lower = 0, upper = 0;
    EXPECT_EQ(SafeArrayGetLBound(psa, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(psa, 1, &upper), S_OK);
    EXPECT_EQ(lower, -1);
    EXPECT_EQ(upper, 1);
    EXPECT_EQ(SafeArrayGetLBound(psa, 2, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(psa, 2, &upper), S_OK);
    EXPECT_EQ(lower, 5);
    EXPECT_EQ(upper, 6);
    // Dimension numbers start at 1, so 0 and 3 are the nearest misses on either side of a
    // two-dimensional array.
    EXPECT_EQ(SafeArrayGetLBound(psa, 0, &lower), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(psa, 3, &upper), DISP_E_BADINDEX);

    for (LONG j = 5; j <= 6; ++j) {
        for (LONG i = -1; i <= 1; ++i) {
            LONG index[2] = {i, j};
            // Encodes both indices in the value: i = -1 and j = 5 gives 49, so a swapped or
            // shifted index lands on a different number.
            LONG value = 10 * j + i;
            ASSERT_EQ(SafeArrayPutElement(psa, index, &value), S_OK);
        }
    }
    LONG* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa, reinterpret_cast<void**>(&data)), S_OK);
    // Memory order: the three values for j = 5 come first, then the three for j = 6.
    const LONG expected[6] = {49, 50, 51, 59, 60, 61};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(data[k], expected[k]) << k;
    EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);

    // Offsets 2 and 0 lead to cell 2, which holds 10 * 5 + 1 = 51.
    LONG index[2] = {1, 5}, value = 0;
    ASSERT_EQ(SafeArrayGetElement(psa, index, &value), S_OK);
    EXPECT_EQ(value, 51);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, IndexesOutsideTheBoundsNeverReachTheData) {
    SAFEARRAY* psa = Make3x2();
    // Each pair breaks one dimension only, just below it, just above it, or at the far end of
    // LONG; the other index stays valid, so the check has to look at both.
    const LONG outside[][2] = {{-2, 5}, {2, 5}, {0, 4}, {0, 7}, {INT32_MIN, 5}, {0, INT32_MAX}};
    for (const auto& at : outside) {
        LONG index[2] = {at[0], at[1]};
        LONG value = 99;
        void* cell = nullptr;
        EXPECT_EQ(SafeArrayPutElement(psa, index, &value), DISP_E_BADINDEX)
            << at[0] << "," << at[1];
        EXPECT_EQ(SafeArrayGetElement(psa, index, &value), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayPtrOfIndex(psa, index, &cell), DISP_E_BADINDEX);
        // A refused get must leave the caller's variable as it was.
        EXPECT_EQ(value, 99);
    }
    // Still zero from creation, which shows that the refused puts wrote nothing.
    const LONG* data = static_cast<const LONG*>(psa->pvData);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(data[k], 0);
    SafeArrayDestroy(psa);

    EXPECT_EQ(SafeArrayPutElement(nullptr, nullptr, nullptr), E_INVALIDARG);
}

TEST(SafeArray, CreationRefusesWhatCannotBeStored) {
    SAFEARRAYBOUND bound{4, 0};
    EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, &bound), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_NULL, 1, &bound), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &bound), nullptr);
    // The first factor alone is below the size limit; the product with the second is what exceeds
    // it.
    SAFEARRAYBOUND huge[2] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 2, huge), nullptr);

    // No elements is a valid array, unlike no dimensions. It has a descriptor to destroy, but even
    // its lower bound is not a valid index.
    SAFEARRAY* empty = SafeArrayCreateVector(VT_BSTR, 0, 0);
    ASSERT_NE(empty, nullptr);
    LONG index = 0;
    BSTR b = nullptr;
    EXPECT_EQ(SafeArrayGetElement(empty, &index, &b), DISP_E_BADINDEX);
    SafeArrayDestroy(empty);
}

TEST(SafeArray, OwnsBstrVariantAndInterfaceElements) {
    // Starts with one reference of its own, which is what remains at the end of the test.
    CountedObject object;
    SAFEARRAY* strings = SafeArrayCreateVector(VT_BSTR, 1, 2);
    SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    SAFEARRAY* objects = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
    VARTYPE vt = 0;
    EXPECT_EQ(SafeArrayGetVartype(variants, &vt), S_OK);
    EXPECT_EQ(vt, VT_VARIANT);
    EXPECT_NE(strings->fFeatures & FADF_BSTR, 0);

    // The embedded zero would cut the text to one character if any copy went by terminator instead
    // of length.
    BSTR text = SysAllocStringLen(u"a\0b", 3);
    LONG one = 1, two = 2, zero = 0;
    ASSERT_EQ(SafeArrayPutElement(strings, &one, text), S_OK);
    ASSERT_EQ(SafeArrayPutElement(strings, &one, text), S_OK);  // the first copy is freed
    BSTR back = nullptr;
    ASSERT_EQ(SafeArrayGetElement(strings, &one, &back), S_OK);
    EXPECT_NE(back, text);
    EXPECT_EQ(std::u16string(back, SysStringLen(back)), std::u16string(text, 3));
    SysFreeString(back);
    ASSERT_EQ(SafeArrayGetElement(strings, &two, &back), S_OK);
    EXPECT_EQ(back, nullptr);

    VARIANT v;
    // v borrows text and is not cleared afterwards: the put stores a copy, so text still has to be
    // freed exactly once, below.
    v.vt = VT_BSTR;
    v.bstrVal = text;
    ASSERT_EQ(SafeArrayPutElement(variants, &zero, &v), S_OK);
    // The cast matters because the parameter is a void*: the array later reads it back as an
    // IUnknown*, so it has to be exactly that pointer.
    ASSERT_EQ(SafeArrayPutElement(objects, &zero, static_cast<IUnknown*>(&object)), S_OK);
    ASSERT_EQ(SafeArrayPutElement(objects, &one, static_cast<IUnknown*>(&object)), S_OK);
    // One reference held by the object itself and one for each of the two cells.
    EXPECT_EQ(object.References(), 3u);
    // Null is stored as a value here, and overwriting the cell releases what it held.
    ASSERT_EQ(SafeArrayPutElement(objects, &one, nullptr), S_OK);
    EXPECT_EQ(object.References(), 2u);
    IUnknown* got = nullptr;
    ASSERT_EQ(SafeArrayGetElement(objects, &zero, &got), S_OK);
    EXPECT_EQ(got, &object);
    EXPECT_EQ(object.References(), 3u);
    got->Release();

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(objects, &copy), S_OK);
    // Two before the copy, and one more for the single non-null cell copied.
    EXPECT_EQ(object.References(), 3u);
    SafeArrayDestroy(copy);
    ASSERT_EQ(SafeArrayCopy(variants, &copy), S_OK);
    // Left uninitialised on purpose: SafeArrayGetElement initialises the VARIANT before copying
    // into it.
    VARIANT element;
    ASSERT_EQ(SafeArrayGetElement(copy, &zero, &element), S_OK);
    EXPECT_EQ(element.vt, VT_BSTR);
    EXPECT_NE(element.bstrVal, text);
    VariantClear(&element);
    SafeArrayDestroy(copy);

    SysFreeString(text);
    EXPECT_EQ(SafeArrayDestroy(strings), S_OK);
    EXPECT_EQ(SafeArrayDestroy(variants), S_OK);
    EXPECT_EQ(SafeArrayDestroy(objects), S_OK);
    EXPECT_EQ(object.References(), 1u);
}

TEST(SafeArray, LockedArraysCannotBeDestroyedOrResized) {
    SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 0, 2);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
    SAFEARRAYBOUND bound{4, 0};
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayRedim(psa, &bound), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
    // The access was the only lock, so one more unlock has nothing to take back.
    EXPECT_EQ(SafeArrayUnlock(psa), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, RedimChangesTheLastDimensionAndFreesCutElements) {
    CountedObject object;
    SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, 3);
    VARIANT v;
    v.vt = VT_UNKNOWN;
    v.punkVal = &object;
    LONG last = 2;
    SafeArrayPutElement(psa, &last, &v);
    EXPECT_EQ(object.References(), 2u);
    // Two elements from index 1: the third cell is cut and its reference released, and the new
    // upper bound is 1 + 2 - 1 = 2.
    SAFEARRAYBOUND smaller{2, 1};
    ASSERT_EQ(SafeArrayRedim(psa, &smaller), S_OK);
    EXPECT_EQ(object.References(), 1u);
    LONG upper = 0;
    SafeArrayGetUBound(psa, 1, &upper);
    EXPECT_EQ(upper, 2);
    SAFEARRAYBOUND larger{5, 1};
    ASSERT_EQ(SafeArrayRedim(psa, &larger), S_OK);
    // Offset 4 from lower bound 1, the last of the three added cells, which has to read as empty.
    LONG fifth = 5;
    VARIANT got;
    ASSERT_EQ(SafeArrayGetElement(psa, &fifth, &got), S_OK);
    EXPECT_EQ(got.vt, VT_EMPTY);
    SafeArrayDestroy(psa);

    // Two dimensions: the slowest one (the last) grows, existing cells stay put.
    SAFEARRAY* grid = Make3x2();
    // Cell 5, the last one before the resize. Reading 7 from the same index afterwards shows that
    // the stride of dimension 1 did not change.
    LONG index[2] = {1, 6}, value = 7;
    SafeArrayPutElement(grid, index, &value);
    SAFEARRAYBOUND rows{3, 5};
    ASSERT_EQ(SafeArrayRedim(grid, &rows), S_OK);
    SafeArrayGetUBound(grid, 2, &upper);
    EXPECT_EQ(upper, 7);
    value = 0;
    SafeArrayGetElement(grid, index, &value);
    EXPECT_EQ(value, 7);
    SafeArrayDestroy(grid);
}

}  // namespace
