#include "Plinth/CCWEventLogBridge.h"

#include <initializer_list>
#include <string>
#include <vector>

#include "Platform/Base/Log.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Variant.h"
#include "Platform/Files/FileGate.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::CoreLibrary {

// The core library sits below the event log: it knows the component only by its ProgID
// and reaches it through the component model, calling Add by name on its automation
// interface, so nothing of the component is compiled into the library.
constexpr const WCHAR* kZOREventProgId = u"Brenmoor.ZOREvent";

struct CCWEventLogBridge::Holder {
    Platform::ComPtr<IDispatch> component;
};

namespace {

// One fallback entry under "Brenmoor Marlo.EventlogBridge", texts in the ANSI code
// page; a failure while writing it is ignored.
void ReportFallback(std::initializer_list<const WCHAR*> texts) {
    try {
        HANDLE log = RegisterEventSourceA(nullptr, "Brenmoor Marlo.EventlogBridge");
        if (log == nullptr) return;
        std::vector<std::string> narrow;
        for (const WCHAR* text : texts)
            narrow.push_back(Platform::WideToNarrow(text != nullptr ? text : u""));
        std::vector<LPCSTR> strings;
        for (const std::string& text : narrow) strings.push_back(text.c_str());
        ReportEventA(log, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, static_cast<WORD>(strings.size()), 0,
                     strings.data(), nullptr);
        DeregisterEventSource(log);
    } catch (...) {
    }
}

void ReportFailedEvent(const WCHAR* description) {
    ReportFallback({u"CWEventlLogBridge failed to log an event. ", description});
}

// The user name as the platform's 31-byte buffer holds it: empty when it does not fit.
std::u16string UserName() {
    char name[31] = {};
    DWORD size = sizeof name;
    if (!GetUserNameA(name, &size)) name[0] = '\0';
    return Platform::NarrowToWide(name);
}

// The computer name, whole: host names are often longer than the platform's old
// 15-character limit, and an empty name would say nothing.
std::u16string ComputerName() {
    std::string name(16, '\0');
    DWORD size = static_cast<DWORD>(name.size());
    if (!GetComputerNameA(name.data(), &size)) {
        if (GetLastError() != ERROR_BUFFER_OVERFLOW) return std::u16string();
        name.assign(size, '\0');
        if (!GetComputerNameA(name.data(), &size)) return std::u16string();
    }
    name.resize(size);
    return Platform::NarrowToWide(name);
}

// AddEvent, with anything it throws turned into a fallback entry.
void GuardedEvent(const CCWEventLogBridge& bridge, LONG type, LONG category, LONG event,
                  const WCHAR* source, const WCHAR* description) {
    try {
        bridge.AddEvent(type, category, event, source, description);
    } catch (...) {
        ReportFailedEvent(description);
    }
}

// A one-shot event: a bridge of the second constructor logs it and goes.
void OneShot(LONG type, LONG category, LONG event, const WCHAR* source, const WCHAR* description) {
    try {
        CCWEventLogBridge bridge(CCWEventLogBridge::eSecondConstructor);
        GuardedEvent(bridge, type, category, event, source, description);
    } catch (...) {
        ReportFailedEvent(description);
    }
}

}  // namespace

CCWEventLogBridge::CCWEventLogBridge() : holder_(new Holder) {}

CCWEventLogBridge::CCWEventLogBridge(ESecondConstructor) : holder_(new Holder) {
    CreateComponent();
}

CCWEventLogBridge::~CCWEventLogBridge() { delete holder_; }

bool CCWEventLogBridge::CreateComponent() {
    try {
        return SUCCEEDED(holder_->component.CreateInstance(
            kZOREventProgId, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER));
    } catch (...) {
        holder_->component.Reset();
        return false;
    }
}

int CCWEventLogBridge::Initialise() {
    if (CreateComponent()) return TRUE;
    ReportFallback({u"BOOL CCWEventLogBridge::Initialise failed to create event log COM object."});
    return FALSE;
}

void CCWEventLogBridge::Release() {}

