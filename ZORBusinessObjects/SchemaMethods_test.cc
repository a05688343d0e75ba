// Schema methods on ZORObject, called late-bound by name as a page script calls them: a
// test business-rule component registered by ProgID carries them out.
#include <gtest/gtest.h>

#include "Platform/Base/Log.h"
#include "Platform/Text/Text.h"
#include "ZORBusinessObjects/LatticeSupport.h"
#include "ZORBusinessObjects/testdata/LatticeTesting.h"

namespace Brenmoor::Lattice {
namespace {

using namespace Testing;
using Platform::DispatchCall;

// Sets the failure bit and the interface facility, then puts the number in the low 16 bits: 13058
// is 0x3302, so Status(13058) is 0x80043302. The OR equals a sum as long as the number stays below
// 0x10000.
constexpr SCODE Status(LONG number) { return static_cast<SCODE>(0x80040000u | number); }

// {5D7B3C10-2A4E-4F61-9B8D-1C2E3F405162}
constexpr CLSID CLSID_TestRule = {
    0x5D7B3C10, 0x2A4E, 0x4F61, {0x9B, 0x8D, 0x1C, 0x2E, 0x3F, 0x40, 0x51, 0x62}};

// What the component received in its last call.
struct Received {
    std::vector<VARTYPE> types;  // first to last
    std::u16string objectName;
    int live = 0;  // components alive
};
// One record shared by the component and the tests. COM creates and releases the component inside
// the call, so a test has no pointer to ask and reads what was left here. Record overwrites types
// and objectName on the next call, while live is moved by the constructor and destructor alone.
Received& Last() {
    static Received received;
    return received;
}

// The business-rule component: each member takes the business object first.
class TestRule final : public Platform::DispatchObject<TestRule> {
public:
    TestRule() { ++Last().live; }
    ~TestRule() override { --Last().live; }

    static const Platform::DispatchTable<TestRule>& Table() {
        // An entry gives the name, the id, the kind of call, the parameter types and the handler.
        // VT_DISPATCH comes first in all four because the business object is passed ahead of the
        // script's own arguments. VT_BYREF marks the two parameters of MeasureGadget that carry
        // values back.
        static const Platform::DispatchTable<TestRule> table{
            {u"DescribeGadget",
             1,
             DISPATCH_METHOD,
             {VT_DISPATCH, VT_VARIANT, VT_VARIANT},
             &TestRule::Describe},
            {u"MeasureGadget",
             2,
             DISPATCH_METHOD,
             {VT_DISPATCH, VT_BYREF | VT_I4, VT_BYREF | VT_BSTR},
             &TestRule::Measure},
            {u"TouchGadget", 3, DISPATCH_METHOD, {VT_DISPATCH}, &TestRule::Touch},
            {u"RefuseGadget", 4, DISPATCH_METHOD, {VT_DISPATCH}, &TestRule::Refuse},
        };
        return table;
    }

