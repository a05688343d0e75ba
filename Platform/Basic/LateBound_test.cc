/*
 * Runs the late-bound calls against two small automation objects built on DispatchObject. Calls go
 * in by name through IDispatch, the objects answer through their dispatch tables, and the tests
 * check what comes back: a value, a changed argument or an Error. Shelf covers properties,
 * by-reference arguments and failures; Aisle covers enumeration. The fixture makes a new Shelf per
 * test, so a label put in one test does not reach another.
 */
#include "Platform/Basic/LateBound.h"

#include <gtest/gtest.h>

#include "Platform/Basic/EnumeratorTestObjects.h"
#include "Platform/Basic/Error.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Variant.h"

namespace Brenmoor::Platform::Basic {
namespace {

// A member with a property, a method with a by-reference argument and a method that
// fails the way a Basic-style component does.
class Shelf final : public DispatchObject<Shelf> {
public:
    static const DispatchTable<Shelf>& Table() {
        static const DispatchTable<Shelf> table{
            {u"Label", 1, DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, {}, &Shelf::CallLabel},
            {u"Double", 2, DISPATCH_METHOD, {VT_BYREF | VT_VARIANT}, &Shelf::CallDouble},
            {u"Fail", 3, DISPATCH_METHOD, {VT_I4}, &Shelf::CallFail},
        };
        return table;
    }
    HRESULT CallLabel(DispatchCall& call) {
        if (call.IsPut()) {
            label_ = Value::Copy(call.Value());
            return S_OK;
        }
        return call.ReturnCopy(label_.Variant());
    }
    // The result replaces the argument itself, which is how the caller's Value changes: 21 comes
    // in and 42 is left in its place. The arithmetic runs inside Guarded because Value's operators
    // raise Errors, while this method answers with an HRESULT.
    HRESULT CallDouble(DispatchCall& call) {
        return Guarded(u"Shelf", [&] {
            Value doubled = Value::Copy(call.Arg(0)) * Value(LONG{2});
            // Frees what the argument held before the plain struct assignment overwrites it. The
            // product is a number or Null, so that assignment leaves no text or object with two
            // owners.
            VariantClear(&call.Arg(0));
            call.Arg(0) = doubled.Variant();
            doubled.Receive()->vt = VT_EMPTY;  // handed to the argument
            return S_OK;
        });
    }
    // Zero raises a runtime error without a source, which then arrives with the name given to
    // Guarded. Other numbers raise an object error with its own source and description. The lambda
    // spells out HRESULT because it has no return statement to deduce it from.
    HRESULT CallFail(DispatchCall& call) {
        return Guarded(u"Shelf", [&]() -> HRESULT {
            if (call.Long(0) == 0) Raise(kInvalidUseOfNull);
            Raise(ObjectError(call.Long(0)), u"Shelf::Fail()", u"Shelf is full");
        });
    }

private:
    Value label_ = Value::Null();
};

// A collection whose enumerator counts to 3.
class Aisle final : public DispatchObject<Aisle> {
public:
    static const DispatchTable<Aisle>& Table() {
        static const DispatchTable<Aisle> table{
            {u"_NewEnum",
             DISPID_NEWENUM,
             DISPATCH_METHOD | DISPATCH_PROPERTYGET,
             {},
             &Aisle::CallNewEnum},
        };
        return table;
    }
    HRESULT CallNewEnum(DispatchCall& call) {
        return call.ReturnCopy(
            Testing::ValuesEnumerator::Of({Value(LONG{1}), Value(LONG{2}), Value(LONG{3})})
                .Variant());
    }
};

class BasicLateBound : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running with an empty shelf_.
    void SetUp() override {
        ASSERT_EQ(Shelf::Create(nullptr, IID_IDispatch, shelf_.ReleaseAndGetVoidAddress()), S_OK);
    }
    ComPtr<IDispatch> shelf_;
};

TEST_F(BasicLateBound, PropertiesAndByReferenceArgumentsRoundTrip) {
    // The three spellings of the name reach one member, so the lookup ignores case. Null is the
    // label's starting value.
    EXPECT_TRUE(Get(shelf_.Get(), u"label").IsNull());
    Put(shelf_.Get(), u"Label", Value(u"dairy"));
    EXPECT_EQ(CStr(Get(shelf_.Get(), u"LABEL")), u"dairy");
    Value amount(LONG{21});
    Call(shelf_.Get(), u"Double", {amount.Ref()});
    EXPECT_EQ(CLng(amount), 42);
}

TEST_F(BasicLateBound, TheCalleesErrorArrivesWithNumberSourceAndDescription) {
    try {
        Call(shelf_.Get(), u"Fail", {Value(LONG{1001})});
        FAIL();
    } catch (const Error& error) {
        EXPECT_EQ(error.Number(), ObjectError(1001));
        // 1001 is 0x3E9, carried in the low word on top of 0x80040000.
        EXPECT_EQ(static_cast<DWORD>(error.Result()), 0x800403E9u);
        EXPECT_EQ(error.Source(), u"Shelf::Fail()");
        EXPECT_EQ(error.Description(), u"Shelf is full");
    }
    try {
        Call(shelf_.Get(), u"Fail", {Value(LONG{0})});
        FAIL();
    } catch (const Error& error) {  // a runtime error keeps its small number across the call
        EXPECT_EQ(error.Number(), kInvalidUseOfNull);
        EXPECT_EQ(error.Source(), u"Shelf");
        EXPECT_EQ(error.Description(), u"Invalid use of Null");
    }
}

TEST_F(BasicLateBound, ElementsVisitsACollectionAsForEachDoes) {
    ComPtr<IDispatch> aisle;
    ASSERT_EQ(Aisle::Create(nullptr, IID_IDispatch, aisle.ReleaseAndGetVoidAddress()), S_OK);
    const std::vector<Value> elements = Elements(aisle.Get());
    ASSERT_EQ(elements.size(), 3u);
    for (LONG i = 0; i < 3; ++i) EXPECT_EQ(CLng(elements[i]), i + 1);
}

TEST_F(BasicLateBound, BindingFailuresBecomeTheRuntimesErrors) {
    // Gives 0 when nothing is raised. Both returns must have the type LONG, or the lambda's return
    // type could not be deduced.
    const auto numberOf = [](auto call) {
        try {
            call();
        } catch (const Error& error) {
            return error.Number();
        }
        return LONG{0};
    };
    EXPECT_EQ(numberOf([&] { Get(shelf_.Get(), u"Missing"); }), kMemberNotFound);
    EXPECT_EQ(numberOf([&] { Call(shelf_.Get(), u"Fail"); }), kWrongArguments);
    EXPECT_EQ(numberOf([&] { Call(shelf_.Get(), u"Fail", {Value(u"x")}); }), kTypeMismatch);
    EXPECT_EQ(numberOf([] { Get(nullptr, u"Label"); }), kObjectNotSet);
    // The cast selects the IDispatch* constructor, as a bare nullptr would fit the text pointer
    // equally well.
    EXPECT_EQ(numberOf([] { ObjectOf(Value(static_cast<IDispatch*>(nullptr))); }), kObjectNotSet);
    EXPECT_EQ(numberOf([] { ObjectOf(Value(LONG{1})); }), kObjectRequired);
    EXPECT_EQ(numberOf([] { CreateObject(u"No.Such.Class"); }), kCannotCreateObject);
    EXPECT_EQ(numberOf([&] { Elements(shelf_.Get()); }), kMemberNotFound);
    EXPECT_EQ(numberOf([] { Elements(nullptr); }), kObjectNotSet);
}

}  // namespace
}  // namespace Brenmoor::Platform::Basic
