// The upload of a Direction_Out action: the object's XML posted to the host by the
// control's request object, and the poll's check of that request.
//
// Safeguards: an object that does not load fails the action instead of posting an empty
// document; the body is declared as UTF-8 XML; after a failed post the run stops there
// (the next tick cancels) rather than starting the next action and possibly raising
// Done after Fail; a reply that is not XML fails the run instead of counting as a
// success.
#include "Platform/Basic/LateBound.h"
#include "Platform/Text/Text.h"
#include "SyncControl/Control.h"
#include "SyncControl/HostRequests.h"
#include "ZORBusinessObjects/IZORObject.h"

namespace Brenmoor::SyncControl {

using Platform::ComPtr;
using Platform::Basic::Value;
namespace Basic = Platform::Basic;

namespace {

// Status comes before code and both are LONG, so swapping them at a call still compiles. The last
// three arguments are fixed at 0 for uploads.
void RaiseMessage(EventSink& events, const CW_Action& action, LONG status, LONG code,
                  const std::u16string& text) {
    events.Raise(DISPID_Message, {Value(action.ID), Value(status), Value(code), Value(text),
                                  Value(SHORT{0}), Value(LONG{0}), Value(LONG{0})});
}

}  // namespace

// Loads the object, copies its XML into a DOM document and only then opens the request, so a
// failure while loading or parsing sends nothing and raises no Message. The reply is not read
// here; PollUpload does that once the timer runs.
void Control::StartUpload(const CW_Action& action) {
    helpers_.Log(u"SyncroniseNext", u"Uploading '" + action.ZORObject + u"'");
    helpers_.Step(u"Build URL");
    // For a single Customer at [@CustomerID=1], not deep, with server schema "Server", the query
    // ends as Object=Customer&XPath=[@CustomerID=1]&collection=0&deep=0. Model names the server's
    // schema, while Init below takes the client's.
    const std::u16string url =
        HostUrl(settings_, action.IsSecure, settings_.HostApplication,
                u"?Command=remotesave" + QueryPart(u"&Model", settings_.Server_Revision_Schema) +
                    QueryPart(u"&Object", action.ZORObject) + QueryPart(u"&XPath", action.XPath) +
                    u"&collection=" + (action.IsCollection ? u"1" : u"0") + u"&deep=" +
                    (action.IsDeep ? u"1" : u"0"));
    helpers_.Step(u"Initialise ZOR");
    ComPtr<IDispatch> object =
        Basic::CreateObject(action.IsCollection ? kZORCollectionProgId : kZORObjectProgId);
    Basic::Call(object.Get(), u"Init",
                {Value(settings_.Client_Revision_Schema), Value(action.ZORObject)});
    helpers_.Step(u"Load ZOR");
    if (!Basic::CBool(
            Basic::Call(object.Get(), u"Load", {Value(action.XPath), Value(action.IsDeep)}))) {
        throw Basic::Error(Basic::ObjectError(kFailedToParseXml), u"TidewellControl.SyncroniseNext",
                           u"Nothing to upload: '" + action.ZORObject + u"' at '" + action.XPath +
                               u"' did not load");
    }
    helpers_.Step(u"Transfer ZORXML to XMLDOM");
    const ComPtr<IDispatch> document = Basic::CreateObject(settings_.MSXML_ProgID);
    // loadXML reports a parse failure through its return value rather than by raising, so the
    // result has to be tested.
    if (!Basic::CBool(Basic::Call(document.Get(), u"loadXML", {Basic::Get(object.Get(), u"xml")})))
        RaiseOwn(kFailedToParseXml, u"SyncroniseNext");
    // The document now holds its own parsed copy, so the object can be released before the request
    // starts.
    object = nullptr;
    helpers_.Step(u"Open HTTP connection");
    OpenUpload(uploadRequest_.Get(), url);
    RaiseMessage(events_, action, Busy, Sending, u"Sending Request");
    helpers_.Step(u"Send XML");
    Basic::Call(uploadRequest_.Get(), u"send", {Value(document.Get())});
    // Done here means that send returned, not that the host accepted the data.
    RaiseMessage(events_, action, Done, Sending, u"Sending Request");
    timer_.SetEnabled(true);
}

// Handles one look at the request. Each normal return either enables the timer for another look or
// has gone on to SyncroniseNext; a new branch must do one of the two or the run stalls.
void Control::PollUpload(const CW_Action& action) {
    IDispatch* request = uploadRequest_.Get();
    helpers_.Step(u"Check ready state < 3 for upload");
    const LONG state = Basic::CLng(Basic::Get(request, u"readyState"));
    // Below state 3 the response's status may not be available yet, so it is not read.
    if (state < 3) {
        helpers_.Step(u"Raise event message ready state < 3");
        RaiseMessage(events_, action, Busy, Receiving, u"Receiving Response");
        timer_.SetEnabled(true);
        return;
    }
    const LONG status = Basic::CLng(Basic::Get(request, u"status"));
    if (status != 200) {
        const std::u16string statusText = Basic::CStr(Basic::Get(request, u"statusText"));
        // The request object reports transport failures as status codes above 12000, where no HTTP
        // status exists. Thus 12029 gives "Error [12029] Upload failed", while 404 gives "HTTP
        // 404: Not Found".
        if (status > 12000) {
            helpers_.Step(u"Raise event failed message ready state > 12000");
            RaiseMessage(events_, action, failed, Processing,
                         u"Error [" + Decimal(status) + u"] Upload failed");
        } else {
            helpers_.Step(u"Raise event http message ready state < 12000");
            RaiseMessage(events_, action, failed, Processing,
                         u"HTTP " + Decimal(status) + u": " + statusText);
        }
        helpers_.Log(u"TidewellControl.UpdateStatus",
                     u"Syncronisation failed. Error [" + Decimal(status) + u"] " + statusText);
        // The cancel is requested before the page hears Fail. After a 404 the page gets the failed
        // Message, Fail and, from a later tick, Cancel.
        CancelSyncronisation();
        events_.Raise(DISPID_Fail, {});
        timer_.SetEnabled(true);  // the next tick carries out the cancellation
        return;
    }
    helpers_.Step(u"Raise event receiving response message ready state = 200");
    // State 3 reaches this line as well as state 4, so a page can receive this message more than
    // once for one upload.
    RaiseMessage(events_, action, Done, Receiving, u"Receiving Response");
    helpers_.Step(u"Check Ready state = 4");
    // At state 3 the body may still be arriving; responseXML is read only when the response is
    // complete.
    if (state != 4) {
        timer_.SetEnabled(true);
        return;
    }
    helpers_.Step(u"Loading response xml");
    const Value reply = Basic::Get(request, u"responseXML");
    helpers_.Step(u"Check whether the response is a error msg");
    const ComPtr<IDispatch> root = ReplyRoot(u"UpdateStatus", Basic::ObjectOf(reply));
    const std::u16string name = Basic::CStr(Basic::Get(root.Get(), u"nodeName"));
    // A refusal arrives with HTTP status 200, so only the root element's name tells it from a
    // success. It raises a failed Message with the host's description, but neither Fail nor a
    // cancel: a run whose only upload is refused still ends in Done.
    if (Platform::CompareNoCaseAscii(name, u"ResponseError") == 0) {
        const std::u16string description = Required(u"UpdateStatus", root.Get(), u"description");
        helpers_.Log(u"TidewellControl.UpdateStatus",
                     u"Failed to Upload data: " + description + u"\r\n\r\n");
        RaiseMessage(events_, action, failed, saving, description);
    } else {
        helpers_.Step(u"upload complete");
        RaiseMessage(events_, action, Done, saving, u"Upload complete");
    }
    helpers_.Step(u"Synchronise next ");
    SyncroniseNext();
}

}  // namespace Brenmoor::SyncControl
