// The component bridge, through pages: the platform's test component for the
// conversion table, by-reference arguments and errors, and a probe class of this
// test for enumeration, Currency, identity and call-backs.
#include "Platform/Script/ScriptBridge.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "Platform/Base/TestSupport.h"
#include "Platform/Com/Currency.h"
#include "Platform/Com/Decimal.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/Variant.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Script/PageEngine.h"

namespace Brenmoor::Platform {
namespace {

namespace fs = std::filesystem;

// {7B0E51C2-93D4-4F0A-8B61-2C5E0A9D4F11}
constexpr CLSID kProbeClass = {
    0x7B0E51C2, 0x93D4, 0x4F0A, {0x8B, 0x61, 0x2C, 0x5E, 0x0A, 0x9D, 0x4F, 0x11}};

// Goes up in Probe's constructor and down in its destructor, so a value above 0 after a request
// means that something still holds a reference to a probe.
std::atomic<int> liveProbes{0};

// A fixed sequence of three values: the number 1, the string "two" and Null. The position belongs
// to the object, and CallEnum makes a new one per call, so two enumerations of one probe do not
// disturb each other.
class ProbeItems final : public ComObject<ProbeItems, IEnumVARIANT> {
public:
    // Goes on from where the last call stopped. With a count of 2 the first call gives 1 and "two"
    // and S_OK; the second gives Null alone, sets fetched to 1 and returns S_FALSE, which tells
    // the caller that the sequence ran out. The caller owns the string it receives.
    HRESULT Next(ULONG count, VARIANT* items, ULONG* fetched) override {
        ULONG n = 0;
        for (; n < count && next_ < 3; ++n, ++next_) {
            VariantInit(&items[n]);
            if (next_ == 0) {
                items[n].vt = VT_I4;
                items[n].lVal = 1;
            } else if (next_ == 1) {
                items[n].vt = VT_BSTR;
                items[n].bstrVal = SysAllocString(u"two");
            } else {
                items[n].vt = VT_NULL;
            }
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT Reset() override {
        next_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumVARIANT**) override { return E_NOTIMPL; }

private:
    int next_ = 0;
};

class Probe final : public DispatchObject<Probe> {
public:
    Probe() { ++liveProbes; }
    ~Probe() override {
        --liveProbes;
        // Drops the reference to the object last stored through Obj; without this a script object
        // kept by a probe would outlive it.
        VariantClear(&kept_);
    }
    // Built on the first call and shared by all probes. The ids 10 and 11 are repeated as plain
    // numbers in Invoke, so renumbering Strict or Touchy means changing both places.
    static const DispatchTable<Probe>& Table() {
        static const DispatchTable<Probe> table{
            {u"Money",
             1,
             DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT,
             {},
             &Probe::CallMoney,
             0,
             VT_CY},
            {u"_NewEnum",
             DISPID_NEWENUM,
             DISPATCH_METHOD | DISPATCH_PROPERTYGET,
             {},
             &Probe::CallEnum},
            {u"Obj",
             3,
             DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUTREF,
             {},
             &Probe::CallObj,
             0,
             VT_DISPATCH},
            {u"CallBack", 4, DISPATCH_METHOD, {VT_DISPATCH, VT_VARIANT}, &Probe::CallCallBack},
            {u"NameOf", 5, DISPATCH_METHOD, {VT_DISPATCH}, &Probe::CallNameOf},
            {u"Item", 6, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {VT_I4}, &Probe::CallItem},
            {u"Words", 7, DISPATCH_PROPERTYGET, {}, &Probe::CallWords},
            {u"Dec", 8, DISPATCH_PROPERTYGET, {}, &Probe::CallDec},
            {u"Nothing", 9, DISPATCH_PROPERTYGET, {}, &Probe::CallNothing},
            {u"Strict", 10, DISPATCH_METHOD, {}, &Probe::CallStrict},
            {u"Touchy", 11, DISPATCH_PROPERTYGET, {}, &Probe::CallTouchy},
        };
        return table;
    }
    // Strict and Touchy answer as components that raise every failure do: a read of
    // the method, or the property's failed read, is DISP_E_EXCEPTION.
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* info, UINT* argErr) override {
        // The normal dispatch runs first, and its result stands for other ids, for successes and
        // for callers that pass no EXCEPINFO to fill.
        HRESULT hr = DispatchObject::Invoke(id, riid, lcid, flags, params, result, info, argErr);
        if ((id != 10 && id != 11) || SUCCEEDED(hr) || info == nullptr) return hr;
        *info = {};
        // The real code travels in scode because the return value is taken up by DISP_E_EXCEPTION.
        // The strings pass to the caller, which has to free them.
        info->scode = E_FAIL;
        info->bstrSource = SysAllocString(u"Probe");
        info->bstrDescription = SysAllocString(u"read refused");
        return DISP_E_EXCEPTION;
    }

private:
    HRESULT CallMoney(DispatchCall& call) {
        if (call.IsPut()) {
            // Reads cyVal without looking at vt, so it depends on the value having been converted
            // to the VT_CY that the table entry names.
            money_ = call.Value().cyVal;
            return S_OK;
        }
        VARIANT v;
        v.vt = VT_CY;
        v.cyVal = money_;
        return call.ReturnCopy(v);
    }
    HRESULT CallEnum(DispatchCall& call) {
        ComPtr<IEnumVARIANT> items(new ProbeItems);
        VARIANT v;
        v.vt = VT_UNKNOWN;
        // The variant borrows the pointer that items holds, so it is not cleared here; clearing it
        // would release a reference it does not own.
        v.punkVal = items.Get();
        return call.ReturnCopy(v);
    }
    HRESULT CallObj(DispatchCall& call) {
        // VariantCopy clears the old content of kept_ before it takes a reference to the new
        // object, so kept_ must be a valid variant from the start; its zero initialisation makes
        // it VT_EMPTY.
        if (call.IsPut()) return VariantCopy(&kept_, &call.Value());
        return call.ReturnCopy(kept_);
    }
    // CallBack(f, x): f(x) through its value member.
    HRESULT CallCallBack(DispatchCall& call) {
        VARIANT arg;
        VariantInit(&arg);
        // The call gets a copy of its own, cleared after it whether the call worked or not.
        VariantCopy(&arg, &call.Arg(1));
        HRESULT hr =
            DispatchInvoke(call.Dispatch(0), DISPID_VALUE, DISPATCH_METHOD, &arg, 1, call.Result());
        VariantClear(&arg);
        return hr;
    }
    // NameOf(o): o.name, bound by name.
    HRESULT CallNameOf(DispatchCall& call) {
        // The object is a script object without a fixed id for "name", so the lookup by name is
        // part of what is tested: {name: 'n'} gives "n".
        return DispatchInvoke(call.Dispatch(0), u"name", DISPATCH_PROPERTYGET, nullptr, 0,
                              call.Result());
    }
    HRESULT CallItem(DispatchCall& call) { return call.Return(call.Long(0) * 10); }
    HRESULT CallWords(DispatchCall& call) {
        // The lower bound is 1, so the valid indexes are 1 and 2, and a reader that assumed 0
        // would miss an element.
        SAFEARRAY* words = SafeArrayCreateVector(VT_BSTR, 1, 2);
        LONG i = 1;
        BSTR x = SysAllocString(u"x"), y = SysAllocString(u"y");
        SafeArrayPutElement(words, &i, x);
        ++i;
        SafeArrayPutElement(words, &i, y);
        // SafeArrayPutElement stores a copy of a BSTR, so the originals are still owned here.
        SysFreeString(x);
        SysFreeString(y);
        VARIANT v;
        v.vt = VT_ARRAY | VT_BSTR;
        v.parray = words;
        // The result is held in hr so that the array is destroyed on failure too.
        HRESULT hr = call.ReturnCopy(v);
        SafeArrayDestroy(words);
        return hr;
    }
    HRESULT CallDec(DispatchCall& call) {
        VARIANT v;
        VarDecFromR8(1.5, &v.decVal);
        // Set after the conversion because a DECIMAL covers the whole VARIANT, including the bytes
        // of vt; in the other order the conversion could overwrite the type.
        v.vt = VT_DECIMAL;
        return call.ReturnCopy(v);
    }

    HRESULT CallNothing(DispatchCall& call) {
        VARIANT v;
        VariantInit(&v);
        return call.ReturnCopy(v);
    }

    HRESULT CallStrict(DispatchCall& call) { return call.Return(u"called"); }
    HRESULT CallTouchy(DispatchCall&) { return E_FAIL; }

    CY money_{};
    VARIANT kept_{};
};

class ScriptBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // COM has to be up before the class object is registered below.
        ASSERT_EQ(S_OK, CoInitialize(nullptr));
        ASSERT_EQ(0,
                  Brenmoor::Testing::RunProgram(BRENMOOR_REGSVR, {"-s", BRENMOOR_TEST_COMPONENT}));
        // Server.CreateObject needs two things for the probe: this entry, which leads from the
        // name to the class id, and the factory registered below under the same id. The id in the
        // text must therefore match kProbeClass.
        ImportRegistryText(
            "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\Brenmoor.ScriptProbe\\CLSID]\n"
            "@=\"{7B0E51C2-93D4-4F0A-8B61-2C5E0A9D4F11}\"\n");
        ComPtr<IClassFactory> factory(new ClassFactory<Probe>);
        // REGCLS_MULTIPLEUSE lets one registration serve every page run of a test, as each run
        // creates a new probe.
        ASSERT_EQ(S_OK, CoRegisterClassObject(kProbeClass, factory.Get(), CLSCTX_INPROC_SERVER,
                                              REGCLS_MULTIPLEUSE, &cookie_));
        PageEngine::Options options;
        options.root = root_;
        engine_ = std::make_unique<PageEngine>(options);
    }
    void TearDown() override {
        // The engine goes first, while the class is still registered and COM still initialised, so
        // anything it holds can be released normally.
        engine_.reset();
        CoRevokeClassObject(cookie_);
        CoUninitialize();
    }
    // Overwrites the same page on each call and puts a common prelude before the code. The
    // function show writes type and value together, so the number 42 and the string "42" cannot be
    // confused, and it calls itself for array elements.
    PageResponse Run(const std::string& code) {
        fs::create_directories(root_ / "app");
        std::ofstream(root_ / "app/b.asp", std::ios::binary | std::ios::trunc)
            << "<%\nfunction show(v) {\n"
               "  if (v === null || v === undefined) return String(v);\n"
               "  if (v instanceof Date) return 'date ' + v.getFullYear() + '-' + (v.getMonth() + "
               "1) +\n"
               "    '-' + v.getDate() + ' ' + v.getHours() + ':' + v.getMinutes() + ':' + "
               "v.getSeconds();\n"
               "  if (Array.isArray(v)) return '[' + v.map(show).join(',') + ']';\n"
               "  return typeof v + ' ' + v;\n}\n"
               "var echo = Server.CreateObject('Brenmoor.TestEcho');\n"
               "var probe = Server.CreateObject('Brenmoor.ScriptProbe');\n"
               "var counter = Server.CreateObject('Brenmoor.TestCounter');\n%>"
            << code;
        PageResponse response;
        PageRequest request;
        engine_->Execute(root_ / "app/b.asp", request, response);
        return response;
    }
    std::string Body(const std::string& code) { return Run(code).body; }

