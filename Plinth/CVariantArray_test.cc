/*
 * Exercises the array classes by storing known numbers and reading them back after each resize,
 * move or copy. TwoByThree supplies a raw array whose values reveal the storage order. Tests that
 * use it clear it themselves, because neither the split into rows nor a copy empties the caller's
 * VARIANT.
 */
#include "Plinth/CVariantArray.h"

#include <gtest/gtest.h>

#include "Plinth/XError.h"

using namespace Brenmoor::CoreLibrary;

namespace {

LONG NumberAt(CAbcVariantArray& array, unsigned int i) {
    CVariant v;
    // Reads a copy, so the array stays unchanged. A VT_EMPTY element would convert to 0, which is
    // why tests for empty elements look at Type() instead.
    array.GetElement(i, &v);
    return static_cast<LONG>(v);
}

// A 2 x 3 array (dimension 1 of 3 columns, dimension 2 of 2 rows) whose cells hold
// their storage position.
VARIANT TwoByThree() {
    // SafeArrayCreate takes dimension 1 first but the descriptor lists it last, so rgsabound[0]
    // will hold the 2 rows.
    SAFEARRAYBOUND bounds[2] = {{3, 0}, {2, 0}};
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_VARIANT;
    v.parray = SafeArrayCreate(VT_VARIANT, 2, bounds);
    VARIANT* cells = static_cast<VARIANT*>(v.parray->pvData);
    for (LONG i = 0; i < 6; ++i) {
        cells[i].vt = VT_I4;
        cells[i].lVal = i;
    }
    return v;
}

TEST(CVariantArray, ElementsExtendAndShorten) {
    CVariantArray array(3);
    for (unsigned int i = 0; i < 3; ++i) array.SetElement(i, CVariant(LONG(10 + i), VT_I4));
    array.ExtendArray(2);
    ASSERT_EQ(array.Count(), 5u);
    EXPECT_EQ(NumberAt(array, 2), 12);
    CVariant v;
    array.GetElement(4, &v);
    EXPECT_EQ(v.Type(), VT_EMPTY);

    // 5 - 4 leaves one element, so removing 2 more is too many and index 1 is the first outside.
    array.ShortenArray(4);
    ASSERT_EQ(array.Count(), 1u);
    EXPECT_EQ(NumberAt(array, 0), 10);
    EXPECT_THROW(array.ShortenArray(2), XAbcBase);
    EXPECT_THROW(array.GetElement(1, &v), XAbcBase);
    EXPECT_THROW(array.SetElement(7, v), XAbcBase);
}

TEST(CVariantArray, AttachAndDetachMoveValues) {
    CVariantArray array(1);
    CVariant v(u"moved");
    array.SetElementAttach(0, &v);
    EXPECT_EQ(v.Type(), VT_EMPTY);
    CVariant out;
    array.GetElementDetach(0, &out);
    EXPECT_TRUE(out == CVariant(u"moved"));
    array.GetElement(0, &v);
    EXPECT_EQ(v.Type(), VT_EMPTY);

    CVariant whole;
    array.GetDataDetach(&whole);
    EXPECT_FALSE(array.IsArray());
    EXPECT_EQ(array.Count(), 0u);
    EXPECT_EQ(array.begin(), array.end());
}

TEST(CVariantArray, TwoDimensionsBecomeRows) {
    VARIANT source = TwoByThree();
    CVariantArray rows(&source, CVariantArray::takeOver);
    EXPECT_EQ(source.vt, VT_ARRAY | VT_VARIANT);  // the caller keeps a two-dimensional array
    ASSERT_EQ(rows.Count(), 2u);
    LONG expected = 0;
    for (CAbcVariantArray::iterator it = rows.begin(); it != rows.end(); ++it) {
        CAbcVariantArray& row = *it;
        ASSERT_EQ(row.Count(), 3u);
        // The expected number runs on across rows: row 0 holds 0, 1, 2 and row 1 holds 3, 4, 5.
        for (unsigned int j = 0; j < 3; ++j) EXPECT_EQ(NumberAt(row, j), expected++);
    }
    VariantClear(&source);
}

TEST(CVariantArray, ViewsAndCopies) {
    VARIANT source = TwoByThree();
    CVariantArray copy(&source, CVariantArray::copyArray);  // a copy keeps the shape
    EXPECT_EQ(copy.Count(), 2u);

    CVariantArray one(2);
    one.SetElement(1, CVariant(LONG(9), VT_I4));
    CVariant data;
    one.GetData(&data);
    // data is the sole holder, so this returns its own VARIANT without another copy, and the view
    // writes into it.
    VARIANT* raw = data;
    CVariantArrayRef view(raw);
    EXPECT_EQ(NumberAt(view, 1), 9);
    view.SetElement(1, CVariant(LONG(1), VT_I4));
    EXPECT_EQ(NumberAt(one, 1), 9);  // the copy is separate
    VariantClear(&source);
}

TEST(C2DVariantArray, ResizeKeepsTheCommonCells) {
    C2DVariantArray grid(2, 2);
    VARIANT* cells = static_cast<VARIANT*>(grid.Get().parray->pvData);
    for (LONG i = 0; i < 4; ++i) {
        cells[i].vt = VT_I4;
        cells[i].lVal = i;  // row i / 2, column i % 2
    }
    // Shrinks to one column and grows to three rows: cells 0 and 2 were column 0 and become cells
    // 0 and 1, while the third row is new.
    ASSERT_TRUE(grid.Resize(3, 1));
    SAFEARRAY* resized = grid.Get().parray;
    EXPECT_EQ(resized->rgsabound[0].cElements, 3u);
    EXPECT_EQ(resized->rgsabound[1].cElements, 1u);
    VARIANT* kept = static_cast<VARIANT*>(resized->pvData);
    EXPECT_EQ(kept[0].lVal, 0);
    EXPECT_EQ(kept[1].lVal, 2);
    EXPECT_EQ(kept[2].vt, VT_EMPTY);
}

}  // namespace
