/*
 * Implements the COM object through which a host application synchronises with a server, sends
 * HTTP requests and loads or saves local data. Asynchronous methods pass Start a store step, which
 * fills the shared CSyncState on the calling thread, and worker steps, which read it on the worker
 * thread; callers then poll IsBusy, Progress, ErrorCode and Response. Synchronous work runs on the
 * calling thread inside Boundary or Recorded, which turn exceptions into HRESULTs. Start and
 * Recorded also put the failure on the progress queue. Host settings are copied into an operation
 * when it is stored, so later property changes do not reach a running worker.
 */
#include "Tidewell/CSynchronise.h"

#include <algorithm>
#include <string_view>

#include "Platform/Com/ComCall.h"
#include "Platform/Kernel/Message.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/Time.h"
#include "Plinth/CCWEventLogBridge.h"
#include "Plinth/CRegistryEx.h"
#include "Plinth/cwtry"
#include "Tidewell/CSafeArray.h"
#include "Tidewell/HostTransfer.h"
#include "Tidewell/LocalFlows.h"
#include "Tidewell/SyncFlows.h"
#include "ZORBusinessObjects/IZORObject.h"

namespace Brenmoor::Tidewell {

using CoreLibrary::CActivity;
using CoreLibrary::CBstr;
using CoreLibrary::XAbcBase;
using CoreLibrary::XError;

namespace {

// Limit of the wait for the previous worker in Start; when it runs out, the new start fails with
// "Thread not terminated".
constexpr LONG kStartJoin = 1000;
// Limit of the destructor's wait after it has cancelled the worker; when it runs out, the worker
// is detached.
constexpr LONG kReleaseJoin = 10000;

// A null BSTR is a valid empty string in COM and becomes empty text. Taking the length from
// SysStringLen keeps characters behind an embedded NUL.
std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : u""; }

HRESULT CopyOut(const std::u16string& text, BSTR* out) {
    // The caller owns the BSTR and must free it. Empty text yields an allocated BSTR of length 0,
    // so a null result means that memory ran out.
    if (out == nullptr) return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// A method's work inside the plain error boundary of its activity.
template <typename Work>
HRESULT Boundary(const char* name, Work work) {
    // The result stays S_OK unless the catch below changes it. This boundary does not call
    // RecordFailure, unlike Start and Recorded, so methods that want a failure on the progress
    // queue must use one of those.
    CActivity activity(name);
    HRESULT hr = S_OK;
    try {
        work(activity);
    }
    CW_CATCH_BOUNDARY(activity, hr)
    return hr;
}

// Text as ANSI bytes with their NUL in a byte array.
void AnsiBytes(const std::u16string& text, VARIANT* length, VARIANT* array) {
    const std::string bytes = Platform::WideToNarrow(text);
    // The count includes the terminator that c_str() guarantees: "abc" gives four bytes and a
    // length of 4, and empty text gives one NUL byte and a length of 1.
    ToByteArray(reinterpret_cast<const std::uint8_t*>(bytes.c_str()), bytes.size() + 1, array,
                length);
}

// Dispatches the messages waiting in the calling thread's queue, so a host thread keeps
// serving while it polls; false once its quit is posted (the wait then ends at once).
bool DispatchWaitingMessages() {
    MSG msg;
    // The null window handle takes messages for all windows of this thread as well as those posted
    // to the thread itself. PeekMessage does not wait, so the loop ends as soon as the queue is
    // empty.
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) return false;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return true;
}

}  // namespace

CSynchronise::CSynchronise() : state_(std::make_shared<CSyncState>()) {}

CSynchronise::~CSynchronise() {
    CActivity activity("CSynchronise::~CSynchronise");
    if (worker_.IsRunning()) {
        activity.SetAction("Set cancel");
        // The cancel comes before the join: it also aborts a request that waits on the network,
        // which could otherwise use up the whole waiting time.
        state_->RequestCancel();
        activity.SetAction("Join thread");
        if (!worker_.Join(kReleaseJoin)) {
            CoreLibrary::CCWEventLogBridge::_Warning(
                u"Synchronisation operation terminated due to cancel timed out",
                u"CSynchronise::~CSynchronise", 0);
            // The worker holds its own state and is never killed (it may hold a table
            // lock): it finishes alone.
            worker_.Detach();
        }
    }
    // The object's reference to the state goes when its members are destroyed, after this body. A
    // detached worker still holds its own, so state and progress queue last until that worker
    // ends.
    activity.SetAction("Release progress");
}