    // Must stay ahead of root_, which is initialised from it, and of engine_, which is then
    // destroyed before the environment.
    Brenmoor::Testing::TestEnvironment env_;
    fs::path root_ = env_ / "tree";
    DWORD cookie_ = 0;
    std::unique_ptr<PageEngine> engine_;
};

TEST_F(ScriptBridgeTest, ValuesRoundTripThroughAComponent) {
    struct Case {
        const char* expression;
        const char* shown;
    } cases[] = {
        {"null", "null"},
        {"true", "boolean true"},
        {"'h\\u00e9 \\ud83d\\ude00'", "string h\xC3\xA9 \xF0\x9F\x98\x80"},
        {"42", "number 42"},
        {"-0.5", "number -0.5"},
        {"3e10", "number 30000000000"},
        {"new Date(2024, 1, 29, 13, 45, 30)", "date 2024-2-29 13:45:30"},
        {"[1, 'a', [null, true]]", "[number 1,string a,[null,boolean true]]"},
        {"probe.Words", "[string x,string y]"},
        {"probe.Dec", "number 1.5"},
    };
    for (const Case& c : cases) {
        // Each value crosses the bridge twice, as argument and as result. 3e10 does not fit in 32
        // bits, and the script month 1 is February, which show prints as 2.
        EXPECT_EQ(c.shown, Body(std::string("<%= show(echo.Echo(") + c.expression + ")) %>"))
            << c.expression;
    }
    // Empty reads as undefined, and an undefined argument is a missing one.
    EXPECT_EQ("undefined", Body("<%= show(probe.Nothing) %>"));
    EXPECT_NE(std::string::npos, Body("<%= echo.Echo(undefined) %>").find("Number: 0x8002000F"));
    // A real number reaches a whole-number parameter rounded half to even.
    EXPECT_EQ("number 20|number 40",
              Body("<%= show(probe.Item(2.5)) %>|<%= show(probe.Item(4)) %>"));
}

TEST_F(ScriptBridgeTest, ReferencesEnumerationCurrencyAndIdentity) {
    // The sum arrives both ways: as the return value and written back into the Ref, which held 10
    // before the call.
    EXPECT_EQ(
        "15 15",
        Body("<% var r = new Ref(10); var sum = counter.Add(5, r); %><%= sum %> <%= r.value %>"));
    EXPECT_EQ("number 1,string two,null|a,b",
              Body("<% var out = []; for (var e = new Enumerator(probe); !e.atEnd(); e.moveNext())"
                   " out.push(show(e.item())); var arr = [];"
                   " for (var a = new Enumerator(['a', 'b']); !a.atEnd(); a.moveNext()) "
                   "arr.push(a.item()); %>"
                   "<%= out.join(',') %>|<%= arr.join(',') %>"));
    // Currency comes back as a number; a number going in rounds half to even.
    EXPECT_EQ("1.2346 1.2346 0.0001",
              Body("<% probe.Money = 1.23455; var a = probe.Money; probe.Money = 1.23465;"
                   " var b = probe.Money; probe.Money = 0.00005000001; %><%= a %> <%= b %> <%= "
                   "probe.Money %>"));
    // The === checks require the very same script object back, not a second wrapper for the same
    // component or a copy of the script object.
    EXPECT_EQ(
        "true true true true n 42 30",
        Body("<% var o = {name: 'n'}; probe.Obj = o; %><%= echo.Echo(echo) === echo %> "
             "<%= echo.Echo(o) === o %> <%= probe.Obj === o %> <%= echo === echo %> "
             "<%= probe.NameOf(o) %> <%= probe.CallBack(function (x) { return x * 2; }, 21) %> "
             "<%= probe.Item(3) %>"));
}

TEST_F(ScriptBridgeTest, ComponentsAreReleasedAtTheEndOfTheRequest) {
    // Builds cycles on purpose: list contains itself, and keep holds the probe, which holds keep
    // through Obj. Reference counts alone would not free these.
    EXPECT_EQ("kept",
              Body("<% var list = [probe, probe]; list.push(list); keep = {p: probe, l: list};"
                   " probe.Obj = keep; %>kept"));
    // Read while engine_ still exists, so the release has to come from the end of the request, not
    // from tearing down the engine.
    EXPECT_EQ(0, liveProbes.load());
}

TEST_F(ScriptBridgeTest, ComponentErrorsBecomeScriptErrors) {
    // The script sees the code as a signed number: -2147220727 is the 0x80040309 that the error
    // page below shows in hexadecimal.
    EXPECT_EQ("-2147220727|TestCounter::Fail()|bad thing|bad thing",
              Body("<% try { counter.Fail('bad thing'); } catch (e) { %>"
                   "<%= e.number %>|<%= e.source %>|<%= e.description %>|<%= e.message %><% } %>"));
    PageResponse r = Run("\n<% counter.Fail('a <b>'); %>");
    EXPECT_EQ(500, r.status);
    EXPECT_NE(std::string::npos,
              r.body.find("Line: 13<br>\nNumber: 0x80040309<br>\n"
                          "Source: TestCounter::Fail()<br>\nDescription: a &lt;b&gt;"))
        << r.body;
    r = Run("<% counter.NoSuchMember(); %>");
    EXPECT_EQ(500, r.status);
    r = Run("<% counter.Name = 'x'; counter.Nope = 1; %>");
    EXPECT_NE(std::string::npos, r.body.find("Nope")) << r.body;
}

TEST_F(ScriptBridgeTest, ComponentsThatRaiseEveryFailureStillHaveMethodsAndReadErrors) {
    // A method's name still calls it; a failed read raises once its value is used.
    EXPECT_EQ("called called|function",
              Body("<%= probe.Strict() %> <% var m = probe.Strict; %><%= m() %>|"
                   "<%= typeof probe.Touchy %>"));
    // Four ways of using the value: writing it out, joining it to a string, passing it to a
    // component and storing it in the session. Each must end the page with the description set in
    // Probe::Invoke.
    for (const char* use : {"<%= probe.Touchy %>", "<% var x = 'a' + probe.Touchy; %>",
                            "<% echo.Echo(probe.Touchy); %>", "<% Session.x = probe.Touchy; %>"}) {
        PageResponse r = Run(use);
        EXPECT_EQ(500, r.status) << use;
        EXPECT_NE(std::string::npos, r.body.find("read refused")) << use << r.body;
    }
}

}  // namespace
}  // namespace Brenmoor::Platform
