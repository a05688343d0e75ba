// CTidewellControl: the component class TidewellControl over the control's behaviour
// (Control.h): its dispatch interface, the __TidewellControl connection point,
// IObjectSafety and, for the host, ITidewellControlPage.
//
// Members that trap their errors (Init, StartSyncronisation) always succeed and report
// failures as events; the others raise to the caller with number, source and
// description.
//
// Thread-safety: as the control: its creating thread, which runs a message loop.
#pragma once

#include "Platform/Com/Dispatch.h"
#include "SyncControl/Control.h"
#include "SyncControl/ITidewellControl.h"

namespace Brenmoor::SyncControl {

class CTidewellControl final
    : public Platform::DispatchObject<CTidewellControl, IDispatch, IConnectionPointContainer,
                                      IObjectSafety, ITidewellControlPage>,
      private EventSink {
public:
    CTidewellControl();

    static const Platform::DispatchTable<CTidewellControl>& Table();
    // The default interface _TidewellControl is the dispatch interface itself.
    void* QueryOtherInterface(REFIID riid);

    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;
    // IObjectSafety
    HRESULT GetInterfaceSafetyOptions(REFIID riid, DWORD* pdwSupportedOptions,
                                      DWORD* pdwEnabledOptions) override;
    HRESULT SetInterfaceSafetyOptions(REFIID riid, DWORD dwOptionSetMask,
                                      DWORD dwEnabledOptions) override;
    // ITidewellControlPage
    HRESULT SetPageApplication(BSTR application) override;

    // For the host's bridge: the label and its clicks, and whether a poll is running.
    Control& Behaviour() { return control_; }
    void Click() { Raise(DISPID_Click, {}); }
    void DblClick() { Raise(DISPID_DblClick, {}); }

private:
    void Raise(DISPID id, std::vector<Platform::Basic::Value> args) override;
    Platform::ComPtr<IUnknown> KeepAlive() override;

    HRESULT CallInit(Platform::DispatchCall& call);
    HRESULT CallClearActions(Platform::DispatchCall& call);
    HRESULT CallAddAction(Platform::DispatchCall& call);
    HRESULT CallActionCount(Platform::DispatchCall& call);
    HRESULT CallStart(Platform::DispatchCall& call);
    HRESULT CallCancel(Platform::DispatchCall& call);
    HRESULT CallIsOnline(Platform::DispatchCall& call);
    // The host queries and the further members.
    HRESULT CallGetSetting(Platform::DispatchCall& call);
    HRESULT CallGetM5Setting(Platform::DispatchCall& call);
    HRESULT CallSetSetting(Platform::DispatchCall& call);
    HRESULT CallSetM5Setting(Platform::DispatchCall& call);
    HRESULT CallConnect(Platform::DispatchCall& call);
    HRESULT CallIsModemOnline(Platform::DispatchCall& call);
    HRESULT CallDisconnect(Platform::DispatchCall& call);
    HRESULT CallCheckChecksum(Platform::DispatchCall& call);
    HRESULT CallAuthenticateGuest(Platform::DispatchCall& call);
    HRESULT CallAuthenticateUser(Platform::DispatchCall& call);
    HRESULT CallHasLocalData(Platform::DispatchCall& call);
    HRESULT CallHasRemoteData(Platform::DispatchCall& call);
    HRESULT CallUpdateLastAddress(Platform::DispatchCall& call);
    HRESULT CallHasSoftwareUpdate(Platform::DispatchCall& call);
    HRESULT CallCloseZORRuntime(Platform::DispatchCall& call);

    Platform::ConnectionPoint events_;
    Control control_;
};

}  // namespace Brenmoor::SyncControl
