// Dispatch tables: binding by name, argument checks and conversions, by-reference
// arguments, property puts and failures reported through the exception record.

#include "Platform/Com/Dispatch.h"

#include <gtest/gtest.h>

#include "Platform/Com/Variant.h"

namespace {

using namespace Brenmoor::Platform;

// Covers the method side of a table: converted by-value arguments, a by-reference string with an
// optional count, a failing handler and an untyped by-reference argument. Handlers run after the
// arguments are checked and converted, so they read a typed argument without testing its vt; only
// CallAnswer tests it, because its parameter is a variant.
class Shop final : public DispatchObject<Shop> {
public:
    static const DispatchTable<Shop>& Table() {
        // Built on the first call and shared by every Shop afterwards. The trailing 1 in the Greet
        // row is its optional count, so Greet takes one or two arguments.
        static const DispatchTable<Shop> table{
            {u"Total", 1, DISPATCH_METHOD, {VT_I4, VT_R8}, &Shop::CallTotal},
            {u"Greet", 3, DISPATCH_METHOD, {VT_BYREF | VT_BSTR, VT_I4}, &Shop::CallGreet, 1},
            {u"Broken", 4, DISPATCH_METHOD, {}, &Shop::CallBroken},
            {u"Answer", 5, DISPATCH_METHOD, {VT_BYREF | VT_VARIANT}, &Shop::CallAnswer},
        };
        return table;
    }

private:
    // LONG times double is a double, which picks Return(double), so the caller gets a VT_R8: 3 *
    // 2.5 gives 7.5.
    HRESULT CallTotal(DispatchCall& call) { return call.Return(call.Long(0) * call.Double(1)); }
    // Greet([in, out] BSTR* name, [optional] LONG times): name = "Hello " + name (times times).
    HRESULT CallGreet(DispatchCall& call) {
        // Has(1) is false both when the caller passes one argument and when it passes the
        // "missing" marker, so it must be asked before Long(1) is read.
        LONG times = call.Has(1) ? call.Long(1) : 1;
        std::u16string text;
        for (LONG i = 0; i < times; ++i) text += u"Hello ";
        text += call.Text(0);
        VARIANT& name = call.Arg(0);
        // The text was copied out above, before this free, because call.Text(0) reads the very
        // string released here. The working value owns its string, so the replacement must be a
        // fresh BSTR.
        SysFreeString(name.bstrVal);
        name.bstrVal = SysAllocString(text.c_str());
        return S_OK;
    }
    // Answer([in, out] VARIANT* v): v = "42", or "none" when v is 0.
    HRESULT CallAnswer(DispatchCall& call) {
        VARIANT& v = call.Arg(0);
        // Must be read before VariantClear resets the type. Only a VT_I4 zero counts; a zero of
        // another type would give "42".
        bool zero = v.vt == VT_I4 && v.lVal == 0;
        VariantClear(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(zero ? u"none" : u"42");
        return S_OK;
    }
    HRESULT CallBroken(DispatchCall& call) {
        // E_ACCESSDENIED is not a dispatch code, so Invoke reports DISP_E_EXCEPTION and keeps this
        // value in the record's scode.
        return call.Raise(E_ACCESSDENIED, u"Shop::Broken()", u"no entry");
    }
};

// A put handler that reads the value.
class Sign final : public DispatchObject<Sign> {
public:
    static const DispatchTable<Sign>& Table() {
        // Get and put share one row and one handler. VT_BSTR is the type a put's value is
        // converted to before the handler runs, so CallText can read bstrVal directly.
        static const DispatchTable<Sign> table{
            {u"Text",
             DISPID_VALUE,
             DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT,
             {},
             &Sign::CallText,
             0,
             VT_BSTR},
        };
        return table;
    }

private:
    HRESULT CallText(DispatchCall& call) {
        if (call.IsPut()) {
            BSTR value = call.Value().bstrVal;
            // A null BSTR stands for an empty string, but assign must not be given a null pointer,
            // so u"" takes its place with a length of 0.
            text_.assign(value ? value : u"", SysStringLen(value));
            return S_OK;
        }
        return call.Return(std::u16string_view(text_));
    }
    std::u16string text_;
};

VARIANT Long(LONG value) {
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

// The returned variant owns its string; the caller must clear it once, even if the struct has been
// copied since.
VARIANT Text(const char16_t* text) {
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    return v;
}

class DispatchTest : public ::testing::Test {
protected:
    ComPtr<Shop> shop_{new Shop};
    // A borrowed pointer with no reference of its own, valid as long as shop_ holds the object.
    IDispatch* dispatch() { return static_cast<IDispatch*>(shop_.Get()); }
};

TEST_F(DispatchTest, NamesBindWithoutRegardToCase) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"tOTAL")};
    DISPID id = 0;
    EXPECT_EQ(S_OK, dispatch()->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
    EXPECT_EQ(1, id);
    names[0] = const_cast<LPOLESTR>(u"Totals");
    // "Totals" begins with a real member name, so this proves whole names are compared. The failed
    // lookup also overwrites the 1 left in id.
    EXPECT_EQ(DISP_E_UNKNOWNNAME,
              dispatch()->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
    EXPECT_EQ(DISPID_UNKNOWN, id);
    // The name is still the unknown one, so getting this code shows that the interface id is
    // checked first.
    EXPECT_EQ(DISP_E_UNKNOWNINTERFACE,
              dispatch()->GetIDsOfNames(IID_IDispatch, names, 1, LOCALE_USER_DEFAULT, &id));
    UINT count = 9;
    EXPECT_EQ(S_OK, dispatch()->GetTypeInfoCount(&count));
    EXPECT_EQ(0u, count);
}

TEST_F(DispatchTest, ArgumentsAreCheckedAndConvertedToTheirTypes) {
    VARIANT result;
    VARIANT args[2] = {Text(u"3"), Text(u"2.5")};
    ASSERT_EQ(S_OK, DispatchInvoke(dispatch(), 1, DISPATCH_METHOD, args, 2, &result));
    EXPECT_EQ(VT_R8, result.vt);
    EXPECT_EQ(7.5, result.dblVal);
    EXPECT_EQ(VT_BSTR, args[0].vt);  // the caller's arguments are left as they were
    VariantClear(&args[0]);
    VariantClear(&args[1]);

    // "abc" for the first parameter: rgvarg runs backwards, so it is index 1.
    VARIANT bad[2] = {Text(u"abc"), Long(1)};
    DISPPARAMS params{nullptr, nullptr, 2, 0};
    // A plain struct copy: both arrays point at the same "abc" string, which is why only bad[0] is
    // cleared below.
    VARIANT reversed[2] = {bad[1], bad[0]};
    params.rgvarg = reversed;
    // Starts at a value no argument can have here, so the check below proves that Invoke wrote it.
    UINT argErr = 99;
    EXPECT_EQ(DISP_E_TYPEMISMATCH, dispatch()->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params,
                                                      &result, nullptr, &argErr));
    EXPECT_EQ(1u, argErr);
    VariantClear(&bad[0]);

    VARIANT one = Long(1);
    EXPECT_EQ(DISP_E_BADPARAMCOUNT,
              DispatchInvoke(dispatch(), 1, DISPATCH_METHOD, &one, 1, &result));
    // Member 1 exists but is not a property, and fails with the same code as id 42, which does not
    // exist.
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND,
              DispatchInvoke(dispatch(), 1, DISPATCH_PROPERTYPUT, &one, 1, nullptr));
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND,
              DispatchInvoke(dispatch(), 42, DISPATCH_METHOD, nullptr, 0, &result));
    // Stands for any name other than DISPID_PROPERTYPUT, the one named argument Invoke accepts.
    DISPID named = 7;
    DISPPARAMS withName{&one, &named, 1, 1};
    EXPECT_EQ(DISP_E_NONAMEDARGS, dispatch()->Invoke(4, IID_NULL, 0, DISPATCH_METHOD, &withName,
                                                     nullptr, nullptr, nullptr));
}

