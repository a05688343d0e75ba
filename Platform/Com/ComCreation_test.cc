// Class creation over the registry, in-process servers, the registration tool,
// and the test component called early- and late-bound, with errors and events.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Base/Log.h"
#include "Platform/Base/ProcessTesting.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Variant.h"
#include "Platform/Kernel/Module.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/Text.h"
#include "Platform/testdata/TestComponent.h"

using namespace Brenmoor::Platform;

namespace {

// {5A0C1F6E-2B7D-4E43-9C1A-7F3D2E8B6AF0}: a class identifier nothing serves.
constexpr CLSID kUnservedClass = {
    0x5A0C1F6E, 0x2B7D, 0x4E43, {0x9C, 0x1A, 0x7F, 0x3D, 0x2E, 0x8B, 0x6A, 0xF0}};

std::string Utf8(const std::u16string& text) { return WideToUtf8(text); }

class ComCreationTest : public ::testing::Test {
protected:
    // Server libraries stay loaded for the life of the process, so a library one test
    // loaded is already there for the next: the load log lives as long as the process.
    static const std::filesystem::path& LoadLog() {
        static const Brenmoor::Testing::TempDir dir;
        static const std::filesystem::path log = dir.path() / "loads.log";
        return log;
    }
    void SetUp() override {
        ::setenv("BRENMOOR_TEST_LOAD_LOG", LoadLog().c_str(), 1);
        ASSERT_EQ(S_OK, CoInitialize(nullptr));
    }
    void TearDown() override { CoUninitialize(); }

    // Runs the registration tool with `args`; its exit status.
    static int RunTool(const std::vector<std::string>& args) {
        return Brenmoor::Testing::RunProgram(BRENMOOR_REGSVR, args);
    }
    static void Register() { ASSERT_EQ(0, RunTool({"-s", BRENMOOR_TEST_COMPONENT})); }

    // How often this process has loaded the library `library` (the registration tool
    // loads it in processes of its own).
    static int LoadsOf(const std::string& library) {
        std::ifstream in(LoadLog());
        std::string name, pid;
        int loads = 0;
        while (in >> name >> pid) {
            if (name == library && pid == std::to_string(::getpid())) ++loads;
        }
        return loads;
    }

    // Registers kUnservedClass with one server key.
    static void RegisterUnserved(const std::string& serverKey, const std::string& path) {
        ImportRegistryText("REGEDIT4\n\n[HKEY_CLASSES_ROOT\\CLSID\\" +
                           Utf8(GuidToString(kUnservedClass)) + "\\" + serverKey + "]\n@=\"" +
                           path + "\"\n");
    }

    static ComPtr<ITestCounter> NewCounter() {
        ComPtr<ITestCounter> counter;
        EXPECT_EQ(S_OK, counter.CreateInstance(CLSID_TestCounter, CLSCTX_INPROC_SERVER));
        return counter;
    }

    Brenmoor::Testing::TestEnvironment env_;
};

std::u16string ReadDefault(const std::u16string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return u"<missing>";
    WCHAR buffer[1024];
    DWORD size = sizeof buffer;
    LONG rc =
        RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? std::u16string(buffer) : u"<missing>";
}

TEST_F(ComCreationTest, RegistrationToolWritesAndRemovesTheClassKeys) {
    Register();
    const std::u16string classKey = u"CLSID\\" + GuidToString(CLSID_TestCounter);
    char resolved[PATH_MAX];
    ASSERT_NE(nullptr, ::realpath(BRENMOOR_TEST_COMPONENT, resolved));
    EXPECT_EQ(resolved, Utf8(ReadDefault(classKey + u"\\InprocServer32")));
    EXPECT_EQ(u"Brenmoor.TestCounter.1", ReadDefault(classKey + u"\\ProgID"));
    EXPECT_EQ(GuidToString(CLSID_TestCounter), ReadDefault(u"Brenmoor.TestCounter.1\\CLSID"));
    EXPECT_EQ(u"Brenmoor.TestCounter.1", ReadDefault(u"Brenmoor.TestCounter\\CurVer"));

    ASSERT_EQ(0, RunTool({"-s", "-u", BRENMOOR_TEST_COMPONENT}));
    EXPECT_EQ(u"<missing>", ReadDefault(classKey));
    CLSID clsid;
    EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromProgID(u"Brenmoor.TestCounter", &clsid));
}

