/*
 * Builds the XPath of a download from local data, packs local data into a pair of VARIANTs, and
 * unpacks such a pair to save it. The three entry points keep nothing between calls: the store,
 * client and package objects they use are locals that go away on return. Names are split and paths
 * joined by the helpers of SyncFlows, so local and remote work address the same data. Failures
 * leave as exceptions, and the CActivity is told the step about to run.
 */
#include "Tidewell/LocalFlows.h"

#include "MetaLibrary/MetaModel.h"
#include "MetaLibrary/MetaObject.h"
#include "MetaLibrary/MetaRelationship.h"
#include "MetaLibrary/SchemaSingleton.h"
#include "Plinth/XError.h"
#include "Tidewell/CAttributeReader.h"
#include "Tidewell/CStreamRepository.h"
#include "Tidewell/CXMLPackage.h"
#include "Tidewell/Raise.h"
#include "Tidewell/SyncFlows.h"
#include "Tidewell/XPathTerms.h"
#include "Tidewell/ZORClients.h"

namespace Brenmoor::Tidewell {

using CoreLibrary::CActivity;
using CoreLibrary::CBstr;
using CoreLibrary::XError;
using MetaLibrary::CMetaModel;
using MetaLibrary::CSchemaSingleton;

namespace {

// Turns a null lookup into a throw, so callers can chain on the reference without a check.
CMetaModel& RequireModel(const std::u16string& schema) {
    CMetaModel* model = CSchemaSingleton::getModel(schema.c_str());
    if (model == nullptr) Raise(770, u"Model(%s) not found", schema);
    return *model;
}

// The element name of the objects at the object name: the object itself, or the child
// object of the relationship after the "/".
std::u16string ElementName(CActivity& frame, const COperation& op) {
    frame.SetAction("Get object name");
    const auto [object, relationship] = SplitObjectName(op.objectName);
    // A plain "Store" splits into an empty parent and "Store", so the name itself is the answer
    // and no model is needed.
    if (object.empty()) return relationship;
    frame.SetAction("Resolve relationship");
    MetaLibrary::CMetaObject* parent = RequireModel(op.schemaClient).getObject(object.c_str());
    if (parent == nullptr) Raise(768, u"Object(%s) not found", object);
    // The split is at the first "/", so "A/B/C" would look for a relationship "B/C" on A.
    MetaLibrary::CMetaRelationship* r = parent->getRelationship(relationship.c_str());
    if (r == nullptr || r->getChildObject() == nullptr)
        Raise(768, u"Relationship(%s) not found", op.objectName);
    const CBstr child = r->getChildObject()->getName();
    return std::u16string(child.c_str(), child.Length());
}

}  // namespace

std::u16string DownloadXPath(const COperation& op, CActivity& frame) {
    if (FindRevision(op.xpath)) return op.xpath;
    frame.SetAction("Create Strata");
    Platform::ComPtr<IStrata> strata = CreateStrata();
    frame.SetAction("Strata select object");
    const std::u16string local = SelectObject(strata.Get(), FullObjectPath(op));
    const std::u16string element = ElementName(frame, op);
    frame.SetAction("Get revision attribute");
    CBstr revision(u"0");
    CAttributeReader().read(local.c_str(), CBstr(element.c_str()), CBstr(u"Revision"), revision);
    // The predicate goes after the caller's own: "[@StoreID=1]" with a stored revision of 12
    // becomes "[@StoreID=1][@Revision=12]".
    const std::u16string xpath =
        op.xpath + u"[@Revision=" + std::u16string(revision.c_str(), revision.Length()) + u"]";
    FindRevision(xpath);  // refuses a stored revision that is no whole number
    return xpath;
}

void LocalLoad(CActivity& frame, const COperation& op, VARIANT* length, VARIANT* bytes) {
    // Called only for its throw, so an unknown schema is reported before the revision files or the
    // store are tried.
    RequireModel(op.schemaClient);
    frame.SetAction("Load stream");
    LONG revision = -1;
    // On true, length and bytes are already filled and must not be packed again.
    if (CStreamRepository::LoadXML(op.schemaClient, op.objectName, op.xpath, op.collection, op.deep,
                                   length, bytes, &revision)) {
        return;
    }
    std::u16string xml;
    if (op.collection) {
        frame.SetAction("Create collection");
        ZORCollectionClient collection;
        collection.Init(op.schemaClient, op.objectName);
        collection.Load(op.xpath, op.deep);
        frame.SetAction("Get xml");
        xml = collection.Xml();
    } else {
        frame.SetAction("Create object");
        ZORObjectClient object;
        object.Init(op.schemaClient, op.objectName);
        object.Load(op.xpath, op.deep);
        frame.SetAction("Get xml");
        xml = object.Xml();
    }
    frame.SetAction("Package xml");
    // GetVariant takes bytes before length, the reverse of LocalLoad's own parameters; both are
    // VARIANT pointers, so a swap would still compile.
    CXMLPackage package;
    package.Pack(xml, false);
    package.GetVariant(bytes, length);
}

void LocalSave(CActivity& frame, const COperation& op, const VARIANT* length,
               const VARIANT* bytes) {
    frame.SetAction("Unpack");
    CXMLPackage package;
    bool replace = false;
    // Unpacking comes before any client is created, so a bad package fails with nothing stored.
    if (FAILED(package.Unpack(bytes, length, &replace))) throw XError(768, package.Message());
    const CBstr unpacked = package.Text();
    const std::u16string text(unpacked.c_str(), unpacked.Length());
    const std::u16string path = FullObjectPath(op);
    if (op.collection) {
        frame.SetAction("Create collection");
        // A collection's FullInit wants the two halves, "Store" and "Products" for
        // "Store/Products", while an object's takes the name whole.
        const auto [parent, relationship] = SplitObjectName(op.objectName);
        ZORCollectionClient collection;
        collection.FullInit(op.schemaClient, parent, relationship, path);
        collection.PutXml(text);
        frame.SetAction("Save");
        collection.Save();
    } else {
        frame.SetAction("Create object");
        ZORObjectClient object;
        object.FullInit(op.schemaClient, op.objectName, path);
        object.PutXml(text);
        frame.SetAction("Save");
        object.Save();
    }
}

}  // namespace Brenmoor::Tidewell