CHostSettings CSynchronise::Host() const {
    return CHostSettings{hostServer_, hostApplication_, hostPort_};
}

std::u16string CSynchronise::HostAddress() const {
    CActivity activity("CSynchronise::HostServer");
    if (hostServer_.empty()) {
        CBstr address;
        CoreLibrary::CRegistryEx::GetValue(HKEY_LOCAL_MACHINE,
                                           u"SOFTWARE\\Brenmoor Solutions\\Marlo5",
                                           u"DefaultHostAddress", address, u"http://localhost/");
        return address.c_str();
    }
    // The lower-case copy serves just to recognise the scheme in any letter case; the address
    // itself keeps the text as the host set it.
    const std::u16string lower = Platform::ToLowerAscii(hostServer_);
    std::u16string address = lower.rfind(u"http://", 0) == 0 || lower.rfind(u"https://", 0) == 0
                                 ? hostServer_
                                 : u"http://" + hostServer_;
    // The probe must reach the host where the transfers do: a host on another port than
    // the scheme's would otherwise always look offline.
    const std::size_t start = address.find(u"://") + 3;
    // For server "shop/app" and port 8080, the address has the scheme in front, so start is 7 and
    // end is 11, the host is "shop", and ":8080" goes in before "/app". Without a slash, find
    // returns npos and min turns it into the end of the address.
    const std::size_t end = std::min(address.find(u'/', start), address.size());
    const std::u16string_view host(address.data() + start, end - start);
    // A colon counts as a port separator only behind the closing bracket. In "[::1]" the last
    // colon is at 2 and the bracket at 4, so no port is named; in "[::1]:8080" the colon is at 5,
    // and that port wins over HostPort. The host view points into address and must not be read
    // after the insert below.
    const std::size_t colon = host.rfind(u':'), bracket = host.rfind(u']');  // IPv6 literals
    const bool namesPort = colon != std::u16string_view::npos &&
                           (bracket == std::u16string_view::npos || bracket < colon);
    if (hostPort_ != 80 && !namesPort)
        address.insert(end, u":" + Platform::NarrowToWide(std::to_string(hostPort_)));
    return address;
}

HRESULT CSynchronise::Start(const char* name, const char* procedure, bool markDone,
                            const std::function<void()>& store, WorkerSteps steps) {
    CActivity activity(name);
    HRESULT hr = S_OK;
    bool owned = false;  // the busy flag is this start's
    try {
        try {
            // The join comes before store() because store() overwrites the operation, which a
            // worker reads without a lock.
            if (!worker_.Join(kStartJoin)) throw XError(768, u"Thread not terminated");
            store();
            state_->contentLength = 0;
            // The exchange tests and sets the flag in one atomic step, so two starts cannot both
            // find it clear. Owned is set after it, so a start refused here leaves the other
            // operation's flags alone.
            if (state_->busy.exchange(true)) {
                throw XError(768, u"Internal Integrity Error Already Busy");
            }
            owned = true;
            // A cancel meant for an earlier operation must not stop this one, so the flag is
            // cleared before the thread begins.
            state_->cancel = false;
            activity.SetAction("Begin thread");
            // The lambda captures this copy of the shared pointer and not the object, which may be
            // gone before the worker ends. The procedure pointer is captured as it is, so it must
            // outlive the worker; the callers pass string literals.
            std::shared_ptr<CSyncState> state = state_;
            const bool begun = worker_.Begin([state, procedure, markDone, steps] {
                RunWorkerFrame(state, procedure, markDone, steps);
            });
            if (!begun) throw XError(768, CBstr(worker_.LastError().c_str()));
            Sleep(0);
        }
        CW_CATCH_INNER(activity)
    } catch (const XAbcBase& e) {
        // The failure is recorded before busy is cleared, so a caller that polls until the object
        // is idle finds the error already there. Error 768 (0x300) is returned as 0x80040300.
        state_->RecordFailure(e);
        if (owned) {
            state_->busy = false;
            state_->cancel = false;
        }
        e.ReportError();
        hr = CoreLibrary::BoundaryResult(e.GetRootErrorNumber());
    }
    return hr;
}

