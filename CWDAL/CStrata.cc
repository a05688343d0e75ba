/*
 * Serves the data access calls, whether made directly or through the dispatch table, whose Call
 * methods unpack the arguments and run the same public methods. A method with a result checks and
 * clears the result pointer, then gives Boundary a lambda, so that an exception in the work ends
 * as an HRESULT. Reads resolve the path, let the composer write XML for its keys into a growing
 * buffer and copy that text into a BSTR the caller must free. A sorted read adds a second pass,
 * which sorts the unsorted text into a new buffer.
 */
#include "CWDAL/CStrata.h"

#include <functional>

#include "CWDAL/CExeModule.h"
#include "CWDAL/CObjectComposer.h"
#include "CWDAL/CObjectDecomposer.h"
#include "CWDAL/CObjectDecomposer2.h"
#include "CWDAL/CQRC.h"
#include "CWDAL/CXMLSort.h"
#include "CWDAL/CXPathProcessor.h"
#include "CWDAL/Formatted.h"
#include "CWDAL/ObjectXml.h"
#include "CWDAL/ValueText.h"
#include "Plinth/CForwardOnlyString.h"
#include "Plinth/cwtry"

namespace Brenmoor::Strata {

using CoreLibrary::CActivity;
using CoreLibrary::CForwardOnlyString;
using CoreLibrary::CForwardOnlyXML;
using CoreLibrary::XError;
using Platform::DispatchCall;

namespace {

// Results grow in steps of this many bytes.
constexpr int kResultGrowth = 65536;

// A null BSTR is a legal empty string in COM, so a null argument is treated as empty text.
CBstr Text(BSTR text) { return text != nullptr ? CBstr(text) : CBstr(); }

// The text written into a result buffer, taken with its known length.
CBstr Text(const CForwardOnlyString& buffer) {
    // A buffer without a text pointer gives an empty CBstr instead of one constructed from null.
    return buffer.c_str() != nullptr ? CBstr(buffer.c_str(), buffer.Length()) : CBstr();
}

// A result handed out: the one copy of its text, into a new BSTR (null when memory runs
// out). A result written into a buffer goes out from there, never through a CBstr.
BSTR HandOut(const CBstr& text) { return SysAllocStringLen(text.c_str(), text.Length()); }
// For a null pointer with length 0, SysAllocStringLen still returns a zero-length BSTR, so an
// empty result is not mistaken for lack of memory in Boundary.
BSTR HandOut(const CForwardOnlyString& buffer) {
    return SysAllocStringLen(buffer.c_str(), buffer.Length());
}

// VARIANT_TRUE is -1, so a direct caller that passes 1 gets a shallow read.
bool IsDeep(VARIANT_BOOL loadAll) { return loadAll == VARIANT_TRUE; }

// The method's work inside its error boundary: the module's start checked, the BSTR the
// work hands out given to the caller (result may be null for a method without one, whose
// work gives null).
HRESULT Boundary(const char* name, BSTR* result, const std::function<BSTR(CActivity&)>& work) {
    CActivity activity(name);
    CActivity main("main", &activity);
    HRESULT hr = S_OK;
    try {
        // Checked inside the try, so that a module that has not started is reported through the
        // same error path as a failure of the work.
        CExeModule::Get().CheckStarted();
        BSTR text = work(main);
        // Reached only when the work did not throw; after an exception the caller's pointer keeps
        // the null the method stored before calling Boundary.
        if (result != nullptr) {
            *result = text;
            // A method with a result hands out null only when the allocation failed, since even
            // empty text has a BSTR.
            if (text == nullptr) hr = E_OUTOFMEMORY;
        }
    }
    // No C++ exception may cross a COM method, so the macro ends it here and leaves the failure in
    // hr.
    CW_CATCH_BOUNDARY(main, hr)
    return hr;
}

// The path resolved with keys; position() terms set apart for sorted selection.
void LoadPath(CXPathProcessor& path, BSTR text, bool positionApart) {
    MetaLibrary::CSchemaSingleton schemas;
    path.Load(Text(text).c_str(), schemas, true, positionApart);
}

// Select and SelectEx name their root after the last relationship.
void RequireRelationship(const CXPathProcessor& path, BSTR text) {
    if (path.GetRootName().Length() == 0) {
        throw XError(8960, CBstr(u"XPath must end with a relationship (") + Text(text) + u")");
    }
}

CCachingMeta CachingOf(const CXPathProcessor& path) {
    return getCachingMeta(path.GetModelName().c_str(), path.GetObjectName().c_str(),
                          path.GetQueryName().c_str());
}

// A read of the path's objects by `keys` into `buffer`: inside a root element named after
// the last relationship, or (no root) the first object's element alone.
void Read(CForwardOnlyString& buffer, const CXPathProcessor& path, CKeyMap keys, bool deep,
          bool root) {
    // The key map comes in by value, so whatever the composer does to it leaves the caller's map
    // alone. The writer only borrows the buffer, which the caller reads after this returns.
    CForwardOnlyXML writer;
    writer.SetBuffer(&buffer);
    CForwardOnlyXML* parent =
        root ? InsertObjectNode(&writer, path.GetRootName().c_str(), kStateRead) : &writer;
    CObjectComposer().ReadKeyed(parent, path.GetModelName().c_str(), path.GetObjectName().c_str(),
                                path.GetQueryName().c_str(), keys, deep, !root);
    writer.CloseNode();
}

// For results that pass through the cache or go on to the sort, both of which need the text
// outside the buffer.
CBstr Read(const CXPathProcessor& path, CKeyMap keys, bool deep, bool root) {
    CForwardOnlyString buffer(kResultGrowth);
    Read(buffer, path, std::move(keys), deep, root);
    return Text(buffer);
}

// Select and SelectObject: the read handed out, through the cache when the object's
// caching is on; with it off straight from the buffer it was written into.
BSTR ReadOut(const CXPathProcessor& path, bool deep, ResultForm form) {
    const bool root = form == ResultForm::Collection;
    const CCachingMeta caching = CachingOf(path);
    if (caching.IsCachingOn()) {
        // Depth and form are part of the key because each changes the text: one path read deep by
        // Select, shallow by Select and deep by SelectObject needs three entries.
        return HandOut(ReadThroughCache(caching, CacheKey(path.GetNormalisedPath(), deep, form),
                                        [&] { return Read(path, path.GetKeys(), deep, root); }));
    }
    CForwardOnlyString buffer(kResultGrowth);
    Read(buffer, path, path.GetKeys(), deep, root);
    return HandOut(buffer);
}

}  // namespace

const Platform::DispatchTable<CStrata>& CStrata::Table() {
    // Built once, on the first call, and shared by all objects. The type lists follow the
    // parameter order, and the Call methods fetch arguments by the same positions, so a changed
    // signature must be changed in both places.
    static const Platform::DispatchTable<CStrata> table{
        {u"Select",
         DISPID_Strata_Select,
         DISPATCH_METHOD,
         {VT_BSTR, VT_BSTR, VT_BOOL},
         &CStrata::CallSelect},
        {u"SelectObject",
         DISPID_Strata_SelectObject,
         DISPATCH_METHOD,
         {VT_BSTR, VT_BOOL},
         &CStrata::CallSelectObject},
        {u"Write", DISPID_Strata_Write, DISPATCH_METHOD, {VT_BSTR, VT_BSTR}, &CStrata::CallWrite},
        {u"FlushCache", DISPID_Strata_FlushCache, DISPATCH_METHOD, {}, &CStrata::CallFlushCache},
        {u"WriteCollection",
         DISPID_Strata_WriteCollection,
         DISPATCH_METHOD,
         {VT_BSTR, VT_BSTR},
         &CStrata::CallWriteCollection},
        {u"SelectEx",
         DISPID_Strata_SelectEx,
         DISPATCH_METHOD,
         {VT_BSTR, VT_BSTR, VT_BOOL},
         &CStrata::CallSelectEx},
    };
    return table;
}

// The first argument is ignored: the root element takes its name from the path's last
// relationship.
HRESULT CStrata::Select(BSTR, BSTR bsQuery, VARIANT_BOOL bLoadAll, BSTR* pResult) {
    // Tested before Boundary, which takes a null pointer to mean a method without a result and
    // would drop the text.
    if (pResult == nullptr) return E_POINTER;
    *pResult = nullptr;
    return Boundary("CStrata::Select()", pResult, [&](CActivity&) {
        CXPathProcessor path;
        LoadPath(path, bsQuery, false);
        // Comes before ReadOut, so a refused path reaches neither the cache nor the data source.
        RequireRelationship(path, bsQuery);
        return ReadOut(path, IsDeep(bLoadAll), ResultForm::Collection);
    });
}

// A path need not end with a relationship here, because the object's element is written without a
// root that would need a name.
HRESULT CStrata::SelectObject(BSTR bsObjProps, VARIANT_BOOL bLoadAll, BSTR* pResult) {
    if (pResult == nullptr) return E_POINTER;
    *pResult = nullptr;
    return Boundary("CStrata::SelectObject()", pResult, [&](CActivity&) {
        CXPathProcessor path;
        LoadPath(path, bsObjProps, false);
        return ReadOut(path, IsDeep(bLoadAll), ResultForm::Object);
    });
}

HRESULT CStrata::Write(BSTR bsData, BSTR bsPath, BSTR* pbsPrimaryKey) {
    if (pbsPrimaryKey == nullptr) return E_POINTER;
    *pbsPrimaryKey = nullptr;
    return Boundary("CStrata::Write()", pbsPrimaryKey, [&](CActivity&) {
        return HandOut(
            CObjectDecomposer(CExeModule::Get().ProgID()).Write(Text(bsData), Text(bsPath)));
    });
}

HRESULT CStrata::FlushCache() {
    // The null result pointer tells Boundary to expect no text, so the null returned below is not
    // reported as out of memory.
    return Boundary("CStrata::FlushCache()", nullptr, [](CActivity&) -> BSTR {
        CQRC().Clear();
        return nullptr;
    });
}

HRESULT CStrata::WriteCollection(BSTR bsData, BSTR bsPath, BSTR* pbsPrimaryKey) {
    if (pbsPrimaryKey == nullptr) return E_POINTER;
    *pbsPrimaryKey = nullptr;
    return Boundary("CStrata::WriteCollection()", pbsPrimaryKey, [&](CActivity&) {
        return HandOut(CObjectDecomposer2().WriteCollection(Text(bsData), Text(bsPath)));
    });
}

HRESULT CStrata::SelectEx(BSTR bsQuery, BSTR sOrderBy, VARIANT_BOOL bLoadAll, BSTR* psXml) {
    if (psXml == nullptr) return E_POINTER;
    *psXml = nullptr;
    return Boundary("CStrata::SelectEx()", psXml, [&](CActivity& main) {
        // Each action is set before the step it names, so that a failure is put down to the right
        // step.
        main.SetAction("Load XPath");
        CXPathProcessor path;
        LoadPath(path, bsQuery, true);
        RequireRelationship(path, bsQuery);
        main.SetAction("Remove position statements");
        CPositionList positions;
        CKeyMap keys;
        // A position counts in the sorted order, which is unknown until the sort, so these terms
        // must not reach the read as keys. A path with position() < 4 and a key on Status gives
        // one entry in positions, operator < with value 4, and one in keys.
        for (const auto& [name, entry] : path.GetKeys()) {
            if (entry.attribute == kPositionAttribute)
                positions.emplace_back(entry.op.c_str(), ValueText(entry.value).c_str());
            else
                keys.emplace(name, entry);
        }
        main.SetAction("Get query");
        const bool deep = IsDeep(bLoadAll);
        // The order is left out of the key because the text is stored before sorting: two calls
        // that differ only in sOrderBy can share one entry.
        const CBstr unsorted = ReadThroughCache(
            CachingOf(path), CacheKey(path.GetNormalisedPath(), deep, ResultForm::Collection),
            [&] { return Read(path, keys, deep, true); });
        main.SetAction("Write xml");
        CForwardOnlyString buffer(kResultGrowth);
        CForwardOnlyXML writer;
        writer.SetBuffer(&buffer);
        CForwardOnlyXML* root = InsertObjectNode(&writer, path.GetRootName().c_str(), kStateRead);
        main.SetAction("Sort");
        CXMLSort sort;
        // The sort reports failure by returning false, not by throwing; raising it here drops the
        // partly written buffer and sends the sort's message to the caller.
        if (!sort.sort(unsorted.c_str(), *path.GetObject(), Text(sOrderBy).c_str(), positions,
                       root)) {
            main.SetAction("Sort error");
            throw XError(8970, Formatted(u"Error sorting collection(%s) order(%s) message(%s)",
                                         path.GetNormalisedPath().c_str(), Text(sOrderBy).c_str(),
                                         sort.GetLastError().c_str()));
        }
        main.SetAction("Make result string");
        // Must come before the copy, or the text handed out would lack the root's end tag.
        writer.CloseNode();
        return HandOut(buffer);
    });
}

// ReturnText supplies the result pointer. boolVal is read without a look at the variant's type,
// which relies on the VT_BOOL declared in the table.
HRESULT CStrata::CallSelect(DispatchCall& call) {
    return call.ReturnText([&](BSTR* result) {
        return Select(call.Bstr(0), call.Bstr(1), call.Arg(2).boolVal, result);
    });
}

HRESULT CStrata::CallSelectObject(DispatchCall& call) {
    return call.ReturnText(
        [&](BSTR* result) { return SelectObject(call.Bstr(0), call.Arg(1).boolVal, result); });
}

HRESULT CStrata::CallWrite(DispatchCall& call) {
    return call.ReturnText([&](BSTR* result) { return Write(call.Bstr(0), call.Bstr(1), result); });
}

// With neither arguments nor a result, the call needs no ReturnText.
HRESULT CStrata::CallFlushCache(DispatchCall&) { return FlushCache(); }

HRESULT CStrata::CallWriteCollection(DispatchCall& call) {
    return call.ReturnText(
        [&](BSTR* result) { return WriteCollection(call.Bstr(0), call.Bstr(1), result); });
}

HRESULT CStrata::CallSelectEx(DispatchCall& call) {
    return call.ReturnText([&](BSTR* result) {
        return SelectEx(call.Bstr(0), call.Bstr(1), call.Arg(2).boolVal, result);
    });
}

}  // namespace Brenmoor::Strata
