// Tests only: stand-ins for the business objects, so that the rules can be driven
// directly through IDispatch (header only).
//
// FakeBusinessObject answers as a business object or collection does, late-bound:
// Init(model, name or path), Load(path, deep) -> whether rows were found, Save, Model,
// Item(predicate "[@Name=value]") and _NewEnum on a collection, and any other name as a
// property (Null until written). Loads look rows up in the test's FakeData by the path the rules
// pass ("[..." paths are prefixed with the object's name, an empty path is the
// collection's own path) and every Load and Save is logged there. BusinessObjectsTest
// registers the stand-ins under the business objects' ProgIDs in a scratch registry.
// One thread at a time per object; FakeData is shared and not locked (tests that use
// threads let each thread finish before reading it).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Platform/Base/TestSupport.h"
#include "Platform/Basic/EnumeratorTestObjects.h"
#include "Platform/Basic/LateBound.h"
#include "Platform/Basic/Strings.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Com/Variant.h"
#include "Platform/Registry/Registry.h"

namespace Brenmoor::Grocery::Testing {

using Platform::Basic::Value;
using Properties = std::map<std::u16string, Value>;  // by lower-cased name

struct FakeData {
    std::map<std::u16string, std::vector<Properties>> rows;  // by the full path loaded
    std::vector<std::u16string> log;                         // "Load <path>", "Save <name>"
    std::vector<Properties> saved;                           // each object saved, as saved
};

inline FakeData& Data() {
    static FakeData data;
    return data;
}

// Properties from name/value pairs.
inline Properties Row(std::initializer_list<std::pair<const char16_t*, Value>> values) {
    Properties row;
    for (const auto& [name, value] : values) row[Platform::Basic::LCase(name)] = value;
    return row;
}

class FakeBusinessObject final : public Platform::ComObject<FakeBusinessObject, IDispatch> {
public:
    explicit FakeBusinessObject(Properties properties = {}) : properties_(std::move(properties)) {}

    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        for (UINT i = 0; i < count; ++i) ids[i] = IdOf(Platform::Basic::LCase(names[i]));
        return S_OK;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO*, UINT*) override {
        const std::u16string name = Names()[id];
        std::vector<Value> args;  // first to last
        for (UINT i = params->cArgs; i-- > 0;) args.push_back(Value::Copy(params->rgvarg[i]));
        Value answer;
        if (flags & DISPATCH_PROPERTYPUT) {
            properties_[name] = args.back();
        } else if (name == u"init") {
            path_ = Platform::Basic::CStr(args.at(1));
        } else if (name == u"load") {
            answer = Value(Load(Platform::Basic::CStr(args.at(0))));
        } else if (name == u"save") {
            Data().log.push_back(u"Save " + path_);
            Data().saved.push_back(properties_);
        } else if (name == u"model") {
            answer = Value(u"Shop");
        } else if (name == u"item") {
            answer = Item(Platform::Basic::CStr(args.at(0)));
        } else if (name == u"_newenum") {
            std::vector<Value> items;
            for (const Properties& row : rows_) {
                Platform::ComPtr<IDispatch> object(new FakeBusinessObject(row));
                items.emplace_back(object.Get());
            }
            answer = Brenmoor::Testing::ValuesEnumerator::Of(std::move(items));
        } else {
            auto found = properties_.find(name);
            answer = found == properties_.end() ? Value::Null() : found->second;
        }
        return result ? VariantCopy(result, &answer.Variant()) : S_OK;
    }