TEST_F(DispatchTest, ByReferenceArgumentsWriteBackIntoTheCallersVariable) {
    // A typed reference to a BSTR: the old string is freed, the new one stored.
    BSTR name = SysAllocString(u"Ann");
    VARIANT args[2];
    args[0].vt = VT_BYREF | VT_BSTR;
    args[0].pbstrVal = &name;
    args[1] = Long(2);
    ASSERT_EQ(S_OK, DispatchInvoke(dispatch(), u"greet", DISPATCH_METHOD, args, 2, nullptr));
    // Two rounds of "Hello " before "Ann". The variable now holds the new string, which this test
    // must free.
    EXPECT_EQ(u"Hello Hello Ann", std::u16string(name));
    SysFreeString(name);

    // A reference to a variant holding a number, with the optional argument left out.
    VARIANT variable = Long(7);
    // The 7 reaches the handler as the string "7". As the caller's variable is a variant, it can
    // change type and comes back as a VT_BSTR.
    args[0].vt = VT_BYREF | VT_VARIANT;
    args[0].pvarVal = &variable;
    // A count of 1 hides args[1], which still holds the 2 from the call above, so one "Hello " is
    // added.
    ASSERT_EQ(S_OK, DispatchInvoke(dispatch(), u"Greet", DISPATCH_METHOD, args, 1, nullptr));
    EXPECT_EQ(VT_BSTR, variable.vt);
    EXPECT_EQ(u"Hello 7", std::u16string(variable.bstrVal));
    VariantClear(&variable);

    // ... or passed as missing.
    args[1].vt = VT_ERROR;
    args[1].scode = DISP_E_PARAMNOTFOUND;
    ASSERT_EQ(S_OK, DispatchInvoke(dispatch(), u"Greet", DISPATCH_METHOD, args, 2, nullptr));
    // The variable was just cleared, so the name arrives empty and only the greeting is left.
    EXPECT_EQ(u"Hello ", std::u16string(variable.bstrVal ? variable.bstrVal : u""));
    VariantClear(&variable);

    // A value where a reference is needed, and a reference of the wrong type.
    VARIANT value = Text(u"Bob");
    EXPECT_EQ(DISP_E_TYPEMISMATCH,
              DispatchInvoke(dispatch(), u"Greet", DISPATCH_METHOD, &value, 1, nullptr));
    LONG number = 5;
    args[0].vt = VT_BYREF | VT_I4;
    args[0].plVal = &number;
    // Here the parameter is a BSTR, so a LONG reference is refused and the number stays 5.
    EXPECT_EQ(DISP_E_TYPEMISMATCH,
              DispatchInvoke(dispatch(), u"Greet", DISPATCH_METHOD, args, 1, nullptr));
    EXPECT_EQ(5, number);
    VariantClear(&value);

    // A typed reference to a variant parameter gets the value in its own type back,
    // or nothing when it cannot take it.
    ASSERT_EQ(S_OK, DispatchInvoke(dispatch(), u"Answer", DISPATCH_METHOD, args, 1, nullptr));
    // The number was 5, not 0, so the handler answered the text "42", which was converted back to
    // a LONG for the caller.
    EXPECT_EQ(42, number);
    number = 0;
    // With 0 the handler succeeds and answers "none"; the failure comes from writing that back, as
    // it cannot become a LONG.
    EXPECT_EQ(DISP_E_TYPEMISMATCH,
              DispatchInvoke(dispatch(), u"Answer", DISPATCH_METHOD, args, 1, nullptr));
    EXPECT_EQ(0, number);
}