TEST_F(ComCreationTest, RegistrationToolReportsBadLibraries) {
    EXPECT_EQ(1, RunTool({}));
    EXPECT_EQ(3, RunTool({"-s", (env_ / "missing.so").string()}));
    EXPECT_EQ(4, RunTool({"-s", BRENMOOR_TEST_NO_EXPORTS}));
}

TEST_F(ComCreationTest, CreatesByProgIdAndClassIdFromOneLoadOfTheLibrary) {
    Register();
    CLSID clsid;
    ASSERT_EQ(S_OK, CLSIDFromProgID(u"brenmoor.testcounter", &clsid));  // names ignore case
    EXPECT_EQ(CLSID_TestCounter, clsid);
    ASSERT_EQ(S_OK, CLSIDFromString(u"Brenmoor.TestCounter.1", &clsid));
    EXPECT_EQ(CLSID_TestCounter, clsid);
    LPOLESTR progId = nullptr;
    ASSERT_EQ(S_OK, ProgIDFromCLSID(CLSID_TestCounter, &progId));
    EXPECT_EQ(std::u16string(u"Brenmoor.TestCounter.1"), progId);
    CoTaskMemFree(progId);

    ComPtr<ITestCounter> byProgId;
    EXPECT_EQ(S_OK, byProgId.CreateInstance(u"Brenmoor.TestCounter"));
    ComPtr<ITestCounter> byClassId = NewCounter();
    ComPtr<IDispatch> echo;
    EXPECT_EQ(S_OK, echo.CreateInstance(u"Brenmoor.TestEcho", CLSCTX_ALL));
    ASSERT_TRUE(byProgId && byClassId && echo);
    EXPECT_NE(byProgId.Get(), byClassId.Get());
    EXPECT_EQ(1, LoadsOf("TestComponent"));
}

TEST_F(ComCreationTest, EarlyBoundCalls) {
    Register();
    ComPtr<ITestCounter> counter = NewCounter();
    LONG total = 10;
    LONG result = 0;
    ASSERT_EQ(S_OK, counter->Add(5, &total, &result));
    EXPECT_EQ(15, total);
    EXPECT_EQ(15, result);
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(S_OK, counter.As(&dispatch));  // the dual interface answers IDispatch
    ComPtr<IUnknown> a, b;
    counter.As(&a);
    dispatch.As(&b);
    EXPECT_EQ(a.Get(), b.Get());  // one identity
}

TEST_F(ComCreationTest, LateBoundCallsByNameWithByReferenceArguments) {
    Register();
    ComPtr<IDispatch> counter;
    ASSERT_EQ(S_OK, counter.CreateInstance(u"Brenmoor.TestCounter"));

    // A script's variable: a reference to a variant that is still empty, and an
    // amount given as text.
    VARIANT variable;
    VariantInit(&variable);
    VARIANT args[2];
    args[0].vt = VT_BSTR;
    args[0].bstrVal = SysAllocString(u"5");
    args[1].vt = VT_BYREF | VT_VARIANT;
    args[1].pvarVal = &variable;
    VARIANT result;
    ASSERT_EQ(S_OK, DispatchInvoke(counter.Get(), u"aDd", DISPATCH_METHOD, args, 2, &result));
    EXPECT_EQ(VT_I4, variable.vt);
    EXPECT_EQ(5, variable.lVal);
    EXPECT_EQ(VT_I4, result.vt);
    EXPECT_EQ(5, result.lVal);
    VariantClear(&args[0]);

    // A typed reference.
    LONG typed = 100;
    args[0].vt = VT_I4;
    args[0].lVal = 7;
    args[1].vt = VT_BYREF | VT_I4;
    args[1].plVal = &typed;
    ASSERT_EQ(S_OK, DispatchInvoke(counter.Get(), u"Add", DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                                   args, 2, nullptr));
    EXPECT_EQ(107, typed);

    VARIANT name;
    name.vt = VT_BSTR;
    name.bstrVal = SysAllocString(u"kitchen");
    ASSERT_EQ(S_OK,
              DispatchInvoke(counter.Get(), u"name", DISPATCH_PROPERTYPUT, &name, 1, nullptr));
    VariantClear(&name);
    ASSERT_EQ(S_OK,
              DispatchInvoke(counter.Get(), u"Name", DISPATCH_PROPERTYGET, nullptr, 0, &result));
    EXPECT_EQ(u"kitchen", std::u16string(result.bstrVal));
    VariantClear(&result);

    EXPECT_EQ(DISP_E_UNKNOWNNAME,
              DispatchInvoke(counter.Get(), u"Subtract", DISPATCH_METHOD, nullptr, 0, nullptr));
}

