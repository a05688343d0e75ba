// The four queries pages send to the chain's host: guest and user login, whether the
// host holds data for an object, and the customer's last delivery address.
#include "Platform/Basic/LateBound.h"
#include "Platform/Text/Text.h"
#include "SyncControl/Control.h"
#include "SyncControl/HostRequests.h"
#include "ZORBusinessObjects/IZORObject.h"

namespace Brenmoor::SyncControl {

using Platform::ComPtr;
using Platform::Basic::Error;
using Platform::Basic::Value;
namespace Basic = Platform::Basic;

namespace {}  // namespace

// Runs a query's body under Trap with RaiseError as the handler, so a failure becomes an Error
// event and the page gets no exception. The query then returns whatever its result variable holds,
// which is why each query starts from empty or False and sets the result only at the end.
void Control::TrapQuery(std::u16string_view member, const std::vector<std::u16string>& params,
                        const std::function<void()>& body) {
    Trap(member, params, body, [&](const Error& e) { RaiseError(e); });
}

// Raises kFailedToConnect when there is no usable reply, so callers never see a null one. A reply
// that is not XML ends here too, and not in ReplyRoot.
ComPtr<IDispatch> Control::Query(std::u16string_view member, const std::u16string& url) {
    ComPtr<IDispatch> reply = FetchReply(settings_, url);
    if (!reply) RaiseOwn(kFailedToConnect, member);
    return reply;
}

ComPtr<IDispatch> Control::ReplyRoot(std::u16string_view member, IDispatch* reply) {
    ComPtr<IDispatch> root = RootOf(reply);
    if (!root) RaiseOwn(kInvalidServerResponse, member);
    return root;
}

// Only a missing attribute is an error. One that is present but empty is returned as empty text,
// which lets AuthenticateUserOnServer tell a refused login (empty SessionGUID) from a malformed
// reply (no SessionGUID).
std::u16string Control::Required(std::u16string_view member, IDispatch* root,
                                 std::u16string_view name) {
    std::u16string text;
    if (!Attribute(root, name, text)) RaiseOwn(kInvalidServerResponse, member);
    return text;
}

// Logs a guest in by postcode and returns the session GUID, or empty text when no store serves the
// postcode or an error was raised. The reply's ids are saved as a CustomerPostcodeStore record
// before the session is taken over.
std::u16string Control::AuthenticateGuestOnServer(const std::u16string& postcode) {
    static constexpr std::u16string_view member = u"AuthenticateGuestOnServer";
    std::u16string result;
    TrapQuery(member, {postcode}, [&] {
        helpers_.Step(u"Check initialisation");
        // Checked before the URL is built, since that is made from settings_.
        if (!initialised_) RaiseOwn(kControlNotInitialised, member);
        helpers_.Step(u"Create XMLDOM Object");
        helpers_.Step(u"Build URL");
        // The typed postcode is encoded as a single value, so "AB1 2CD" goes out as
        // postcode=AB1+2CD and cannot add or change a parameter such as Action.
        const std::u16string url =
            HostUrl(settings_, false, settings_.LoginApplication,
                    TypedQueryPart(u"?postcode", postcode) + u"&Action=LoginGuest");
        helpers_.Step(u"Check connection");
        if (!IsOnline()) RaiseOwn(kFailedToConnect, member);
        helpers_.Log(member,
                     u"Sending Guest Authentication request to [" + settings_.HostServer + u"]");
        helpers_.Step(u"Send HTTP request");
        const ComPtr<IDispatch> reply = Query(member, url);
        helpers_.Step(u"Read Result");
        const ComPtr<IDispatch> root = ReplyRoot(member, reply.Get());
        const std::u16string store = Required(member, root.Get(), u"StoreID");
        // Returns before the other ids are read, so a "no store" reply need not carry them.
        // Nothing is saved, the current session stays and no event is raised.
        if (store == u"0") return;  // no store serves the postcode
        // All the ids are read before the record is created, so a reply that lacks one raises an
        // error with nothing stored.
        const std::u16string customer = Required(member, root.Get(), u"CustomerID"),
                             zone = Required(member, root.Get(), u"ZoneID"),
                             guid = Required(member, root.Get(), u"SessionGUID");
        const ComPtr<IDispatch> record = Basic::CreateObject(kZORObjectProgId);
        Basic::Call(record.Get(), u"Init",
                    {Value(settings_.Client_Revision_Schema), Value(u"CustomerPostcodeStore")});
        Basic::Put(record.Get(), u"CustomerID", Value(customer));
        Basic::Put(record.Get(), u"StoreID", Value(store));
        Basic::Put(record.Get(), u"ZoneID", Value(zone));
        // The postcode is stored as typed, with its space, not in the form used in the URL.
        Basic::Put(record.Get(), u"Postcode", Value(postcode));
        // Save must come before the two assignments below. A caller that receives a GUID can then
        // rely on the record being stored, and a failed save leaves the previous session in place
        // and returns empty text.
        Basic::Call(record.Get(), u"Save");
        sessionGuid_ = guid;
        result = guid;
    });
    return result;
}

// Logs a user in and returns the session GUID, or empty text when the host refuses or an error was
// raised. Unlike a guest login it stores no record.
std::u16string Control::AuthenticateUserOnServer(const std::u16string& loginId,
                                                 const std::u16string& password, bool secure) {
    static constexpr std::u16string_view member = u"AuthenticateUserOnServer";
    std::u16string result;
    // These parameters can end up in the log through the call stack's trace, so a fixed mask
    // stands for the password and shows neither its text nor its length.
    TrapQuery(member, {loginId, u"**********", Basic::CStr(Value(secure))}, [&] {
        helpers_.Step(u"Check initialisation");
        if (!initialised_) RaiseOwn(kControlNotInitialised, member);
        helpers_.Step(u"Create XMLDOM Object");
        helpers_.Step(u"Build URL");
        // The password travels in the query: only a host on this machine sees it in clear.
        const bool overTls = secure || !IsLoopbackHost(settings_.HostServer);
        const std::u16string url =
            HostUrl(settings_, overTls, settings_.LoginApplication,
                    TypedQueryPart(u"?loginid", loginId) + TypedQueryPart(u"&password", password) +
                        u"&Action=LoginUser");
        helpers_.Step(u"Check connection");
        if (!IsOnline()) RaiseOwn(kFailedToConnect, member);
        // Names the host only, because the URL holds the password.
        helpers_.Log(member, u"Sending Authentication request to [" + settings_.HostServer + u"]");
        helpers_.Step(u"Send HTTP request");
        const ComPtr<IDispatch> reply = Query(member, url);
        helpers_.Step(u"Read GUID");
        const std::u16string guid =
            Required(member, ReplyRoot(member, reply.Get()).Get(), u"SessionGUID");
        // A refusal is a normal answer: no event is raised, and a session from an earlier login is
        // kept.
        if (guid.empty()) return;  // the login was refused
        sessionGuid_ = guid;
        result = guid;
    });
    return result;
}

bool Control::HasRemoteData(const std::u16string& object, const std::u16string& xpath,
                            bool collection) {
    static constexpr std::u16string_view member = u"HasRemoteData";
    bool result = false;
    TrapQuery(member, {object, xpath, Basic::CStr(Value(collection))}, [&] {
        helpers_.Step(u"Check initialised");
        if (!initialised_) RaiseOwn(kControlNotInitialised, member);
        helpers_.Step(u"Check online");
        if (!IsOnline()) RaiseOwn(kFailedToConnect, member);
        helpers_.Step(u"Build URL");
        // QueryPart writes a space as %20, where TypedQueryPart writes a plus sign as a form does.
        // The XPath [@Name='A&B #1'] becomes [@Name='A%26B%20%231'].
        const std::u16string url = HostUrl(
            settings_, false, settings_.HostApplication,
            u"?command=RemoteData" + QueryPart(u"&Model", settings_.Server_Revision_Schema) +
                QueryPart(u"&Object", object) + QueryPart(u"&XPath", xpath) + u"&Collection=" +
                (collection ? u"1" : u"0"));
        helpers_.Step(u"Load remote XML");
        const ComPtr<IDispatch> reply = Query(member, url);
        helpers_.Step(u"Parse Return XML");
        const std::u16string hasData =
            Required(member, ReplyRoot(member, reply.Get()).Get(), u"HasData");
        helpers_.Step(u"Read Return XML");
        // Text that does not convert to a Boolean raises a type mismatch (13), and the result
        // stays False.
        result = Basic::CBool(Value(hasData));
    });
    return result;
}

// Sends the address number for the given session and returns True only if the host confirms it.
// The session comes from the caller; sessionGuid_ is not used.
bool Control::UpdateServerLastAddressID(const std::u16string& sessionGuid, LONG lastAddressId) {
    static constexpr std::u16string_view member = u"UpdateServerLastAddressID";
    bool result = false;
    TrapQuery(member, {sessionGuid, Decimal(lastAddressId)}, [&] {
        helpers_.Step(u"Check initialised");
        if (!initialised_) RaiseOwn(kControlNotInitialised, member);
        helpers_.Step(u"Check online");
        if (!IsOnline()) RaiseOwn(kFailedToConnect, member);
        helpers_.Step(u"Build URL");
        const std::u16string url =
            HostUrl(settings_, false, settings_.HostApplication,
                    u"?command=UpdateLastAddressID" + QueryPart(u"&SessionGuid", sessionGuid) +
                        u"&LastAddressID=" + Decimal(lastAddressId));
        helpers_.Step(u"Load remote XML");
        const ComPtr<IDispatch> reply = Query(member, url);
        helpers_.Step(u"Parse Return XML");
        const ComPtr<IDispatch> root = ReplyRoot(member, reply.Get());
        helpers_.Step(u"Read Return XML");
        // The outcome is the name of the reply's root element, compared without regard to ASCII
        // case. Any other name counts as a refusal.
        const std::u16string name = Basic::CStr(Basic::Get(root.Get(), u"nodeName"));
        if (Platform::CompareNoCaseAscii(name, u"ResponseSuccess") == 0) {
            result = true;
            return;
        }
        // A refusal is logged with the host's reason and returns False without an event. Required
        // runs before Log is entered, so a reply with no description raises kInvalidServerResponse
        // and this line is not written.
        helpers_.Log(u"TidewellControl.UpdateServerLastAddressID",
                     u"Failed to update LastAddressID on server: " +
                         Required(member, root.Get(), u"description"));
    });
    return result;
}

}  // namespace Brenmoor::SyncControl