    const std::u16string& Path() const { return path_; }
    Properties& Values() { return properties_; }

private:
    static std::vector<std::u16string>& Names() {
        static std::vector<std::u16string> names;
        return names;
    }
    static DISPID IdOf(const std::u16string& name) {
        auto& names = Names();
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) return static_cast<DISPID>(i);
        }
        names.push_back(name);
        return static_cast<DISPID>(names.size() - 1);
    }

    bool Load(const std::u16string& path) {
        const std::u16string full = path.empty() ? path_ : path[0] == u'[' ? path_ + path : path;
        Data().log.push_back(u"Load " + full);
        auto found = Data().rows.find(full);
        rows_ = found == Data().rows.end() ? std::vector<Properties>{} : found->second;
        properties_ = rows_.empty() ? Properties{} : rows_.front();
        return !rows_.empty();
    }

    // The row of a collection matching "[@Name=value]", or Nothing.
    Value Item(const std::u16string& predicate) {
        const size_t equals = predicate.find(u'=');
        const std::u16string name = Platform::Basic::LCase(predicate.substr(2, equals - 2));
        const std::u16string value = predicate.substr(equals + 1, predicate.size() - equals - 2);
        for (const Properties& row : rows_) {
            auto found = row.find(name);
            if (found != row.end() && Platform::Basic::CStr(found->second) == value) {
                Platform::ComPtr<IDispatch> object(new FakeBusinessObject(row));
                return Value(object.Get());
            }
        }
        return Value(static_cast<IDispatch*>(nullptr));
    }

    std::u16string path_;
    Properties properties_;
    std::vector<Properties> rows_;
};

// {6B1C53E2-7F0A-4C3E-9F53-2E8D1B7A4C01}, {6B1C53E2-7F0A-4C3E-9F53-2E8D1B7A4C02}
inline constexpr CLSID kFakeObjectClass = {
    0x6B1C53E2, 0x7F0A, 0x4C3E, {0x9F, 0x53, 0x2E, 0x8D, 0x1B, 0x7A, 0x4C, 0x01}};
inline constexpr CLSID kFakeCollectionClass = {
    0x6B1C53E2, 0x7F0A, 0x4C3E, {0x9F, 0x53, 0x2E, 0x8D, 0x1B, 0x7A, 0x4C, 0x02}};

// A scratch registry naming the stand-ins under the business objects' ProgIDs, and
// their factories registered for the test.
class BusinessObjectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::ImportRegistryText(
            "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\Brenmoor.ZORObject\\CLSID]\n"
            "@=\"{6B1C53E2-7F0A-4C3E-9F53-2E8D1B7A4C01}\"\n\n"
            "[HKEY_CLASSES_ROOT\\Brenmoor.ZORCollection\\CLSID]\n"
            "@=\"{6B1C53E2-7F0A-4C3E-9F53-2E8D1B7A4C02}\"\n\n");
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        Data() = FakeData();
        for (const CLSID& clsid : {kFakeObjectClass, kFakeCollectionClass}) {
            Platform::ComPtr<IClassFactory> factory;
            ASSERT_EQ(Platform::ClassFactory<FakeBusinessObject>::Get(
                          IID_IClassFactory, factory.ReleaseAndGetVoidAddress()),
                      S_OK);
            DWORD cookie = 0;
            ASSERT_EQ(CoRegisterClassObject(clsid, factory.Get(), CLSCTX_INPROC_SERVER,
                                            REGCLS_MULTIPLEUSE, &cookie),
                      S_OK);
            cookies_.push_back(cookie);
        }
    }
    void TearDown() override {
        for (DWORD cookie : cookies_) CoRevokeClassObject(cookie);
        CoUninitialize();
    }

    // A stand-in business object of `name` holding `row`, as the calling object.
    static Platform::ComPtr<IDispatch> Caller(const std::u16string& name, Properties row = {}) {
        auto* object = new FakeBusinessObject(std::move(row));
        Platform::ComPtr<IDispatch> caller(object);
        Platform::Basic::Call(caller.Get(), u"Init", {Value(u"Shop"), Value(name)});
        return caller;
    }

    Brenmoor::Testing::TestEnvironment env_;
    std::vector<DWORD> cookies_;
};

}  // namespace Brenmoor::Grocery::Testing
