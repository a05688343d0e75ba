// CSynchronise: the class Synchronise, the synchronisation component (ISynchronise).
//
// It keeps the host settings (HostServer, HostApplication, HostPort 80), the progress
// queue, the online state and dial-up (CInternetConnection), and runs downloads,
// replacements, uploads and free requests on one worker thread at a time. A start joins
// the previous worker for up to 1000 ms ("Thread not terminated"), stores the
// operation's arguments, takes the busy flag ("Internal Integrity Error Already
// Busy") and begins the worker; a refused start records its error on the progress
// queue and leaves a running worker's flags alone. A worker records its failure on the
// queue (RecordFailure) and reports it; it clears the busy and cancel flags when it ends.
//
// Cancel asks the worker to stop: the flag is checked between steps and by the
// transfer's callback, and a network call that waits is aborted at once. Release waits
// up to 10 s for a cancelled worker; one that still runs then is left to finish on its
// own references (never killed, since it may hold a table lock), with a warning.
//
// Every method follows the component convention (0x80040000 | error number and the
// thread's error information). Apartment-threaded: calls come on the control's thread.
#pragma once

#include <memory>
#include <string>

#include "Platform/Com/Dispatch.h"
#include "Tidewell/CInternetConnection.h"
#include "Tidewell/CSyncState.h"
#include "Tidewell/CWorkerThread.h"
#include "Tidewell/ITidewell.h"
#include "Tidewell/WorkerFrame.h"

namespace Brenmoor::Tidewell {

class CSynchronise final
    : public Platform::DispatchObject<CSynchronise, ISynchronise, ISupportErrorInfo> {
public:
    CSynchronise();
    ~CSynchronise() override;

    static const Platform::DispatchTable<CSynchronise>& Table();

    HRESULT get_HostServer(BSTR* pVal) override;
    HRESULT put_HostServer(BSTR newVal) override;
    HRESULT get_HostApplication(BSTR* pVal) override;
    HRESULT put_HostApplication(BSTR newVal) override;
    HRESULT get_IsOnline(VARIANT_BOOL* pVal) override;
    HRESULT get_HostPort(LONG* pVal) override;
    HRESULT put_HostPort(LONG newVal) override;
    HRESULT get_IsBusy(LONG* pVal) override;
    HRESULT get_ContentLength(LONG* pVal) override;
    HRESULT GoOnline(VARIANT_BOOL* pResult) override;
    HRESULT GoOffline(VARIANT_BOOL vbAlways, VARIANT_BOOL* pResult) override;
    HRESULT SyncFromServer(BSTR SchemaNameClient, BSTR SchemaNameServer, BSTR ObjectName,
                           VARIANT_BOOL bCollection, BSTR XPath, VARIANT_BOOL bDeepLoad,
                           VARIANT_BOOL bHeaderOnly, VARIANT_BOOL bSecure) override;
    HRESULT SyncToServer(BSTR SchemaNameClient, BSTR SchemaNameServer, BSTR ObjectName,
                         VARIANT_BOOL bCollection, BSTR XPath, IDispatch* pObject,
                         VARIANT_BOOL bSecure) override;
    HRESULT LocalLoad(BSTR SchemaName, BSTR ObjectName, VARIANT_BOOL bCollection,
                      VARIANT_BOOL bDeepLoad, BSTR XPath, VARIANT* vXMLLength,
                      VARIANT* vXML) override;
    HRESULT LocalSave(BSTR SchemaName, BSTR ObjectName, VARIANT_BOOL bCollection, BSTR XPath,
                      VARIANT* vXMLLength, VARIANT* vXML) override;
    HRESULT GetServerError(VARIANT* vXMLLength, VARIANT* vXML) override;
    HRESULT EncodeString(BSTR bstrString, VARIANT* vXMLLength, VARIANT* vXML) override;
    HRESULT ProgressReset() override;
    HRESULT get_Progress(VARIANT vTimeout, IProgress** pVal) override;
    HRESULT Cancel() override;
    HRESULT get_ErrorCode(LONG* pVal) override;
    HRESULT ReplaceFromServer(BSTR SchemaNameClient, BSTR SchemaNameServer, BSTR ObjectName,
                              VARIANT_BOOL bCollection, BSTR XPath, VARIANT_BOOL bDeepLoad,
                              VARIANT_BOOL bHeaderOnly, VARIANT_BOOL bSecure) override;
    HRESULT HTTPRequest(BSTR sMethod, VARIANT_BOOL vbSecure, BSTR sUrl, VARIANT vsBody,
                        VARIANT* pvsResponse) override;
    HRESULT HTTPRequestAsync(BSTR sMethod, VARIANT_BOOL vbSecure, BSTR sUrl,
                             VARIANT vsBody) override;
    HRESULT get_Response(VARIANT* pVal) override;
    HRESULT get_IsModemOnline(LONG* pVal) override;

    // Error information describes ISynchronise only.
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        return riid == IID_ISynchronise ? S_OK : S_FALSE;
    }