void CCWEventLogBridge::Add(const WCHAR* user, const WCHAR* computer, LONG type, LONG category,
                            LONG event, const WCHAR* source, const WCHAR* description) const {
    if (!holder_->component) return;
    VARIANT args[7];
    for (VARIANT& arg : args) VariantInit(&arg);
    try {
        const auto text = [&](int i, const WCHAR* value) {
            args[i].vt = VT_BSTR;
            args[i].bstrVal = SysAllocString(value);
        };
        const auto number = [&](int i, LONG value) {
            args[i].vt = VT_I4;
            args[i].lVal = value;
        };
        text(0, user);
        text(1, computer);
        number(2, type);
        number(3, category);
        number(4, event);
        text(5, source);
        text(6, description);
        // A late-bound call clears the thread's error information: the caller's (which
        // ReportError has just set) is put back, so logging leaves it as it was.
        Platform::ComPtr<IErrorInfo> callers;
        GetErrorInfo(0, callers.ReleaseAndGetAddressOf());
        const HRESULT hr = Platform::DispatchInvoke(holder_->component.Get(), u"Add",
                                                    DISPATCH_METHOD, args, 7, nullptr);
        SetErrorInfo(0, callers.Get());
        if (FAILED(hr)) ReportFallback({u"CCWEventLogBridge::Add generated an exception"});
    } catch (...) {
        ReportFallback({u"CCWEventLogBridge::Add generated an exception"});
    }
    for (VARIANT& arg : args) VariantClear(&arg);
}

void CCWEventLogBridge::AddEvent(LONG type, LONG category, LONG event, const WCHAR* source,
                                 const WCHAR* description) const {
    try {
        const std::u16string user = UserName();
        const std::u16string computer = ComputerName();
        Add(user.c_str(), computer.c_str(), type, category, event, source, description);
    } catch (...) {
        ReportFallback({u"CCWEventLogBridge::AddEvent generated an exception"});
    }
}

void CCWEventLogBridge::AddInformationEvent(LONG category, LONG event, const WCHAR* source,
                                            const WCHAR* description) const {
    AddEvent(0, category, event, source, description);
}

void CCWEventLogBridge::AddWarningEvent(LONG category, LONG event, const WCHAR* source,
                                        const WCHAR* description) const {
    AddEvent(1, category, event, source, description);
}

void CCWEventLogBridge::AddErrorEvent(LONG category, LONG event, const WCHAR* source,
                                      const WCHAR* description) const {
    AddEvent(2, category, event, source, description);
}

void CCWEventLogBridge::AddAssertionEvent(const WCHAR* source, const WCHAR* description) const {
    AddEvent(1, 1, 0, source, description);
}

void CCWEventLogBridge::Information(const WCHAR* description, const WCHAR* source,
                                    LONG event) const {
    GuardedEvent(*this, 0, 0, event, source, description);
}

void CCWEventLogBridge::Warning(const WCHAR* description, const WCHAR* source, LONG event) const {
    GuardedEvent(*this, 1, 0, event, source, description);
}

void CCWEventLogBridge::Error(const WCHAR* description, const WCHAR* source, LONG event) const {
    GuardedEvent(*this, 2, 0, event, source, description);
}

void CCWEventLogBridge::Assertion(const WCHAR* description, const WCHAR* source, LONG event) const {
    GuardedEvent(*this, 1, 1, event, source, description);
}

void CCWEventLogBridge::_Information(const WCHAR* description, const WCHAR* source, LONG event) {
    OneShot(0, 0, event, source, description);
}

void CCWEventLogBridge::_Warning(const WCHAR* description, const WCHAR* source, LONG event) {
    OneShot(1, 0, event, source, description);
}

void CCWEventLogBridge::_Error(const WCHAR* description, const WCHAR* source, LONG event) {
    OneShot(2, 0, event, source, description);
}

void CCWEventLogBridge::_Assertion(const WCHAR* description, const WCHAR* source, LONG event) {
    OneShot(1, 1, event, source, description);
}

void CCWEventLogBridge::ReportFileRefusal(const std::string& line) {
    CCWEventLogBridge bridge;
    if (!bridge.CreateComponent()) return Platform::ReportWarning(line);
    bridge.Warning(Platform::Utf8ToWide(line).c_str(), u"Files", 0);
}

namespace {

// Every process that links the library reports the gate's refusals to its event log.
class GateReports {
public:
    GateReports() : previous_(Platform::SetGateReporter(&CCWEventLogBridge::ReportFileRefusal)) {}
    ~GateReports() { Platform::SetGateReporter(previous_); }
    GateReports(const GateReports&) = delete;
    GateReports& operator=(const GateReports&) = delete;

private:
    Platform::GateReporter previous_;
};

const GateReports g_gateReports;

}  // namespace

bool LogErrorEventThroughBridge(LONG category, LONG event, const WCHAR* source,
                                const WCHAR* description) {
    CCWEventLogBridge bridge;
    if (!bridge.Initialise()) return false;
    bridge.AddErrorEvent(category, event, source, description);
    bridge.Release();
    return true;
}

}  // namespace Brenmoor::CoreLibrary