HRESULT CSynchronise::get_HostServer(BSTR* pVal) { return CopyOut(hostServer_, pVal); }

HRESULT CSynchronise::put_HostServer(BSTR newVal) {
    hostServer_ = Text(newVal);
    return S_OK;
}

HRESULT CSynchronise::get_HostApplication(BSTR* pVal) { return CopyOut(hostApplication_, pVal); }

HRESULT CSynchronise::put_HostApplication(BSTR newVal) {
    hostApplication_ = Text(newVal);
    return S_OK;
}

HRESULT CSynchronise::get_IsOnline(VARIANT_BOOL* pVal) {
    if (pVal == nullptr) return E_POINTER;
    return Boundary("CSynchronise::get_IsOnline", [&](CActivity&) {
        *pVal = connection_.isOnline(HostAddress()) ? VARIANT_TRUE : VARIANT_FALSE;
    });
}

HRESULT CSynchronise::get_HostPort(LONG* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = hostPort_;
    return S_OK;
}

HRESULT CSynchronise::put_HostPort(LONG newVal) {
    hostPort_ = newVal;
    return S_OK;
}

HRESULT CSynchronise::get_IsBusy(LONG* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = state_->busy ? 1 : 0;
    return S_OK;
}

HRESULT CSynchronise::get_ContentLength(LONG* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = state_->contentLength;
    return S_OK;
}

HRESULT CSynchronise::GoOnline(VARIANT_BOOL* pResult) {
    if (pResult == nullptr) return E_POINTER;
    *pResult = VARIANT_FALSE;
    // The result was set to false above, so a connect that throws still leaves a defined value
    // beside the error code.
    return Boundary("CSynchronise::GoOnline", [&](CActivity&) {
        *pResult = connection_.connect(HostAddress()) ? VARIANT_TRUE : VARIANT_FALSE;
    });
}

HRESULT CSynchronise::GoOffline(VARIANT_BOOL vbAlways, VARIANT_BOOL* pResult) {
    if (pResult == nullptr) return E_POINTER;
    *pResult = VARIANT_FALSE;
    return Boundary("CSynchronise::GoOffline", [&](CActivity&) {
        *pResult = connection_.disconnect(vbAlways != VARIANT_FALSE) ? VARIANT_TRUE : VARIANT_FALSE;
    });
}

HRESULT CSynchronise::get_IsModemOnline(LONG* pVal) {
    if (pVal == nullptr) return E_POINTER;
    // -1 has the value of VARIANT_TRUE, although the property is a LONG; IsBusy reports 1 for true
    // instead.
    return Boundary("CSynchronise::get_IsModemOnline",
                    [&](CActivity&) { *pVal = connection_.IsModemOnline() ? -1 : 0; });
}

HRESULT CSynchronise::GetServerError(VARIANT* vXMLLength, VARIANT* vXML) {
    if (vXMLLength == nullptr || vXML == nullptr) return E_POINTER;
    // Both outputs are initialised before the work, so they are empty VARIANTs if it fails.
    // VariantInit does not free earlier contents; the caller must have cleared them.
    VariantInit(vXMLLength);
    VariantInit(vXML);
    return Boundary("CSynchronise::GetServerError", [&](CActivity& activity) {
        activity.SetAction("Get Error Description");
        AnsiBytes(state_->Progress().LastErrorDescription(), vXMLLength, vXML);
    });
}

HRESULT CSynchronise::EncodeString(BSTR bstrString, VARIANT* vXMLLength, VARIANT* vXML) {
    if (vXMLLength == nullptr || vXML == nullptr) return E_POINTER;
    VariantInit(vXMLLength);
    VariantInit(vXML);
    return Boundary("CSynchronise::EncodeString",
                    [&](CActivity&) { AnsiBytes(Text(bstrString), vXMLLength, vXML); });
}

HRESULT CSynchronise::ProgressReset() {
    state_->Progress().ResetQueue();
    return S_OK;
}