TEST_F(DispatchTest, PropertyPutTakesItsNamedValue) {
    ComPtr<Sign> sign(new Sign);
    IDispatch* object = static_cast<IDispatch*>(sign.Get());
    VARIANT value = Long(12);
    // The LONG 12 is sent as the put's named value, not as a positional argument, and Sign stores
    // it as "12".
    ASSERT_EQ(S_OK, DispatchInvoke(object, DISPID_VALUE, DISPATCH_PROPERTYPUT, &value, 1, nullptr));
    VARIANT result;
    ASSERT_EQ(S_OK, DispatchInvoke(object, u"text", DISPATCH_PROPERTYGET, nullptr, 0, &result));
    EXPECT_EQ(u"12", std::u16string(result.bstrVal));  // converted to the property's type
    VariantClear(&result);

    // The same put built by hand with no named argument, which Invoke refuses instead of guessing
    // which value is meant.
    DISPPARAMS unnamed{&value, nullptr, 1, 0};
    EXPECT_EQ(DISP_E_PARAMNOTFOUND, object->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYPUT,
                                                   &unnamed, nullptr, nullptr, nullptr));
}

TEST_F(DispatchTest, FailuresComeBackAsExceptionsWithTheRecordFilled) {
    EXCEPINFO info;
    // Starts as a number so the VT_EMPTY check below shows that a failing call resets the caller's
    // result.
    VARIANT result = Long(3);
    EXPECT_EQ(DISP_E_EXCEPTION,
              DispatchInvoke(dispatch(), u"Broken", DISPATCH_METHOD, nullptr, 0, &result, &info));
    EXPECT_EQ(E_ACCESSDENIED, info.scode);
    EXPECT_EQ(u"Shop::Broken()", std::u16string(info.bstrSource));
    EXPECT_EQ(u"no entry", std::u16string(info.bstrDescription));
    EXPECT_EQ(VT_EMPTY, result.vt);
    // Frees only the record's strings; the text read from the thread below is separate.
    ClearExcepInfo(&info);
    // The thread's error information still holds it for callers that read that.
    std::u16string source, description;
    EXPECT_TRUE(TakeErrorText(&source, &description));
    EXPECT_EQ(u"no entry", description);
}

TEST_F(DispatchTest, ExceptionRecordsAreFilledLate) {
    EXCEPINFO info{};
    info.pfnDeferredFillIn = [](EXCEPINFO* e) -> HRESULT {
        e->bstrDescription = SysAllocString(u"filled");
        return S_OK;
    };
    FillExcepInfo(&info);
    // With the pointer cleared, a second FillExcepInfo would not run the fill again and overwrite
    // a string that still has to be freed.
    EXPECT_EQ(nullptr, info.pfnDeferredFillIn);
    EXPECT_EQ(u"filled", std::u16string(info.bstrDescription));
    ClearExcepInfo(&info);
    EXPECT_EQ(nullptr, info.bstrDescription);
}

}  // namespace
