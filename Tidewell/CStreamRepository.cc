/*
 * Reads a stored revision of an object into a byte-array VARIANT. LoadXML drives the work: it
 * takes the revision number out of the XPath, has getFileRoot open the schema's repository root,
 * and has getFileSpec turn schema, object name, XPath and revision into a path below that root.
 * ReadWhole then copies the opened file into a CSafeArray and hands the array to the caller. A
 * missing revision, model or file ends in false, whereas refused names and read failures are
 * thrown. No state is kept between calls.
 */
#include "Tidewell/CStreamRepository.h"

#include "FileLibrary/CFileLib.h"
#include "MetaLibrary/MetaModel.h"
#include "MetaLibrary/MetaObject.h"
#include "MetaLibrary/MetaQuery.h"
#include "MetaLibrary/MetaRelationship.h"
#include "MetaLibrary/SchemaSingleton.h"
#include "Platform/Text/Text.h"
#include "Plinth/CCWEventLogBridge.h"
#include "Plinth/CRegistryEx.h"
#include "Plinth/cwtry"
#include "Tidewell/CSafeArray.h"
#include "Tidewell/Raise.h"
#include "Tidewell/XPathTerms.h"

namespace Brenmoor::Tidewell {

using CoreLibrary::CActivity;
using CoreLibrary::CBstr;
using CoreLibrary::XError;
using FileLibrary::CAbcFile;
using MetaLibrary::CMetaModel;
using MetaLibrary::CMetaObject;
using MetaLibrary::CSchemaSingleton;

namespace {

const WCHAR* const kDefaultRoot = u"c:\\Revisions\\";

// Whether a piece of outside input may become one folder name below the root.
bool SafeComponent(const std::u16string& text, bool allowColon) {
    // The views are built with explicit lengths so that the NUL at the end of each literal belongs
    // to the searched set; a view made from the pointer alone would stop before it. The ".." test
    // matches anywhere in the text, so "a..b" is refused as well as "..".
    return text.find_first_of(allowColon
                                  ? std::u16string_view(u"\\/\0", 3)
                                  : std::u16string_view(u"\\/:\0", 4)) == std::u16string::npos &&
           text.find(u"..") == std::u16string::npos;
}

void RequireSafe(const std::u16string& text, bool allowColon) {
    if (!SafeComponent(text, allowColon)) Raise(768, u"Invalid revision file path(%s)", text);
}

std::u16string Text(const CBstr& text) { return std::u16string(text.c_str(), text.Length()); }

// The object's relationships to itself that read its default query.
std::u16string DefaultRelationships(CActivity& frame, const std::u16string& schema,
                                    const std::u16string& objectName) {
    // Both returns below pop the activity pushed here, so the caller's frame is back at its own
    // level when the path is continued. A new early return needs the same PopActivity.
    frame.PushActivity("Get default relationship");
    std::u16string folders;
    frame.SetAction("Get model");
    CMetaModel* model = CSchemaSingleton::getModel(schema.c_str());
    frame.SetAction("Get object");
    CMetaObject* object = model ? model->getObject(objectName.c_str()) : nullptr;
    if (object == nullptr) {  // no file can be laid out for it: the open then fails
        frame.PopActivity();
        return folders;
    }
    frame.SetAction("Get query");
    // An object without a default query leaves this empty, and then just the relationships that
    // name no query are taken below.
    const CBstr query = object->getDefaultQuery() ? object->getDefaultQuery()->getId() : CBstr();
    frame.SetAction("Get relationship count");
    for (int i = 0; i < object->getRelationshipCount(); ++i) {
        frame.SetAction("Get relationship");
        const MetaLibrary::CMetaRelationship* r = object->getRelationship(i);
        frame.SetAction("Get relationship child");
        if (r->getChildObject() != object) continue;
        frame.SetAction("Get relationship name");
        const CBstr name = r->getQueryName();
        // Each match adds a folder, in the order the schema lists them. In the Client schema,
        // Customer has CustomerByLoginID on its default query, so the result is
        // "CustomerByLoginID\" and the file lies in "Client\Customer\CustomerByLoginID\".
        if (name.Length() == 0 || name == query) folders += Text(r->getName()) + u"\\";
    }
    frame.PopActivity();
    return folders;
}

// Reads the opened file whole into a byte array.
void ReadWhole(CActivity& frame, CAbcFile& file, VARIANT* length, VARIANT* bytes) {
    frame.SetAction("Get file length");
    DWORD size = 0;
    CBstr error;
    if (!file.GetLength(&size)) {
        file.GetLastError(error);
        throw XError(768, error);
    }
    frame.SetAction("Create safe array");
    CSafeArray array;
    array.Create(size);
    frame.SetAction("File read");
    DWORD done = 0;
    const bool read = file.Read(array.Access(), size, &done);
    array.Unaccess();
    // A short read counts as a failure too: the array was created with size bytes, and accepting
    // fewer would hand out trailing zeros as file content.
    if (!read || done != size) {
        file.GetLastError(error);
        throw XError(768, error);
    }
    frame.SetAction("File close");
    file.Close();
    frame.SetAction("Array detach");
    // The array is handed over after the read and the close, so a failure before this point leaves
    // the caller's VARIANTs untouched and the wrapper frees the array. VariantClear on length
    // needs a VARIANT that the caller has initialised.
    array.Detach(bytes);
    VariantClear(length);
    length->vt = VT_I4;
    length->lVal = static_cast<LONG>(size);
}

}  // namespace

std::unique_ptr<CAbcFile> CStreamRepository::getFileRoot(const std::u16string& schema) {
    CActivity activity("CStreamRepository::getFileRoot");
    try {
        activity.SetAction("Get model");
        CMetaModel* model = CSchemaSingleton::getModel(schema.c_str());
        // LoadXML takes the null as "nothing stored" and returns false, so an unknown schema is no
        // error here.
        if (model == nullptr) return nullptr;
        activity.SetAction("Get key name");
        const CBstr key = model->getRegistryKey();
        activity.SetAction("Get key value");
        CBstr root;
        CoreLibrary::CRegistryEx::GetValue(HKEY_LOCAL_MACHINE, key.c_str(), u"StreamRepository",
                                           root, kDefaultRoot);
        activity.SetAction("Get file");
        return std::unique_ptr<CAbcFile>(FileLibrary::CFileLib::getFile(root.c_str()));
    }
    CW_CATCH_INNER(activity)
}

std::u16string CStreamRepository::getFileSpec(const std::u16string& schema,
                                              const std::u16string& objectName,
                                              const std::u16string& xpath, bool collection,
                                              LONG revision) {
    CActivity activity("CStreamRepository::getFileSpec");
    try {
        activity.SetAction("Get predicates");
        // Object name and XPath are parsed as one expression. For Client, "Product" and
        // "[@StoreID=2][@Revision=12]" there is one step, Product, with two terms; the path grows
        // from "Client\" to "Client\Product\", then "StoreID=2\" is added, the revision term is
        // skipped and "12.zor" ends it.
        const std::vector<XPathStep> steps = ReadXPath(objectName + xpath);
        RequireSafe(schema, false);
        std::u16string spec = schema + u"\\";
        for (const XPathStep& step : steps) {
            RequireSafe(step.name, false);
            spec += step.name + u"\\";
        }
        if (collection && steps.size() == 1) {
            spec += DefaultRelationships(activity, schema, steps.front().name);
        }
        activity.SetAction("Handle predicates");
        // Predicates follow after the names of all steps, not next to their own step, so
        // "Customer[@CustomerID=1]/Favourites" would give "Customer\Favourites\CustomerID=1\".
        for (const XPathStep& step : steps) {
            for (const XPathTerm& term : step.terms) {
                if (IsRevisionTerm(term)) continue;
                RequireSafe(term.attribute, false);
                // A colon is allowed in a value because attribute and operator stand before it in
                // the same folder name, so it cannot form a drive prefix as the step name "c:"
                // would.
                RequireSafe(term.value, true);
                spec += term.attribute + term.op + term.value + u"\\";
            }
        }
        activity.SetAction("Format file");
        return spec + Platform::Utf8ToWide(std::to_string(revision)) + u".zor";
    }
    CW_CATCH_INNER(activity)
}

bool CStreamRepository::LoadXML(const std::u16string& schema, const std::u16string& objectName,
                                const std::u16string& xpath, bool collection, bool /*deep*/,
                                VARIANT* length, VARIANT* bytes, LONG* revision) {
    CActivity activity("CStreamRepository::LoadXML");
    try {
        activity.SetAction("Find revision predicate");
        *revision = FindRevision(xpath).value_or(-1);
        if (*revision == -1) return false;
        const std::unique_ptr<CAbcFile> file = getFileRoot(schema);
        if (!file) return false;
        activity.SetAction("Get file spec");
        const std::u16string spec = getFileSpec(schema, objectName, xpath, collection, *revision);
        file->SetFileName(spec.c_str());
        activity.SetAction("Open revision file");
        if (!file->Open()) {
            activity.SetAction("Warning");
            CBstr error, warning;
            file->GetLastError(error);
            warning.Format(u"Tidewell failed to open stream(%s) error(%s)", spec.c_str(),
                           error.c_str());
            CoreLibrary::CCWEventLogBridge::_Warning(warning.c_str(), u"CStreamRepository::LoadXML",
                                                     0);
            activity.SetAction("Open update file");
            // The same call with revision 0 gives the same folder, so "12.zor" becomes "0.zor".
            // *revision keeps the number from the XPath even when the update file supplies the
            // bytes. If revision 0 itself was asked for, both attempts use the same path.
            file->SetFileName(getFileSpec(schema, objectName, xpath, collection, 0).c_str());
            if (!file->Open()) return false;
        }
        ReadWhole(activity, *file, length, bytes);
        return true;
    }
    CW_CATCH_INNER(activity)
}

}  // namespace Brenmoor::Tidewell
