// Tests only: fixtures of the business objects' tests (header only).
//
// LatticeTest: the data access server's schema fixture (StrataTesting.h) plus this
// folder's schema testdata/lattice.xml (model Gadgets) under a second model key, the
// table store with empty tables for the shop's objects, and the servers Strata and
// Lattice registered with the registration tool, so that the business objects are
// created by ProgID as scripts create them.
//
// Late-bound helpers (DispatchInvoke by name only): Get, Put, Call give an Outcome with
// the result, the HRESULT and the exception record's source, description and status.
//
// CountingStrata: registered in the test process for Strata's class identifier, it
// hands out real Strata objects (from the registered library) that record the paths of
// every read and write, so a test sees which queries a business object made.
#pragma once

#include <string>
#include <vector>

#include "CWDAL/IStrata.h"
#include "CWDAL/testdata/StrataTesting.h"
#include "Platform/Text/Text.h"
#include "Plinth/CVariant.h"
#include "ZORBusinessObjects/IZORObject.h"

namespace Brenmoor::Lattice::Testing {

using CoreLibrary::CVariant;
using Platform::ComPtr;

// Registers a built server library with the registration tool; the tool's exit status.
inline int RegisterLibrary(const char* library) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(REGSVR, REGSVR, "-s", library, nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The outcome of a late-bound call.
struct Outcome {
    HRESULT hr = S_OK;
    CVariant value;
    std::u16string source;
    std::u16string description;
    SCODE scode = 0;

    // The object a call returned (null when none).
    ComPtr<IDispatch> Object() const {
        const VARIANT* v = value;
        return v->vt == VT_DISPATCH ? ComPtr<IDispatch>(v->pdispVal) : ComPtr<IDispatch>();
    }
    // The value as text ("" when it does not convert; "<null>" for null).
    std::u16string Text() const {
        const VARIANT* v = value;
        if (v->vt == VT_NULL) return u"<null>";
        VARIANT text;
        VariantInit(&text);
        if (FAILED(VariantChangeType(&text, v, 0, VT_BSTR))) return u"";
        std::u16string result(text.bstrVal, SysStringLen(text.bstrVal));
        VariantClear(&text);
        return result;
    }
    // The error number of a failed call (the status without 0x80040000).
    LONG Number() const { return scode & 0xFFFF; }
};

// A late-bound call by name with the arguments first to last.
inline Outcome Invoke(IDispatch* object, const char16_t* name, WORD flags,
                      std::vector<CVariant> args = {}) {
    std::vector<VARIANT> list(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        VariantInit(&list[i]);
        VariantCopy(&list[i], args[i]);
    }
    Outcome outcome;
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO info{};
    outcome.hr = Platform::DispatchInvoke(object, name, flags, list.data(),
                                          static_cast<UINT>(list.size()), &result, &info);
    outcome.value = CVariant(&result, false);
    if (info.bstrSource != nullptr) outcome.source = info.bstrSource;
    if (info.bstrDescription != nullptr) outcome.description = info.bstrDescription;
    outcome.scode = info.scode;
    Platform::ClearExcepInfo(&info);
    for (VARIANT& v : list) VariantClear(&v);
    return outcome;
}
inline Outcome Get(IDispatch* object, const char16_t* name, std::vector<CVariant> args = {}) {
    return Invoke(object, name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, std::move(args));
}
inline Outcome Put(IDispatch* object, const char16_t* name, CVariant value) {
    return Invoke(object, name, DISPATCH_PROPERTYPUT, {std::move(value)});
}
inline Outcome Call(IDispatch* object, const char16_t* name, std::vector<CVariant> args = {}) {
    return Invoke(object, name, DISPATCH_METHOD, std::move(args));
}

// Creates a component by ProgID as a script does.
inline ComPtr<IDispatch> Create(const char16_t* progId) {
    CLSID clsid{};
    ComPtr<IDispatch> object;
    if (SUCCEEDED(CLSIDFromProgID(progId, &clsid)))
        CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch,
                         object.ReleaseAndGetVoidAddress());
    return object;
}

// A real Strata object that records the paths of its calls.
class CountingStrata final : public Platform::ComObject<CountingStrata, IStrata> {
public:
    CountingStrata(ComPtr<IStrata> real, std::vector<std::u16string>* log)
        : real_(std::move(real)), log_(log) {}

    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    HRESULT Select(BSTR root, BSTR query, VARIANT_BOOL all, BSTR* result) override {
        Log(u"Select ", query);
        return real_->Select(root, query, all, result);
    }
    HRESULT SelectObject(BSTR query, VARIANT_BOOL all, BSTR* result) override {
        Log(u"SelectObject ", query);
        return real_->SelectObject(query, all, result);
    }
    HRESULT Write(BSTR data, BSTR path, BSTR* keys) override {
        Log(u"Write ", path);
        return real_->Write(data, path, keys);
    }
    HRESULT FlushCache() override { return real_->FlushCache(); }
    HRESULT WriteCollection(BSTR data, BSTR path, BSTR* keys) override {
        Log(u"WriteCollection ", path);
        return real_->WriteCollection(data, path, keys);
    }
    HRESULT SelectEx(BSTR query, BSTR order, VARIANT_BOOL all, BSTR* result) override {
        Log(u"SelectEx ", query);
        return real_->SelectEx(query, order, all, result);
    }

private:
    void Log(const char16_t* what, BSTR path) {
        log_->push_back(what + std::u16string(path, SysStringLen(path)));
    }
    ComPtr<IStrata> real_;
    std::vector<std::u16string>* log_;
};

class CountingFactory final : public Platform::ComObject<CountingFactory, IClassFactory> {
public:
    CountingFactory(ComPtr<IClassFactory> real, std::vector<std::u16string>* log)
        : real_(std::move(real)), log_(log) {}
    HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
        ComPtr<IStrata> strata;
        HRESULT hr = real_->CreateInstance(nullptr, IID_IStrata, strata.ReleaseAndGetVoidAddress());
        if (FAILED(hr)) return hr;
        ComPtr<CountingStrata> counting(new CountingStrata(strata, log_));
        return counting->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    ComPtr<IClassFactory> real_;
    std::vector<std::u16string>* log_;
};

inline const std::string kLatticeModelKey =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Models\\Lattice]\n"
    "\"RepositoryPath\"=\"" LATTICE_TESTDATA "\"\n\"RepositoryFile\"=\"lattice.xml\"\n\n";