HRESULT CSynchronise::get_Progress(VARIANT vTimeout, IProgress** pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = nullptr;
    CActivity activity("CSynchronise::get_Progress");
    VARIANT timeout;
    VariantInit(&timeout);
    // A timeout that cannot be converted to a number skips the wait, and the snapshot is taken at
    // once. An empty VARIANT converts to 0. The snapshot is also returned when the wait ends
    // without a change.
    if (SUCCEEDED(VariantChangeType(&timeout, &vTimeout, 0, VT_I4))) {
        state_->Progress().WaitForChange(timeout.lVal, DispatchWaitingMessages);
    }
    return state_->Progress().Snapshot(pVal);
}

HRESULT CSynchronise::Cancel() {
    // Without a running operation this does nothing. With one it returns without waiting for the
    // worker, so the caller has to poll IsBusy to learn when the operation has ended.
    if (state_->busy) state_->RequestCancel();
    return S_OK;
}

HRESULT CSynchronise::get_ErrorCode(LONG* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = state_->Progress().LastErrorCode();
    return S_OK;
}

HRESULT CSynchronise::HTTPRequest(BSTR sMethod, VARIANT_BOOL vbSecure, BSTR sUrl, VARIANT vsBody,
                                  VARIANT* pvsResponse) {
    if (pvsResponse != nullptr) VariantInit(pvsResponse);
    // The request runs on the calling thread and returns when it is finished. It neither takes the
    // busy flag nor stores its response in the state, so get_Response does not show it; the answer
    // goes to pvsResponse, which may be null.
    return Boundary("CSynchronise::HTTPRequest", [&](CActivity&) {
        FreeHttpRequest(*state_, Text(sMethod), vbSecure == VARIANT_TRUE, Text(sUrl), vsBody,
                        pvsResponse);
    });
}

HRESULT CSynchronise::HTTPRequestAsync(BSTR sMethod, VARIANT_BOOL vbSecure, BSTR sUrl,
                                       VARIANT vsBody) {
    const auto store = [&] {
        COperation& op = state_->operation;
        // Starting from a fresh COperation keeps fields that this request does not set, such as
        // the XPath, from carrying over from the last operation.
        op = COperation{};
        op.host = Host();
        op.method = Text(sMethod);
        op.objectName = Text(sUrl);
        op.secure = vbSecure == VARIANT_TRUE;
        VariantClear(&state_->requestBody);
        const HRESULT copied = VariantCopy(&state_->requestBody, &vsBody);
        // A body that cannot be copied does not stop the start. It is replaced by a VT_ERROR value
        // holding the HRESULT, which the worker then passes to FreeHttpRequest.
        if (FAILED(copied)) {
            state_->requestBody.vt = VT_ERROR;
            state_->requestBody.scode = copied;
        }
        // The old response is dropped before the worker starts, so get_Response cannot pass it off
        // as the answer to the new request.
        state_->ClearResponse();
    };
    // The lambda captures nothing and takes all its input from the state, because the worker may
    // outlive both this call and the object.
    const auto steps = [](CSyncState& state, CActivity& thread) {
        if (state.cancel) return;
        thread.SetAction("HTTP request");
        VARIANT response;
        VariantInit(&response);
        const COperation& op = state.operation;
        try {
            FreeHttpRequest(state, op.method, op.secure, op.objectName, state.requestBody,
                            &response);
        } catch (const XAbcBase& e) {
            // The request's own failure, its cause beneath it; the URL without its query,
            // which may hold login values.
            const std::u16string url = op.objectName.substr(0, op.objectName.find(u'?'));
            throw XError(768, (u"HTTP(" + op.method + u") request(" + url + u") failed").c_str(), e,
                         thread);
        }
        thread.SetAction("Store response");
        // SetResponse stores a copy, so the local VARIANT is still this function's to clear.
        state.SetResponse(response);
        VariantClear(&response);
    };
    return Start("CSynchronise::HTTPRequestAsync", "RemoteRequestThreadProc()", true, store, steps);
}

HRESULT CSynchronise::get_Response(VARIANT* pVal) {
    if (pVal == nullptr) return E_POINTER;
    // VariantCopy clears its destination first, so the caller's VARIANT must be made valid before
    // the copy. The result is empty until the worker has stored a response.
    VariantInit(pVal);
    return state_->CopyResponse(pVal);
}