    // Builds a text out of all three inputs, so a single comparison shows that they arrived in
    // order: "<", the object's Partner "M1" and the count 12 give "<M1*12". Partner is read
    // through the object's own late binding while that object is still inside its Invoke.
    HRESULT Describe(DispatchCall& call) {
        Record(call);
        const Outcome model = Get(call.Dispatch(0), u"Partner", {});
        VARIANT count;
        VariantInit(&count);
        // Converts into a separate variant, so the argument keeps its type. bstrVal of Arg(1) is
        // read further down without a look at vt, so that argument has to arrive as VT_BSTR, which
        // the first test checks.
        VariantChangeType(&count, &call.Arg(2), 0, VT_BSTR);
        const std::u16string text =
            TextOf(call.Arg(1).bstrVal) + model.Text() + u"*" + TextOf(count.bstrVal);
        VariantClear(&count);
        return call.Return(std::u16string_view(text));
    }
    HRESULT Measure(DispatchCall& call) {
        Record(call);
        call.Arg(1).lVal = 42;
        // The working value owns the text it came with, so that text is freed before the pointer
        // is replaced; otherwise it would leak. SysFreeString accepts null.
        SysFreeString(call.Arg(2).bstrVal);
        call.Arg(2).bstrVal = SysAllocString(u"big");
        // The result differs from both out values, so a mix-up of the result with 42 or "big"
        // would show.
        return call.Return(LONG{7});
    }
    // Sets no result, only a status. That is why the first test can call it without asking for a
    // result, while the table of bad calls expects an error about the return type.
    HRESULT Touch(DispatchCall& call) {
        Record(call);
        return Put(call.Dispatch(0), u"Partner", u"touched").hr;
    }
    // Fails with an exception record instead of a bare status. The caller's message therefore
    // shows 80020009, which is DISP_E_EXCEPTION, together with this description, and not E_FAIL.
    HRESULT Refuse(DispatchCall& call) {
        Record(call);
        return call.Raise(E_FAIL, u"TestRule", u"the rule refused");
    }

private:
    // Runs first in the handlers, before they change an argument, so the types are those at entry.
    // Asking the first argument for _ObjectName proves that it is a working business object and
    // not just some dispatch pointer.
    void Record(DispatchCall& call) {
        Last().types.clear();
        for (UINT i = 0; i < call.Count(); ++i) Last().types.push_back(call.Arg(i).vt);
        Last().objectName = Get(call.Dispatch(0), u"_ObjectName").Text();
    }
};

// Lets a schema method reach TestRule by the usual COM path: the registry text maps the ProgID to
// the CLSID, and the class object registered in SetUp answers for that CLSID inside this process.
// The tests then call gadget_ by name and compare its answer with what Last() recorded.
class SchemaMethodsTest : public LatticeTest {
protected:
    void SetUp() override {
        LatticeTest::SetUp();
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(Platform::ClassFactory<TestRule>::Get(IID_IClassFactory,
                                                        factory.ReleaseAndGetVoidAddress()),
                  S_OK);
        // REGCLS_MULTIPLEUSE lets one registration serve many creations, which the tests need
        // because a method call makes its own component. The cookie is kept for the revocation in
        // TearDown.
        ASSERT_EQ(CoRegisterClassObject(CLSID_TestRule, factory.Get(), CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &ruleCookie_),
                  S_OK);
        gadget_ = NewObject(u"Gadgets", u"Gadget");
        // The starting value behind "<M1*12" and behind the property read in the last test.
        ASSERT_EQ(Put(gadget_.Get(), u"Partner", u"M1").hr, S_OK);
    }
    // Undoes SetUp in reverse: the object goes first, then the class object it could call, then
    // the base fixture.
    void TearDown() override {
        gadget_.Reset();
        CoRevokeClassObject(ruleCookie_);
        LatticeTest::TearDown();
    }
    // Adds the ProgID key to the base fixture's text. The CLSID here must stay equal to
    // CLSID_TestRule, or the methods would not find the registered class object.
    std::string RegistryText() const override {
        return LatticeTest::RegistryText() +
               "[HKEY_CLASSES_ROOT\\LatticeTest.Rule\\CLSID]\n"
               "@=\"{5D7B3C10-2A4E-4F61-9B8D-1C2E3F405162}\"\n\n";
    }

