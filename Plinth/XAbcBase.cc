/*
 * Turns an exception into text and sends it to the places where errors are reported. ReportError
 * hands the description to the debugger when tracing is on, then to the thread's error info, then
 * to the logger, with the system log as fallback. doExceptionTracing writes a tracing copy to the
 * debugger and the system log. Both catch what is thrown inside their try blocks, so a failed
 * report does not replace the error at hand. The two append helpers build XML text.
 */
#include "Plinth/XAbcBase.h"

#include <vector>

#include "Platform/Com/Com.h"
#include "Platform/Base/Log.h"
#include "Plinth/ErrorEventLog.h"
#include "Plinth/ExceptionTracing.h"

namespace Brenmoor::CoreLibrary {

namespace {

const WCHAR kErrorSource[] = u"Brenmoor Marlo";

// Writes one error entry with the given texts to the system log; failures are ignored.
void ReportToSystemLog(const CBstr& source, std::initializer_list<const WCHAR*> texts) {
    HANDLE log = RegisterEventSourceW(nullptr, source.c_str());
    if (log == nullptr) return;
    // ReportEventW takes a pointer to non-const elements, so the list is copied. Just the pointers
    // are copied; the texts must live until the call returns.
    std::vector<LPCWSTR> strings(texts);
    ReportEventW(log, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, static_cast<WORD>(strings.size()), 0,
                 strings.data(), nullptr);
    DeregisterEventSource(log);
}

void SetThreadErrorInfo(const CBstr& description) {
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create))) return;
    create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
    create->SetSource(const_cast<LPOLESTR>(kErrorSource));
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
        SetErrorInfo(0, info);
        // SetErrorInfo takes its own reference, so the one from QueryInterface is given back here
        // and the one from CreateErrorInfo below.
        info->Release();
    }
    create->Release();
}

}  // namespace

XAbcBase::~XAbcBase() = default;

void XAbcBase::ReportError() const {
    const CBstr source = CBstr(kErrorSource) + u".XAbcBase";
    try {
        CBstr description = GetSingleStringDescription();
        if (IsExceptionTracingOn()) OutputDebugStringW(description.c_str());
        SetThreadErrorInfo(description);
        ErrorEventLogger logger = GetErrorEventLogger();
        if (logger == nullptr || !logger(0, 0, u"XAbcBase", description.c_str())) {
            ReportToSystemLog(
                source, {u"XAbcBase::ReportError failed to initialise the CWEventLogBridge."});
            ReportToSystemLog(source, {description.c_str()});
        }
    } catch (...) {
        // Reporting the failure may throw too, for instance when memory is short, so it has its
        // own catch.
        try {
            ReportToSystemLog(source, {u"XAbcBase::ReportError Generated an exception."});
        } catch (...) {
        }
    }
}

void XAbcBase::doAppendActivities(const CActivity& a, CBstr* out) {
    std::vector<const CActivity*> chain;
    for (const CActivity* frame = &a; frame != nullptr; frame = frame->Parent())
        chain.push_back(frame);
    // The chain was gathered from the given frame up to the root, so it is walked backwards to put
    // the outermost activity first: "CXPathPredicate::Load", then its child "main".
    for (auto frame = chain.rbegin(); frame != chain.rend(); ++frame) {
        *out += u"<Activity name=\"";
        doAppendEscaped(CBstr((*frame)->Name()), out);
        *out += u"\" action=\"";
        doAppendEscaped(CBstr((*frame)->Action()), out);
        *out += u"\" />\r\n";
    }
}

void XAbcBase::doAppendEscaped(const CBstr& text, CBstr* out) {
    const WCHAR* p = text.c_str();
    while (*p != 0) {
        const WCHAR* run = p;
        while (*p != 0 && *p != u'&' && *p != u'<' && *p != u'>' && *p != u'"') ++p;
        *out += CBstr(run, static_cast<unsigned int>(p - run));
        switch (*p) {
            case u'&':
                *out += u"&amp;";
                break;
            case u'<':
                *out += u"&lt;";
                break;
            case u'>':
                *out += u"&gt;";
                break;
            case u'"':
                *out += u"&quot;";
                break;
            default:
                // Only the terminating 0 gets here, since the scan stops at nothing else without a
                // case. For "a<b" the run "a", then "&lt;", then the run "b" are appended before
                // this return.
                return;
        }
        ++p;
    }
}

void XAbcBase::doExceptionTracing() const {
    try {
        if (!IsExceptionTracingOn()) return;
        CBstr text = CBstr(u"CON:") + ExceptionClassName() + GetSingleStringDescription();
        OutputDebugStringW(text.c_str());
        CBstr heading =
            CBstr(ExceptionClassName()) + u" tracing axception. Error message is as follows. ";
        ReportToSystemLog(CBstr(kErrorSource) + u"." + ExceptionClassName(),
                          {heading.c_str(), text.c_str()});
    } catch (...) {
    }
}

}  // namespace Brenmoor::CoreLibrary