// ---- Downloads, replacements, uploads and local load and save (SyncFlows.h,
// LocalFlows.h) ------------------------------------------------------------------------

HRESULT CSynchronise::Recorded(const char* name, const char* child,
                               const std::function<void(CActivity&)>& work) {
    // The work runs on the calling thread in a child frame of the method's activity, without
    // touching the busy flag. A failure is put on the progress queue, reported and returned as its
    // HRESULT, as Start does for a failed start.
    CActivity activity(name);
    CActivity frame(child, &activity);
    try {
        try {
            work(frame);
        }
        CW_CATCH_INNER(frame)
    } catch (const XAbcBase& e) {
        state_->RecordFailure(e);
        e.ReportError();
        return CoreLibrary::BoundaryResult(e.GetRootErrorNumber());
    }
    return S_OK;
}

// The arguments that downloads and uploads store; the rest start cleared.
COperation& CSynchronise::NewOperation(BSTR SchemaNameClient, BSTR SchemaNameServer,
                                       BSTR ObjectName, VARIANT_BOOL bCollection, BSTR XPath,
                                       VARIANT_BOOL bSecure) {
    // The reference points into the shared state, so this may run only inside a store step, after
    // Start has joined the previous worker. For the two flags, any value other than VARIANT_FALSE
    // counts as true.
    COperation& op = state_->operation;
    op = COperation{};
    op.host = Host();
    op.schemaClient = Text(SchemaNameClient);
    op.schemaServer = Text(SchemaNameServer);
    op.objectName = Text(ObjectName);
    op.collection = bCollection != VARIANT_FALSE;
    op.xpath = Text(XPath);
    op.secure = bSecure != VARIANT_FALSE;
    return op;
}

// The download's arguments; the XPath as given.
void CSynchronise::StoreDownload(BSTR SchemaNameClient, BSTR SchemaNameServer, BSTR ObjectName,
                                 VARIANT_BOOL bCollection, BSTR XPath, VARIANT_BOOL bDeepLoad,
                                 VARIANT_BOOL bHeaderOnly, VARIANT_BOOL bSecure) {
    COperation& op =
        NewOperation(SchemaNameClient, SchemaNameServer, ObjectName, bCollection, XPath, bSecure);
    op.deep = bDeepLoad != VARIANT_FALSE;
    op.headerOnly = bHeaderOnly != VARIANT_FALSE;
}

HRESULT CSynchronise::SyncFromServer(BSTR SchemaNameClient, BSTR SchemaNameServer, BSTR ObjectName,
                                     VARIANT_BOOL bCollection, BSTR XPath, VARIANT_BOOL bDeepLoad,
                                     VARIANT_BOOL bHeaderOnly, VARIANT_BOOL bSecure) {
    const auto store = [&] {
        StoreDownload(SchemaNameClient, SchemaNameServer, ObjectName, bCollection, XPath, bDeepLoad,
                      bHeaderOnly, bSecure);
        CActivity frame("CSynchronise::SyncFromServer()");
        // DownloadXPath works from the stored operation, so it must follow StoreDownload. It runs
        // in the store step, so a failure here ends the start before busy is taken.
        // ReplaceFromServer leaves this step out.
        state_->operation.xpath = DownloadXPath(state_->operation, frame);
    };
    return Start("CSynchronise::SyncFromServer", "RemoteLoadThreadProc()", true, store,
                 RemoteLoadThreadProc);
}

HRESULT CSynchronise::ReplaceFromServer(BSTR SchemaNameClient, BSTR SchemaNameServer,
                                        BSTR ObjectName, VARIANT_BOOL bCollection, BSTR XPath,
                                        VARIANT_BOOL bDeepLoad, VARIANT_BOOL bHeaderOnly,
                                        VARIANT_BOOL bSecure) {
    const auto store = [&] {
        StoreDownload(SchemaNameClient, SchemaNameServer, ObjectName, bCollection, XPath, bDeepLoad,
                      bHeaderOnly, bSecure);
    };
    return Start("CSynchronise::ReplaceFromServer", "RemoteReplaceThreadProc()", true, store,
                 RemoteReplaceThreadProc);
}

