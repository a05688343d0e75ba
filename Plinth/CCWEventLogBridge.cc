#include "Plinth/CCWEventLogBridge.h"

#include <initializer_list>
#include <string>
#include <vector>

#include "EventLog/IZOREvent.h"
#include "Platform/Base/Log.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::CoreLibrary {

struct CCWEventLogBridge::Holder {
    Platform::ComPtr<IZOREvent> component;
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
    const WCHAR* from[4] = {user, computer, source, description};
    BSTR texts[4] = {};
    try {
        for (int i = 0; i < 4; ++i) texts[i] = SysAllocString(from[i]);
        const HRESULT hr =
            holder_->component->Add(texts[0], texts[1], type, category, event, texts[2], texts[3]);
        if (FAILED(hr)) ReportFallback({u"CCWEventLogBridge::Add generated an exception"});
    } catch (...) {
        ReportFallback({u"CCWEventLogBridge::Add generated an exception"});
    }
    for (BSTR text : texts) SysFreeString(text);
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

bool LogErrorEventThroughBridge(LONG category, LONG event, const WCHAR* source,
                                const WCHAR* description) {
    CCWEventLogBridge bridge;
    if (!bridge.Initialise()) return false;
    bridge.AddErrorEvent(category, event, source, description);
    bridge.Release();
    return true;
}

}  // namespace Brenmoor::CoreLibrary