TEST_F(ComCreationTest, ErrorsCarrySourceAndDescriptionEarlyAndLateBound) {
    Register();
    ComPtr<ITestCounter> counter = NewCounter();
    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(S_OK, counter.As(&support));
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_ITestCounter));

    BSTR why = SysAllocString(u"the scales are broken");
    EXPECT_EQ(kTestCounterError, counter->Fail(why));
    std::u16string source, description;
    ASSERT_TRUE(TakeErrorText(&source, &description));
    EXPECT_EQ(u"TestCounter::Fail()", source);
    EXPECT_EQ(u"the scales are broken", description);

    VARIANT arg;
    arg.vt = VT_BSTR;
    arg.bstrVal = why;
    EXCEPINFO info;
    EXPECT_EQ(DISP_E_EXCEPTION,
              DispatchInvoke(counter.Get(), u"Fail", DISPATCH_METHOD, &arg, 1, nullptr, &info));
    EXPECT_EQ(kTestCounterError, info.scode);
    EXPECT_EQ(u"TestCounter::Fail()", std::u16string(info.bstrSource));
    EXPECT_EQ(u"the scales are broken", std::u16string(info.bstrDescription));
    ClearExcepInfo(&info);
    SysFreeString(why);
}

// An event sink: the events' dispatch interface with one member.
class Sink final : public DispatchObject<Sink> {
public:
    static const DispatchTable<Sink>& Table() {
        static const DispatchTable<Sink> table{
            {u"Changed",
             DISPID_TestCounterEvents_Changed,
             DISPATCH_METHOD,
             {VT_I4},
             &Sink::OnChanged},
        };
        return table;
    }
    void* QueryOtherInterface(REFIID riid) {
        return riid == DIID_DTestCounterEvents ? static_cast<IDispatch*>(this) : nullptr;
    }
    std::vector<LONG> seen;

private:
    HRESULT OnChanged(DispatchCall& call) {
        seen.push_back(call.Long(0));
        return S_OK;
    }
};

TEST_F(ComCreationTest, EventsReachAnAdvisedSinkThroughItsConnectionPoint) {
    Register();
    ComPtr<ITestCounter> counter = NewCounter();
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(S_OK, counter.As(&container));
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(CONNECT_E_NOCONNECTION,
              container->FindConnectionPoint(IID_IDispatch, point.ReleaseAndGetAddressOf()));
    ASSERT_EQ(S_OK, container->FindConnectionPoint(DIID_DTestCounterEvents,
                                                   point.ReleaseAndGetAddressOf()));

    ComPtr<Sink> sink(new Sink);
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, point->Advise(static_cast<IDispatch*>(sink.Get()), &cookie));
    ASSERT_EQ(S_OK, counter->Fire(7));
    ASSERT_EQ(S_OK, point->Unadvise(cookie));
    ASSERT_EQ(S_OK, counter->Fire(8));
    EXPECT_EQ(std::vector<LONG>{7}, sink->seen);
    EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(cookie));

    ComPtr<IDispatch> echo;  // answers no event interface
    ASSERT_EQ(S_OK, echo.CreateInstance(u"Brenmoor.TestEcho"));
    EXPECT_EQ(CONNECT_E_CANNOTCONNECT, point->Advise(echo.Get(), &cookie));

    // The point keeps its object alive.
    counter.Reset();
    container.Reset();
    ComPtr<IConnectionPointContainer> owner;
    ASSERT_EQ(S_OK, point->GetConnectionPointContainer(owner.ReleaseAndGetAddressOf()));
    EXPECT_TRUE(owner);
}

