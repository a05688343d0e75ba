/*
 * Checks which type each constructor stores, that conversions work on copies, when holders share
 * or separate, and how values compare. Expected failures run inside ErrorOf, which turns a thrown
 * library error into its number so that one comparison covers both the throw and its code.
 */
#include "Plinth/CVariant.h"

#include <gtest/gtest.h>

#include <utility>

#include "Platform/Com/VariantTestObjects.h"
#include "Plinth/XError.h"

using Brenmoor::CoreLibrary::CBstr;
using Brenmoor::CoreLibrary::CVariant;
using Brenmoor::CoreLibrary::XAbcBase;

namespace {

LONG NumberOf(const XAbcBase& e) { return e.GetRootErrorNumber(); }

// Returns 0 when f does not throw. Exceptions of other types pass through and fail the test.
template <typename F>
LONG ErrorOf(F f) {
    try {
        f();
    } catch (const XAbcBase& e) {
        return NumberOf(e);
    }
    return 0;
}

TEST(CVariant, TypedConstructors) {
    EXPECT_EQ(CVariant(LONG(5), VT_BOOL).Type(), VT_BOOL);
    EXPECT_EQ(static_cast<const VARIANT*>(CVariant(LONG(5), VT_BOOL))->boolVal, VARIANT_TRUE);
    EXPECT_EQ(static_cast<const VARIANT*>(CVariant(short(0), VT_BOOL))->boolVal, VARIANT_FALSE);
    EXPECT_EQ(CVariant(LONG(7), VT_ERROR).Type(), VT_ERROR);
    EXPECT_EQ(CVariant(2.5, VT_DATE).Type(), VT_DATE);
    EXPECT_EQ(CVariant(u"x").Type(), VT_BSTR);
    EXPECT_EQ(CVariant(static_cast<unsigned char>(3)).Type(), VT_UI1);
    EXPECT_EQ(CVariant(true).Type(), VT_BOOL);
    EXPECT_EQ(ErrorOf([] { CVariant(LONG(5), VT_BSTR); }), 773);
    EXPECT_EQ(ErrorOf([] { CVariant(short(5), VT_I4); }), 773);
    EXPECT_EQ(ErrorOf([] { CVariant(1.0, VT_R4); }), 773);
}

TEST(CVariant, ConversionsLeaveTheHolderUnchanged) {
    CVariant text(u"12");
    EXPECT_EQ(static_cast<LONG>(text), 12);
    EXPECT_EQ(text.Type(), VT_BSTR);
    // The text is not a number, so the platform conversion fails and Converted reports it.
    EXPECT_EQ(ErrorOf([] { (void)static_cast<LONG>(CVariant(u"x")); }), 773);
    EXPECT_TRUE(static_cast<bool>(CVariant(LONG(1), VT_BOOL)));
    EXPECT_EQ(ErrorOf([] { (void)static_cast<Brenmoor::Platform::ComPtr<IDispatch>>(CVariant(u"x")); }), 773);

    CVariant changed(u"42");
    changed.ChangeType(VT_I4);
    EXPECT_EQ(changed.Type(), VT_I4);
    EXPECT_EQ(ErrorOf([&] { changed.ChangeType(VT_DISPATCH); }), 773);
}

TEST(CVariant, CopiesShareUntilOneChanges) {
    CVariant a(u"shared");
    CVariant b(a);
    EXPECT_EQ(static_cast<const VARIANT*>(std::as_const(a)), static_cast<const VARIANT*>(std::as_const(b)));
    // The count was 2, so this conversion duplicates the string and leaves the original to a
    // alone.
    VARIANT* privateOne = b;  // a change in place takes a private copy first
    EXPECT_NE(static_cast<const VARIANT*>(std::as_const(a)), privateOne);
    a = a;  // self-assignment keeps the value
    // The two now hold different VARIANTs, so this compares the text rather than the pointers.
    EXPECT_TRUE(a == b);

    VARIANT raw;
    // Detach clears its target before writing, so raw must be a valid VARIANT beforehand.
    VariantInit(&raw);
    b.Detach(&raw);
    EXPECT_EQ(b.Type(), VT_EMPTY);
    EXPECT_EQ(a.Type(), VT_BSTR);
    CVariant c;
    c.Attach(&raw);
    EXPECT_EQ(raw.vt, VT_EMPTY);
    EXPECT_TRUE(c == a);
}

TEST(CVariant, Equality) {
    EXPECT_TRUE(CVariant(u"abc") == CVariant(u"abc"));
    EXPECT_FALSE(CVariant(u"abc") == CVariant(u"abd"));
    // Differing types settle the result before the equal numbers are looked at.
    EXPECT_FALSE(CVariant(LONG(5), VT_I4) == CVariant(short(5), VT_I2));
    EXPECT_TRUE(CVariant() == CVariant());
    EXPECT_TRUE(CVariant(2.0, VT_R8) == CVariant(2.0, VT_R8));

    // BSTRs with embedded NULs compare by their whole length.
    BSTR withNul = SysAllocStringLen(u"a\0b", 3);
    // Differs from the first string only after the NUL. Both are 6 bytes long, and a comparison
    // stopping at the NUL would see the same text.
    BSTR shorter = SysAllocStringLen(u"a\0c", 3);
    CVariant x(&withNul, true), y(&shorter, true);
    EXPECT_FALSE(x == y);

    // Interfaces compare by the whole pointer.
    Brenmoor::Testing::CountedObject first, second;
    {
        CVariant p(static_cast<IDispatch*>(&first), true), q(static_cast<IDispatch*>(&second), true);
        CVariant p2(static_cast<IDispatch*>(&first), true);
        EXPECT_FALSE(p == q);
        EXPECT_TRUE(p == p2);
        // The object's own reference plus one each for p and p2; q refers to the other object.
        EXPECT_EQ(first.References(), 3u);
    }
    EXPECT_EQ(first.References(), 1u);

    VARIANT array;
    VariantInit(&array);
    array.vt = VT_ARRAY | VT_VARIANT;
    array.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    // Duplicates the array, so the test still owns the original and clears it at the end.
    CVariant arrays(array);
    // Naming the operator passes the holder's own VARIANT, so the identity check answers before
    // the type switch can reject an array.
    EXPECT_EQ(ErrorOf([&] { (void)(arrays == arrays.operator const VARIANT*()); }), 0);  // same VARIANT
    // The temporary holds a second array of the same type, so the comparison reaches the switch,
    // which has no case for it.
    EXPECT_EQ(ErrorOf([&] { (void)(arrays == CVariant(array)); }), 773);
    VariantClear(&array);
}

TEST(CVariant, CBstrFillsAVariant) {
    CVariant v;
    CBstr(u"text").GetData(&v);
    EXPECT_TRUE(v == CVariant(u"text"));
}

}  // namespace