    ComPtr<IDispatch> gadget_;
    DWORD ruleCookie_ = 0;
};

TEST_F(SchemaMethodsTest, TheComponentGetsTheObjectFirstAndInArgumentsInTheirTypes) {
    // The lower-case name shows that members are found whatever their case. The count is passed as
    // the text "12" and must reach the component as a VT_I4.
    const Outcome described = Call(gadget_.Get(), u"describe", {u"<", u"12"});
    ASSERT_EQ(described.hr, S_OK) << Platform::WideToUtf8(described.description);
    EXPECT_EQ(described.Text(), u"<M1*12");
    EXPECT_EQ(Last().types, (std::vector<VARTYPE>{VT_DISPATCH, VT_BSTR, VT_I4}));
    EXPECT_EQ(Last().objectName, u"Gadget");
    EXPECT_EQ(Last().live, 0);  // a new component per call, released after it

    // The component changes the object through its members; no result asked for.
    EXPECT_EQ(
        Platform::DispatchInvoke(gadget_.Get(), u"Touch", DISPATCH_METHOD, nullptr, 0, nullptr),
        S_OK);
    EXPECT_EQ(Get(gadget_.Get(), u"Partner").Text(), u"touched");
}

TEST_F(SchemaMethodsTest, OutArgumentsComeBackIntoTheCallersVariables) {
    VARIANT size, label;
    VariantInit(&size);  // an empty script variable
    label.vt = VT_I4;    // a variable holding something else: converted first
    label.lVal = 5;
    // The arguments stand first to last here, unlike the reversed order of DISPPARAMS: args[0]
    // becomes Arg(1) of the component, behind the object, and so size receives the 42.
    VARIANT args[2];
    args[0].vt = VT_BYREF | VT_VARIANT;
    args[0].pvarVal = &size;
    args[1].vt = VT_BYREF | VT_VARIANT;
    args[1].pvarVal = &label;
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(
        Platform::DispatchInvoke(gadget_.Get(), u"Measure", DISPATCH_METHOD, args, 2, &result),
        S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 7);
    EXPECT_EQ(size.vt, VT_I4);
    EXPECT_EQ(size.lVal, 42);
    ASSERT_EQ(label.vt, VT_BSTR);
    EXPECT_EQ(TextOf(label.bstrVal), u"big");
    // label now owns a string and has to be cleared. size and result hold plain numbers and need
    // no clearing.
    VariantClear(&label);
    // The component's table hands it working values of the by-reference parameters.
    EXPECT_EQ(Last().types, (std::vector<VARTYPE>{VT_DISPATCH, VT_I4, VT_BSTR}));
}

// Every refusal: its number, the text it must hold, and no component left behind.
TEST_F(SchemaMethodsTest, BadCallsFailWithTheMethodsErrors) {
    // Kept outside the table because its cases hold values, while this call needs references of a
    // chosen type.
    LONG wrongType = 0;
    VARIANT wrongRef[2];
    wrongRef[0].vt = VT_BYREF | VT_I4;
    wrongRef[0].plVal = &wrongType;
    wrongRef[1].vt = VT_BYREF | VT_I4;  // Label is text: a reference to a long will not do
    wrongRef[1].plVal = &wrongType;
    struct Case {
        const char16_t* method;
        std::vector<CVariant> args;
        SCODE status;
        const char16_t* text;
    } cases[] = {
        {u"Describe",
         {u"<"},
         Status(13058),
         u"Parameter count mismatch on custom method "
         u"[Gadget].[Describe] ImplName=[DescribeGadget]"},
        {u"Describe",
         {u"<", u"s3cret"},
         Status(13062),
         u"error(The argument could not be coerced to the specified type.)"},
        {u"Describe",
         {u"<", u"99999999999"},
         Status(13062),
         u"error(The data pointed to by pvarSrc does not fit in the destination type.)"},
        {u"Measure", {u"7", u"by value"}, Status(13062), u"Out parameter must be ByRef"},
        {u"Vanish",
         {},
         Status(13058),
         u"Could not get classID for custom object, method "
         u"[Gadget].[Vanish] ProgID=[LatticeTest.Nowhere]"},
        {u"Unbound", {}, Status(13058), u"Method not found on custom object"},
        {u"Refuse",
         {},
         Status(13056),
         u"Method failed(80020009) [Gadget].[Refuse] "
         u"ImplName=[RefuseGadget] ProgID=[LatticeTest.Rule] "
         u"Description=[the rule refused]"},
        {u"Touch", {}, Status(13062), u"Unknown return type in meta"},
    };
    // The HRESULT is the same for all the cases, so the number is looked for in scode. The text is
    // searched for and not compared whole, since the description may hold more around it.
    // 99999999999 fails because a VT_I4 ends at 2147483647.
    for (const Case& c : cases) {
        const Outcome outcome = Call(gadget_.Get(), c.method, c.args);
        EXPECT_EQ(outcome.hr, DISP_E_EXCEPTION) << Platform::WideToUtf8(c.method);
        EXPECT_EQ(outcome.scode, c.status) << Platform::WideToUtf8(c.method);
        EXPECT_NE(outcome.description.find(c.text), std::u16string::npos)
            << Platform::WideToUtf8(outcome.description);
        // The argument that could not be converted must not be repeated in the message.
        EXPECT_EQ(outcome.description.find(u"s3cret"), std::u16string::npos);
        EXPECT_EQ(Last().live, 0);
    }
    VARIANT result;
    VariantInit(&result);
    // Zeroed before use, because a failing call reads and clears the record before it fills it.
    EXCEPINFO info{};
    EXPECT_EQ(Platform::DispatchInvoke(gadget_.Get(), u"Measure", DISPATCH_METHOD, wrongRef, 2,
                                       &result, &info),
              DISP_E_EXCEPTION);
    EXPECT_NE(TextOf(info.bstrDescription).find(u"Out parameter supplied is of wrong type"),
              std::u16string::npos);
    Platform::ClearExcepInfo(&info);
}

// A page script reads every member as a property first and calls it only when the read
// says it is a method: that answer runs nothing and is no error for the system log.
TEST_F(SchemaMethodsTest, AMethodReadAsAPropertyRunsNothingAndReportsNothing) {
    // Static, so that the lambda can use it without a capture, and therefore cleared in case the
    // test runs again in the same process.
    static std::vector<std::string> reported;
    reported.clear();
    const Platform::SystemLogSink previous = Platform::SetSystemLogSink(
        [](int, const std::string& message) { reported.push_back(message); });
    // Load and Save are members of the object's fixed table, the others come from the schema, so
    // both paths of Invoke are covered. Vanish names a component that cannot be created, and a
    // plain answer for it shows that the read stops before looking for one.
    for (const char16_t* method : {u"Load", u"Save", u"Describe", u"Touch", u"Vanish"}) {
        const Outcome read = Invoke(gadget_.Get(), method, DISPATCH_PROPERTYGET);
        EXPECT_EQ(read.hr, DISP_E_MEMBERNOTFOUND) << Platform::WideToUtf8(method);
        EXPECT_EQ(Last().live, 0);
    }
    EXPECT_EQ(Invoke(gadget_.Get(), u"Partner", DISPATCH_PROPERTYGET).Text(), u"M1");
    // Put back before the last call, whose failure is expected and must not go into the list.
    Platform::SetSystemLogSink(previous);
    // front() is evaluated only when the expectation fails, and then the list has an entry.
    EXPECT_TRUE(reported.empty()) << reported.front();
    // Called, the same names still run, and their failures are still reported.
    EXPECT_EQ(Call(gadget_.Get(), u"Vanish").scode, Status(13058));
}

}  // namespace
}  // namespace Brenmoor::Lattice