TEST_F(ComCreationTest, UnknownClassesAndBadLibrariesGiveClearResults) {
    Register();
    CLSID clsid;
    EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromProgID(u"Brenmoor.NoSuchThing", &clsid));
    EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromString(u"{not-a-guid}", &clsid));
    ComPtr<IUnknown> object;
    EXPECT_EQ(CO_E_CLASSSTRING, object.CreateInstance(u"Brenmoor.NoSuchThing"));
    EXPECT_EQ(REGDB_E_CLASSNOTREG, object.CreateInstance(kUnservedClass));
    LPOLESTR progId = nullptr;
    EXPECT_EQ(REGDB_E_CLASSNOTREG, ProgIDFromCLSID(kUnservedClass, &progId));

    // A library that the class's own library does not serve.
    RegisterUnserved("InprocServer32", BRENMOOR_TEST_COMPONENT);
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, object.CreateInstance(kUnservedClass));
    // Aggregation is refused.
    ComPtr<ITestCounter> outer = NewCounter();
    EXPECT_EQ(CLASS_E_NOAGGREGATION,
              CoCreateInstance(CLSID_TestCounter, outer.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                               object.ReleaseAndGetVoidAddress()));
    // A missing library, then one without the entry points (tried twice, loaded once).
    RegisterUnserved("InprocServer32", (env_ / "gone.so").string());
    EXPECT_EQ(HRESULT_MOD_NOT_FOUND, object.CreateInstance(kUnservedClass));
    RegisterUnserved("InprocServer32", BRENMOOR_TEST_NO_EXPORTS);
    EXPECT_EQ(CO_E_ERRORINDLL, object.CreateInstance(kUnservedClass));
    EXPECT_EQ(CO_E_ERRORINDLL, object.CreateInstance(kUnservedClass));
    EXPECT_EQ(1, LoadsOf("TestComponent"));
    EXPECT_EQ(1, LoadsOf("NoExports"));
    EXPECT_FALSE(object);
}