    // The address that the online check and GoOnline use: HostServer with "http://" in
    // front unless it names its scheme (http or https, any letter case), and HostPort
    // after the host name when it is not 80 and HostServer names no port; the
    // DefaultHostAddress setting when HostServer is empty.
    std::u16string HostAddress() const;

private:
    // The start sequence on the calling thread; `store` writes the operation's
    // arguments, `steps` is what the worker runs inside the thread frame.
    HRESULT Start(const char* name, const char* procedure, bool markDone,
                  const std::function<void()>& store, WorkerSteps steps);
    CHostSettings Host() const;
    // A method that runs on the calling thread: its failure is recorded on the progress
    // queue like a worker's, reported, and returned.
    HRESULT Recorded(const char* name, const char* child,
                     const std::function<void(CoreLibrary::CActivity&)>& work);
    COperation& NewOperation(BSTR SchemaNameClient, BSTR SchemaNameServer, BSTR ObjectName,
                             VARIANT_BOOL bCollection, BSTR XPath, VARIANT_BOOL bSecure);
    void StoreDownload(BSTR SchemaNameClient, BSTR SchemaNameServer, BSTR ObjectName,
                       VARIANT_BOOL bCollection, BSTR XPath, VARIANT_BOOL bDeepLoad,
                       VARIANT_BOOL bHeaderOnly, VARIANT_BOOL bSecure);
    // The upload's text: the object's IZORCollection or IZORObject xml, as the flag says.
    // *refused is set when the object lacks that interface (XError 768).
    static std::u16string ObjectXml(IDispatch* object, bool collection, bool* refused);

    // Dispatch handlers (CSynchroniseDispatch.cc).
    HRESULT CallHostServer(Platform::DispatchCall& call);
    HRESULT CallHostApplication(Platform::DispatchCall& call);
    HRESULT CallIsOnline(Platform::DispatchCall& call);
    HRESULT CallHostPort(Platform::DispatchCall& call);
    HRESULT CallIsBusy(Platform::DispatchCall& call);
    HRESULT CallContentLength(Platform::DispatchCall& call);
    HRESULT CallGoOnline(Platform::DispatchCall& call);
    HRESULT CallGoOffline(Platform::DispatchCall& call);
    HRESULT CallSyncFromServer(Platform::DispatchCall& call);
    HRESULT CallSyncToServer(Platform::DispatchCall& call);
    HRESULT CallLocalLoad(Platform::DispatchCall& call);
    HRESULT CallLocalSave(Platform::DispatchCall& call);
    HRESULT CallGetServerError(Platform::DispatchCall& call);
    HRESULT CallEncodeString(Platform::DispatchCall& call);
    HRESULT CallProgressReset(Platform::DispatchCall& call);
    HRESULT CallProgress(Platform::DispatchCall& call);
    HRESULT CallCancel(Platform::DispatchCall& call);
    HRESULT CallErrorCode(Platform::DispatchCall& call);
    HRESULT CallReplaceFromServer(Platform::DispatchCall& call);
    HRESULT CallHTTPRequest(Platform::DispatchCall& call);
    HRESULT CallHTTPRequestAsync(Platform::DispatchCall& call);
    HRESULT CallResponse(Platform::DispatchCall& call);
    HRESULT CallIsModemOnline(Platform::DispatchCall& call);

    std::u16string hostServer_;
    std::u16string hostApplication_;
    LONG hostPort_ = 80;
    std::shared_ptr<CSyncState> state_;
    CWorkerThread worker_;
    CInternetConnection connection_;
};

}  // namespace Brenmoor::Tidewell
