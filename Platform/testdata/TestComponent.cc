// The test component library: two classes served in-process, for the tests of
// class creation, dispatch tables, error information and events.

#include "Platform/testdata/TestComponent.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Platform/Com/Dispatch.h"

using namespace Brenmoor::Platform;

namespace {

// The constructor attribute makes the loader run this while it loads the library, so a load is
// logged even if no entry point is called after it. With the variable unset or the file not
// openable, nothing is logged and the load goes on.
__attribute__((constructor)) void RecordLoad() {
    if (const char* log = std::getenv("BRENMOOR_TEST_LOAD_LOG")) {
        if (FILE* file = std::fopen(log, "a")) {
            std::fprintf(file, "TestComponent %d\n", static_cast<int>(::getpid()));
            std::fclose(file);
        }
    }
}

// Clients reach the same methods in two ways: directly through ITestCounter, or by id through the
// rows of Table, whose Call members unpack the arguments first.
class CTestCounter final : public DispatchObject<CTestCounter, ITestCounter, ISupportErrorInfo,
                                                 IConnectionPointContainer> {
public:
    // Handing events_ the event interface id lets FindConnectionPoint and Fire work on the same
    // ConnectionPoint member.
    CTestCounter() : events_(this, DIID_DTestCounterEvents) {}

    static const DispatchTable<CTestCounter>& Table() {
        // Built on the first call and shared by the counters after that. The types in Add's row
        // follow its parameters, with VT_BYREF for the in-out total; Name's row serves both get
        // and put, so CallName has to tell them apart.
        static const DispatchTable<CTestCounter> table{
            {u"Add",
             DISPID_TestCounter_Add,
             DISPATCH_METHOD,
             {VT_I4, VT_BYREF | VT_I4},
             &CTestCounter::CallAdd},
            {u"Name",
             DISPID_TestCounter_Name,
             DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT,
             {},
             &CTestCounter::CallName,
             0,
             VT_BSTR},
            {u"Fail", DISPID_TestCounter_Fail, DISPATCH_METHOD, {VT_BSTR}, &CTestCounter::CallFail},
            {u"Fire", DISPID_TestCounter_Fire, DISPATCH_METHOD, {VT_I4}, &CTestCounter::CallFire},
        };
        return table;
    }

    // ITestCounter
    HRESULT Add(LONG amount, LONG* total, LONG* result) override {
        // Both pointers are tested before total is touched, so a refused call changes nothing.
        // With 5 in total, an amount of 3 leaves 8 in both.
        if (!total || !result) return E_POINTER;
        *total += amount;
        *result = *total;
        return S_OK;
    }
    HRESULT get_Name(BSTR* name) override {
        if (!name) return E_POINTER;
        *name = SysAllocStringLen(name_.data(), static_cast<UINT>(name_.size()));
        // The caller owns the new BSTR. An empty name still gives a non-null one, so null can only
        // mean that memory ran out.
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT put_Name(BSTR name) override {
        // A null BSTR stands for the empty text: its SysStringLen is 0, and u"" merely gives
        // assign a valid pointer.
        name_.assign(name ? name : u"", SysStringLen(name));
        return S_OK;
    }
    HRESULT Fail(BSTR description) override {
        // The text has to be in place before the return, because a client asks for it once it sees
        // the failure.
        SetErrorText(u"TestCounter::Fail()", description);
        return kTestCounterError;
    }
    HRESULT Fire(LONG value) override {
        VARIANT arg;
        arg.vt = VT_I4;
        arg.lVal = value;
        return events_.FireDispatch(DISPID_TestCounterEvents_Changed, &arg, 1);
    }

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        // S_FALSE is a success code too, so callers must compare with S_OK.
        return riid == IID_ITestCounter ? S_OK : S_FALSE;
    }

    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override {
        // An out pointer is cleared even on failure, so the caller is not left with a stale value.
        if (ppEnum) *ppEnum = nullptr;
        return E_NOTIMPL;
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
        ConnectionPoint* points[] = {&events_};
        return FindConnectionPointIn(points, 1, riid, ppCP);
    }

private:
    HRESULT CallAdd(DispatchCall& call) {
        // Add works on a local copy, and argument 1 is written only after it has succeeded.
        LONG total = call.Long(1);
        LONG result = 0;
        HRESULT hr = Add(call.Long(0), &total, &result);
        if (FAILED(hr)) return hr;
        call.Arg(1).lVal = total;
        return call.Return(result);
    }
    HRESULT CallName(DispatchCall& call) {
        if (call.IsPut()) return put_Name(call.Value().bstrVal);
        return call.Return(std::u16string_view(name_));
    }
    HRESULT CallFail(DispatchCall& call) { return Fail(call.Bstr(0)); }
    HRESULT CallFire(DispatchCall& call) { return Fire(call.Long(0)); }

    ConnectionPoint events_;
    std::u16string name_;
};

class CTestEcho final : public DispatchObject<CTestEcho> {
public:
    static const DispatchTable<CTestEcho>& Table() {
        static const DispatchTable<CTestEcho> table{
            {u"Echo", 1, DISPATCH_METHOD, {VT_VARIANT}, &CTestEcho::CallEcho},
        };
        return table;
    }

private:
    HRESULT CallEcho(DispatchCall& call) { return call.ReturnCopy(call.Arg(0)); }
};

const ClassRegistration kCounter{CLSID_TestCounter, u"TestCounter Class", u"Brenmoor.TestCounter.1",
                                 u"Brenmoor.TestCounter"};
const ClassRegistration kEcho{CLSID_TestEcho, u"TestEcho Class", u"Brenmoor.TestEcho", nullptr};

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (clsid == CLSID_TestCounter) return ClassFactory<CTestCounter>::Get(riid, ppv);
    if (clsid == CLSID_TestEcho) return ClassFactory<CTestEcho>::Get(riid, ppv);
    // An unknown class also clears the result pointer, as COM asks of a failing call.
    if (ppv) *ppv = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

// S_FALSE keeps the library loaded while the lock count is not zero.
STDAPI DllCanUnloadNow() { return ServerLockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
    const void* self = reinterpret_cast<const void*>(&DllRegisterServer);
    HRESULT hr = RegisterInprocServer(kCounter, self);
    // The echo class is tried only after the counter succeeded, so hr is the first failure.
    return SUCCEEDED(hr) ? RegisterInprocServer(kEcho, self) : hr;
}

STDAPI DllUnregisterServer() {
    HRESULT hr = UnregisterServer(kCounter);
    HRESULT echo = UnregisterServer(kEcho);
    // Both classes are removed even if the first removal fails; the first error wins.
    return FAILED(hr) ? hr : echo;
}
