#include "Tidewell/SyncFlows.h"

#include <optional>

#include "Platform/Text/Text.h"
#include "Platform/Xml/Xml.h"
#include "Plinth/CBstr.h"
#include "Plinth/XError.h"
#include "Tidewell/CXMLPackage.h"
#include "Tidewell/DownloadCheck.h"
#include "Tidewell/HostTransfer.h"
#include "Tidewell/XPathTerms.h"
#include "Tidewell/ZORClients.h"

namespace Brenmoor::Tidewell {

using CoreLibrary::CActivity;
using CoreLibrary::CBstr;
using CoreLibrary::XError;

namespace {

struct Download {
    std::u16string text;
    bool replace = false;
};

// The unpacked text of a package's buffer, up to its first NUL character.
std::u16string BufferText(const CByteBuffer& buffer) {
    std::u16string text(reinterpret_cast<const char16_t*>(buffer.Data()),
                        buffer.Size() / sizeof(char16_t));
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    return text;
}

// Steps 1 to 3 of both downloads: the transfer, then message 4. None when the
// procedure should end quietly (a cancel, or a header-only request).
std::optional<Download> Fetch(CSyncState& state, CActivity& thread) {
    const COperation& op = state.operation;
    if (state.cancel) return std::nullopt;
    thread.SetAction("Http transfer");
    Download download;
    CByteBufferPtr buffer;
    HttpTransfer(state, "RemoteLoad", op.headerOnly ? "HEAD" : "GET", op, nullptr, 0, &buffer,
                 &download.replace);
    if (state.cancel || op.headerOnly) return std::nullopt;
    if (!buffer || buffer->Size() < sizeof(char16_t)) throw XError(768, u"Invalid server response");
    download.text = BufferText(*buffer);
    buffer.reset();
    if (state.cancel) return std::nullopt;
    state.Progress().Add(4, u"Saving");
    return download;
}

// The collection text `rows` with the rows of `more` appended after its own, in one root.
std::u16string WithRowsOf(const std::u16string& rows, const std::u16string& more) {
    Platform::XmlDocument joined = Platform::XmlDocument::New();
    Platform::XmlDocument added = Platform::XmlDocument::New();
    if (!joined.loadXML(rows) || !added.loadXML(more))
        throw XError(768, u"Failed to join the old and new rows");
    Platform::XmlNode root = joined.documentElement();
    for (Platform::XmlNode row = added.documentElement().firstChild(); row;) {
        const Platform::XmlNode next = row.nextSibling();
        if (FAILED(root.appendChild(row)))
            throw XError(768, u"Failed to join the old and new rows");
        row = next;
    }
    return joined.xml();
}

// A replace-kind package's old rows are removed in the same collection write that adds
// the new ones: one write of the table, so a failure or a crash leaves the old rows or
// the new, never a table without either.
void StoreCollection(CSyncState& state, CActivity& thread, const Download& download) {
    const COperation& op = state.operation;
    const std::u16string path = FullObjectPath(op);
    thread.SetAction("Create Strata");
    Platform::ComPtr<IStrata> strata = CreateStrata();
    std::u16string rows = download.text;
    if (download.replace) {
        CheckDownload(download.text, true);
        thread.PushActivity("Remove old data");
        ZORCollectionClient old;
        old.Init(op.schemaClient, op.objectName);
        thread.SetAction("Load");
        old.Load(PredicatesWithoutRevision(op.xpath), false);
        thread.SetAction("RemoveAll");
        old.RemoveAll();
        rows = WithRowsOf(old.RawXml(), download.text);
        thread.PopActivity();
    }
    thread.SetAction("Strata Write");
    WriteCollection(strata.Get(), rows, path);
}

// A replacing object is first held, deleted (which writes the deletion of a stored
// one), then written anew: Delete on an object that holds no element is refused.
void StoreObject(CSyncState& state, CActivity& thread, const Download& download, bool replace) {
    const COperation& op = state.operation;
    thread.SetAction("Create object");
    ZORObjectClient object;
    object.FullInit(op.schemaClient, op.objectName, FullObjectPath(op));
    if (replace) {
        CheckDownload(download.text, false);
        if (state.cancel) return;
        object.PutXml(download.text);
        object.Delete();
        object.PutXml(WithState5As(download.text, u'6'));
    } else {
        object.PutXml(download.text);
    }
    if (state.cancel) return;
    thread.SetAction("Save");
    object.Save();
}

// The old collection's stored objects become deletions and the downloaded ones are added
// to it as insertions: one save, which deletes before it inserts and writes each table
// once, so a failure or a crash leaves the old catalogue or the new one.
void ReplaceCollection(CSyncState& state, CActivity& thread, const Download& download) {
    const COperation& op = state.operation;
    const auto [parent, relationship] = SplitObjectName(op.objectName);
    const std::u16string path = FullObjectPath(op);
    CheckDownload(download.text, true);
    thread.SetAction("Downloaded collection");
    ZORCollectionClient downloaded;
    downloaded.FullInit(op.schemaClient, parent, relationship, path);
    downloaded.PutXml(download.text);
    const LONG n = downloaded.Count();
    thread.SetAction("Old collection");
    ZORCollectionClient old;
    old.FullInit(op.schemaClient, parent, relationship, path);
    old.Load(op.xpath, op.deep);
    old.PutXml(WithState5As(old.Xml(), u'1'));
    thread.SetAction("New objects");
    for (LONG i = 0; i < n; ++i) {
        ZORObjectClient item = downloaded.Item(i);
        item.PutXml(WithState5As(item.Xml(), u'6'));
        old.Add(item);
    }
    if (state.cancel) return;
    thread.SetAction("Save");
    old.Save();
}

// The upload's reply: a ResponseError root (any letter case) is the host's refusal.
void CheckUploadReply(const std::u16string& reply) {
    Platform::XmlDocument document = Platform::XmlDocument::New();
    if (!document.loadXML(reply)) return;
    const Platform::XmlNode root = document.documentElement();
    if (!root || Platform::ToLowerAscii(root.nodeName()) != u"responseerror") return;
    const std::u16string description = root.getAttribute(u"description").value_or(u"");
    throw XError(768, CBstr(description.c_str()));
}

}  // namespace

std::pair<std::u16string, std::u16string> SplitObjectName(const std::u16string& name) {
    const std::size_t slash = name.find(u'/');
    if (slash == std::u16string::npos) return {u"", name};
    return {name.substr(0, slash), name.substr(slash + 1)};
}

std::u16string FullObjectPath(const COperation& op) {
    return op.schemaClient + u"/" + op.objectName + op.xpath;
}

std::u16string WithState5As(const std::u16string& xml, char16_t to) {
    CBstr text(xml.data(), static_cast<unsigned int>(xml.size()));
    const char16_t replacement[] = {u'd', u'a', u's', u':', u's', u't', u'a',
                                    u't', u'e', u'=', u'"', to,   u'"', 0};
    text.Replace(u"das:state=\"5\"", replacement);
    return std::u16string(text.c_str(), text.Length());
}

void RemoteLoadThreadProc(CSyncState& state, CActivity& thread) {
    const std::optional<Download> download = Fetch(state, thread);
    if (!download) return;
    if (state.operation.collection) {
        StoreCollection(state, thread, *download);
    } else {
        StoreObject(state, thread, *download, download->replace);
    }
}

void RemoteReplaceThreadProc(CSyncState& state, CActivity& thread) {
    const std::optional<Download> download = Fetch(state, thread);
    if (!download) return;
    if (state.operation.collection) {
        ReplaceCollection(state, thread, *download);
    } else {
        StoreObject(state, thread, *download, true);
    }
}

void RemoteSaveThreadProc(CSyncState& state, CActivity& thread) {
    const COperation& op = state.operation;
    CProgress& progress = state.Progress();
    progress.Add(5, u"Packaging");
    thread.SetAction("Pack");
    CXMLPackage package;
    package.Pack(op.objectXml, false);
    CByteBufferPtr bytes = package.TakeBuffer();
    progress.SetLast(CProgressMessage::kStatus, kStatusDone);
    if (state.cancel) return;
    thread.SetAction("Http transfer");
    COperation upload = op;
    upload.deep = false;
    CByteBufferPtr reply;
    bool replace = false;
    HttpTransfer(state, "RemoteSave", "POST", upload, bytes->Data(),
                 static_cast<DWORD>(bytes->Size()), &reply, &replace);
    if (!reply) return;
    CheckUploadReply(BufferText(*reply));
}

}  // namespace Brenmoor::Tidewell