// A library runs its code as this user as it loads: one that another user could change,
// or that lies in a folder another user could change, is never loaded, whichever way it
// is asked for (a plug-in, a class's server, its registration); standard error and the
// system log say why.
TEST_F(ComCreationTest, ALibraryAnotherUserCouldChangeIsNeverLoaded) {
    namespace fs = std::filesystem;
    static std::vector<std::string> logged;
    logged.clear();
    const SystemLogSink previous =
        SetSystemLogSink([](int, const std::string& message) { logged.push_back(message); });
    const bool root = ::geteuid() == 0;  // only root can give a file to another user
    fs::create_directories(env_ / "probe");
    const bool lists = Brenmoor::Testing::AddAccessEntries(env_ / "probe", "u:65534:rx");
    const auto library = [&](const char* name) { return env_ / name / "lib" / "libplug.so"; };
    const struct {
        const char* name;
        std::function<void(const fs::path&)> open;
        bool needsRoot;
        bool needsLists;
        std::string refused;  // below env_/name
        const char* why;
    } cases[] = {
        {"owned", [](const fs::path& f) { ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0); }, true,
         false, "/lib/libplug.so", "belongs to another user (uid 65534)"},
        {"open", [](const fs::path& f) { fs::permissions(f, fs::perms::all); }, false, false,
         "/lib/libplug.so", "is writable by every user (mode 0777)"},
        {"listed",
         [](const fs::path& f) {
             ASSERT_TRUE(Brenmoor::Testing::AddAccessEntries(f, "u:65534:rw"));
         },
         false, true, "/lib/libplug.so", "lets user 65534 write it (access control list)"},
        {"open folder", [](const fs::path& f) { fs::permissions(f.parent_path(), fs::perms::all); },
         false, false, "/lib", "is writable by every user (mode 0777)"},
        {"listed folder",
         [](const fs::path& f) {
             ASSERT_TRUE(Brenmoor::Testing::AddAccessEntries(f.parent_path(), "u:65534:rwx"));
         },
         false, true, "/lib", "lets user 65534 write it (access control list)"},
        {"owned above",
         [](const fs::path& f) {
             ASSERT_EQ(::chown(f.parent_path().parent_path().c_str(), 65534, 65534), 0);
         },
         true, false, "", "belongs to another user (uid 65534)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.needsRoot && !root) || (c.needsLists && !lists)) continue;
        const fs::path file = library(c.name);
        fs::create_directories(file.parent_path());
        fs::copy_file(BRENMOOR_TEST_NO_EXPORTS, file);
        c.open(file);
        const std::string refusal = (env_ / c.name).string() + c.refused + " " + c.why;
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(file.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        RegisterUnserved("InprocServer32", file.string());
        ComPtr<IUnknown> object;
        EXPECT_EQ(E_ACCESSDENIED, object.CreateInstance(kUnservedClass));
        std::string detail;
        EXPECT_EQ(E_ACCESSDENIED, CallServerRegistration(file.string(), false, &detail));
        EXPECT_NE(detail.find(refusal), std::string::npos) << detail;
        EXPECT_EQ(std::count(logged.begin(), logged.end(),
                             std::string(program_invocation_short_name) + ": the library " +
                                 file.string() + " is not loaded: " + refusal),
                  3);
    }
    EXPECT_EQ(0, LoadsOf("NoExports"));
    // The same library where nobody else can change it loads.
    const fs::path trusted = library("trusted");
    fs::create_directories(trusted.parent_path());
    fs::copy_file(BRENMOOR_TEST_NO_EXPORTS, trusted);
    HMODULE module = LoadLibraryA(trusted.c_str());
    EXPECT_NE(module, nullptr);
    FreeLibrary(module);
    SetSystemLogSink(previous);
}

TEST_F(ComCreationTest, LocalServerClassesNeedTheirProxyInProcess) {
    RegisterUnserved("LocalServer32", "/bin/true");
    ComPtr<IUnknown> object;
    EXPECT_EQ(REGDB_E_CLASSNOTREG, object.CreateInstance(kUnservedClass, CLSCTX_INPROC_SERVER));
    EXPECT_EQ(E_NOINTERFACE, object.CreateInstance(kUnservedClass, CLSCTX_LOCAL_SERVER));
}

// Class look-ups are answered from memory while the registry is unchanged; a change
// that another process makes is seen at the next look-up.
TEST_F(ComCreationTest, ClassLookUpsSeeChangesOfAnotherProcess) {
    const auto pointTo = [](const CLSID& clsid) {
        ImportRegistryText("REGEDIT4\n\n[HKEY_CLASSES_ROOT\\Brenmoor.Moving\\CLSID]\n@=\"" +
                           Utf8(GuidToString(clsid)) + "\"\n");
    };
    const auto inChild = [](const std::function<void()>& change) {
        using namespace Brenmoor::Testing;
        return WaitChild(Spawn([&] {
            change();
            return 0;
        }));
    };
    pointTo(kUnservedClass);
    CLSID clsid;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(S_OK, CLSIDFromProgID(u"Brenmoor.Moving", &clsid));
        EXPECT_EQ(kUnservedClass, clsid);
    }
    ASSERT_EQ(0, inChild([&] { pointTo(CLSID_TestCounter); }));
    ASSERT_EQ(S_OK, CLSIDFromProgID(u"Brenmoor.Moving", &clsid));
    EXPECT_EQ(CLSID_TestCounter, clsid);
    ASSERT_EQ(0, inChild([] {
                  ImportRegistryText("REGEDIT4\n\n[-HKEY_CLASSES_ROOT\\Brenmoor.Moving]\n");
              }));
    EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromProgID(u"Brenmoor.Moving", &clsid));
}

TEST_F(ComCreationTest, InitialisationIsCountedPerThread) {
    Register();
    std::thread([] {
        ComPtr<IDispatch> object;
        EXPECT_EQ(CO_E_NOTINITIALIZED, object.CreateInstance(u"Brenmoor.TestEcho"));
        EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        EXPECT_EQ(S_FALSE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        EXPECT_EQ(RPC_E_CHANGED_MODE, CoInitialize(nullptr));
        CoUninitialize();
        EXPECT_EQ(S_OK, object.CreateInstance(u"Brenmoor.TestEcho"));
        CoUninitialize();
        EXPECT_EQ(CO_E_NOTINITIALIZED, object.CreateInstance(u"Brenmoor.TestEcho"));
    }).join();
    EXPECT_EQ(S_FALSE, CoInitialize(nullptr));  // this thread was initialised by SetUp
    CoUninitialize();
}

}  // namespace