// An object without the interface that the collection flag names is refused, never used:
// E_INVALIDARG, with error 768 recorded.
HRESULT CSynchronise::SyncToServer(BSTR SchemaNameClient, BSTR SchemaNameServer, BSTR ObjectName,
                                   VARIANT_BOOL bCollection, BSTR XPath, IDispatch* pObject,
                                   VARIANT_BOOL bSecure) {
    // Capturing this local by reference is sound because Start runs the store step before it
    // returns, and the worker does not receive it.
    bool refused = false;
    const auto store = [&] {
        COperation& op = NewOperation(SchemaNameClient, SchemaNameServer, ObjectName, bCollection,
                                      XPath, bSecure);
        // The XML is read here on the calling thread, so the worker needs just the text and never
        // touches the caller's COM object.
        op.objectXml = ObjectXml(pObject, op.collection, &refused);
    };
    const HRESULT hr = Start("CSynchronise::SyncToServer", "RemoteSaveThreadProc()", false, store,
                             RemoteSaveThreadProc);
    // Start has already recorded and reported error 768; only the returned code is replaced. If
    // the join failed, the object was not looked at, refused is still false and Start's own result
    // is returned.
    return refused ? E_INVALIDARG : hr;
}

std::u16string CSynchronise::ObjectXml(IDispatch* object, bool collection, bool* refused) {
    Platform::OwnedBstr xml;
    // This starting value makes a null object and a failed QueryInterface end in the same refusal
    // below, since neither changes it. Other failures of get_xml go to ThrowComFailure and leave
    // refused false.
    HRESULT hr = E_NOINTERFACE;
    if (collection) {
        Platform::ComPtr<IZORCollection> c;
        if (object != nullptr &&
            SUCCEEDED(object->QueryInterface(IID_IZORCollection, c.ReleaseAndGetVoidAddress())))
            hr = c->get_xml(xml.Out());
    } else {
        Platform::ComPtr<IZORObject> o;
        if (object != nullptr &&
            SUCCEEDED(object->QueryInterface(IID_IZORObject, o.ReleaseAndGetVoidAddress())))
            hr = o->get_xml(xml.Out());
    }
    if (hr == E_NOINTERFACE) {
        *refused = true;
        throw XError(768, collection ? u"The object to upload is not a ZORCollection"
                                     : u"The object to upload is not a ZORObject");
    }
    if (FAILED(hr)) Platform::ThrowComFailure(hr);
    return xml.Text();
}

HRESULT CSynchronise::LocalLoad(BSTR SchemaName, BSTR ObjectName, VARIANT_BOOL bCollection,
                                VARIANT_BOOL bDeepLoad, BSTR XPath, VARIANT* vXMLLength,
                                VARIANT* vXML) {
    if (vXMLLength == nullptr || vXML == nullptr) return E_POINTER;
    VariantInit(vXMLLength);
    VariantInit(vXML);
    // The arguments go into a local operation and not into the shared one, which a running worker
    // may be reading.
    COperation op;
    op.schemaClient = Text(SchemaName);
    op.objectName = Text(ObjectName);
    op.collection = bCollection != VARIANT_FALSE;
    op.deep = bDeepLoad != VARIANT_FALSE;
    op.xpath = Text(XPath);
    return Recorded("CSynchronise::LocalLoad", "CSynchronise::LocalLoad()",
                    [&](CActivity& frame) { Tidewell::LocalLoad(frame, op, vXMLLength, vXML); });
}

HRESULT CSynchronise::LocalSave(BSTR SchemaName, BSTR ObjectName, VARIANT_BOOL bCollection,
                                BSTR XPath, VARIANT* vXMLLength, VARIANT* vXML) {
    if (vXMLLength == nullptr || vXML == nullptr) return E_POINTER;
    // Unlike in LocalLoad, the two VARIANTs are not initialised here, because that would wipe what
    // the caller put into them. The namespace in the call below is needed: the plain name would
    // find this method.
    COperation op;
    op.schemaClient = Text(SchemaName);
    op.objectName = Text(ObjectName);
    op.collection = bCollection != VARIANT_FALSE;
    op.xpath = Text(XPath);
    return Recorded("CSynchronise::LocalSave", "CSynchronise::LocalSave()",
                    [&](CActivity& frame) { Tidewell::LocalSave(frame, op, vXMLLength, vXML); });
}

}  // namespace Brenmoor::Tidewell