class LatticeTest : public Strata::Testing::SchemaTest {
protected:
    void SetUp() override {
        SchemaTest::SetUp();
        for (const char16_t* object :
             {u"Customer", u"Address", u"Order", u"OrderLine", u"Product", u"Receipt"})
            Strata::Testing::WriteEmptyTable(env_ / "shop", u"Shop", object);
        ASSERT_EQ(0, RegisterLibrary(STRATA_LIBRARY));
        ASSERT_EQ(0, RegisterLibrary(LATTICE_LIBRARY));
    }
    void TearDown() override {
        if (countingCookie_ != 0) CoRevokeClassObject(countingCookie_);
        SchemaTest::TearDown();
    }
    std::string RegistryText() const override {
        return SchemaTest::RegistryText() + kLatticeModelKey +
               Strata::Testing::TabulaKeys(env_.dir().path());
    }

    // From now on every Strata object created in this process records its calls in
    // strataCalls_.
    void CountStrataCalls() {
        ComPtr<IClassFactory> real;
        ASSERT_EQ(CoGetClassObject(CLSID_Strata, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   real.ReleaseAndGetVoidAddress()),
                  S_OK);
        ComPtr<CountingFactory> factory(new CountingFactory(real, &strataCalls_));
        ASSERT_EQ(CoRegisterClassObject(CLSID_Strata, static_cast<IClassFactory*>(factory.Get()),
                                        CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &countingCookie_),
                  S_OK);
    }

    // A new ZORObject created by ProgID and initialised late-bound.
    ComPtr<IDispatch> NewObject(const char16_t* model, const char16_t* object) {
        ComPtr<IDispatch> created = Create(u"Brenmoor.ZORObject");
        EXPECT_TRUE(created);
        if (created) {
            const Outcome init = Call(created.Get(), u"Init", {model, object});
            EXPECT_EQ(init.hr, S_OK) << Platform::WideToUtf8(init.description);
        }
        return created;
    }

    // A saved customer; its generated key.
    std::u16string AddCustomer(const char16_t* name) {
        ComPtr<IDispatch> customer = NewObject(u"Shop", u"Customer");
        EXPECT_EQ(Put(customer.Get(), u"Name", name).hr, S_OK);
        EXPECT_EQ(Call(customer.Get(), u"Save").hr, S_OK);
        return Get(customer.Get(), u"CustomerID").Text();
    }
    // A saved order of a customer; its generated key.
    std::u16string AddOrder(const char16_t* customerId, const char16_t* total) {
        ComPtr<IDispatch> order = NewObject(u"Shop", u"Order");
        EXPECT_EQ(Put(order.Get(), u"CustomerID", customerId).hr, S_OK);
        EXPECT_EQ(Put(order.Get(), u"Total", total).hr, S_OK);
        EXPECT_EQ(Put(order.Get(), u"Placed", u"2024-03-05 10:20:30").hr, S_OK);
        EXPECT_EQ(Call(order.Get(), u"Save").hr, S_OK);
        return Get(order.Get(), u"OrderID").Text();
    }

    // The stored objects a path selects, as the data access server answers them.
    std::u16string Stored(const char16_t* path) {
        ComPtr<IStrata> strata;
        EXPECT_EQ(CoCreateInstance(CLSID_Strata, nullptr, CLSCTX_INPROC_SERVER, IID_IStrata,
                                   strata.ReleaseAndGetVoidAddress()),
                  S_OK);
        BSTR query = SysAllocString(path), result = nullptr;
        EXPECT_EQ(strata->SelectObject(query, VARIANT_FALSE, &result), S_OK);
        std::u16string text(result != nullptr ? result : u"", SysStringLen(result));
        SysFreeString(query);
        SysFreeString(result);
        return text;
    }

    std::vector<std::u16string> strataCalls_;
    DWORD countingCookie_ = 0;
};

}  // namespace Brenmoor::Lattice::Testing
