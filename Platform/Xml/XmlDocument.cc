// Documents: creation by ProgID, safe parsing, parse errors, node factories and
// document properties.
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xpathInternals.h>

#include <atomic>
#include <climits>
#include <mutex>

#include "Platform/Files/FileSystem.h"
#include "Platform/Files/Path.h"
#include "Platform/Text/Text.h"
#include "Platform/Xml/XmlInternal.h"

namespace Brenmoor::Platform {
namespace XmlDetail {

// ---- Parsing ------------------------------------------------------------------------

void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

namespace {

struct ParseState {
    XmlParseError error;
    bool failed = false;
};

ParseState& StateOf(void* ctx) {
    return *static_cast<ParseState*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}

void Record(ParseState& state, int code, const char* message, int line, int column) {
    if (state.failed) return;  // the first error is the one worth reporting
    state.failed = true;
    state.error.errorCode = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x8000 + (code & 0x7FFF));
    std::string reason = message != nullptr ? message : "The document could not be parsed.";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    state.error.reason = FromUtf8(std::string_view(reason));
    state.error.line = line;
    state.error.linepos = column;
}

void OnError(void* ctx, xmlErrorPtr e) {
    if (e->level < XML_ERR_ERROR) return;  // warnings do not fail a parse
    Record(StateOf(ctx), e->code, e->message, e->line, e->int2);
}

// External entities would read files or the network: refused outright. Internal
// entities are expanded by libxml2, which refuses expansion bombs itself.
void OnEntityDecl(void* ctx, const xmlChar* name, int type, const xmlChar* publicId,
                  const xmlChar* systemId, xmlChar* content) {
    if (type == XML_EXTERNAL_GENERAL_PARSED_ENTITY ||
        type == XML_EXTERNAL_GENERAL_UNPARSED_ENTITY || type == XML_EXTERNAL_PARAMETER_ENTITY) {
        auto ctxt = static_cast<xmlParserCtxtPtr>(ctx);
        std::string message = "External entity '" +
                              std::string(reinterpret_cast<const char*>(name)) +
                              "' is not allowed.";
        Record(StateOf(ctx), XML_ERR_EXT_ENTITY_STANDALONE, message.c_str(),
               xmlSAX2GetLineNumber(ctx), xmlSAX2GetColumnNumber(ctx));
        xmlStopParser(ctxt);
        return;
    }
    xmlSAX2EntityDecl(ctx, name, type, publicId, systemId, content);
}

}  // namespace

bool ParseInto(DocImpl* doc, const std::string& bytes, bool forceUtf8, const std::u16string& url) {
    InitLibrary();
    ParseState state;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) return false;
    ctxt->_private = &state;
    ctxt->sax->serror = OnError;
    ctxt->sax->entityDecl = OnEntityDecl;
    // Never XML_PARSE_DTDLOAD, never XML_PARSE_HUGE (it lifts the depth and size
    // limits); entities are substituted because external ones are refused above.
    int options = XML_PARSE_NONET | XML_PARSE_NOENT | (forceUtf8 ? XML_PARSE_IGNORE_ENC : 0);
    std::string urlText = ToUtf8(url);
    xmlDocPtr fresh = nullptr;
    if (bytes.size() > static_cast<size_t>(INT_MAX)) {  // libxml2 takes an int length
        Record(state, XML_ERR_NO_MEMORY, "The document is too large.", 0, 0);
    } else {
        fresh = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()),
                                  urlText.empty() ? nullptr : urlText.c_str(),
                                  forceUtf8 ? "UTF-8" : nullptr, options);
    }
    bool ok = fresh != nullptr && !state.failed && ctxt->wellFormed && ctxt->nsWellFormed;
    if (!ok && !state.failed) {
        Record(state, ctxt->lastError.code, ctxt->lastError.message, ctxt->lastError.line,
               ctxt->lastError.int2);
    }
    xmlFreeParserCtxt(ctxt);
    if (!ok) {
        if (fresh != nullptr) xmlFreeDoc(fresh);
        fresh = xmlNewDoc(BAD_CAST "1.0");
    } else if (!doc->preserveWhiteSpace) {
        DropWhiteSpaceText(reinterpret_cast<xmlNodePtr>(fresh));
    }
    doc->Replace(fresh);
    doc->parseError = ok ? XmlParseError() : state.error;
    doc->parseError.url = url;
    return ok;
}

// ---- Selection namespaces -----------------------------------------------------------

// Parses "xmlns:a='u1' xmlns:b=\"u2\"" (a default declaration is accepted and unused).
HRESULT SetBindings(DocImpl* doc, const std::u16string& text) {
    std::string s = ToUtf8(text);
    std::vector<std::pair<std::string, std::string>> bindings;
    size_t i = 0;
    auto skip = [&] {
        while (i < s.size() && IsWhiteSpace(static_cast<xmlChar>(s[i]))) ++i;
    };
    for (skip(); i < s.size(); skip()) {
        if (s.compare(i, 5, "xmlns") != 0) return E_FAIL;
        i += 5;
        std::string prefix;
        if (i < s.size() && s[i] == ':') {
            size_t eq = s.find('=', ++i);
            if (eq == std::string::npos) return E_FAIL;
            prefix = s.substr(i, eq - i);
            i = eq;
            if (xmlValidateNCName(BAD_CAST prefix.c_str(), 0) != 0) return E_FAIL;
        }
        if (i >= s.size() || s[i] != '=' || i + 1 >= s.size() ||
            (s[i + 1] != '\'' && s[i + 1] != '"'))
            return E_FAIL;
        char quote = s[i + 1];
        size_t close = s.find(quote, i + 2);
        if (close == std::string::npos) return E_FAIL;
        if (!prefix.empty()) bindings.emplace_back(prefix, s.substr(i + 2, close - i - 2));
        i = close + 1;
    }
    doc->bindings = std::move(bindings);
    doc->selectionNamespaces = text;
    // Compiled expressions and the context carry the old prefixes.
    if (doc->xpath != nullptr) {
        xmlXPathRegisteredNsCleanup(doc->xpath);
        for (const auto& [p, uri] : doc->bindings)
            xmlXPathRegisterNs(doc->xpath, BAD_CAST p.c_str(), BAD_CAST uri.c_str());
    }
    return S_OK;
}

}  // namespace XmlDetail

using namespace XmlDetail;

namespace {

DocImpl* DocImplOf(const XmlNode& n) { return static_cast<DocImpl*>(Impl(n)); }

std::atomic<XmlUrlFetcher> g_fetcher{nullptr};

bool StartsWithNoCase(const std::u16string& s, std::u16string_view prefix) {
    return s.size() >= prefix.size() &&
           CompareNoCaseAscii(std::u16string_view(s).substr(0, prefix.size()), prefix) == 0;
}

// A URL scheme: letters, digits, '+', '-', '.' then "://" (a drive letter "C:" has no "//").
bool HasScheme(const std::u16string& s) {
    auto colon = s.find(u"://");
    if (colon == std::u16string::npos || colon < 2) return false;
    for (size_t i = 0; i < colon; ++i) {
        char16_t c = s[i];
        bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                  (i > 0 && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'));
        if (!ok) return false;
    }
    return true;
}

// "file:///C:/x%20y" -> "C:/x y"; "file:///tmp/x" -> "/tmp/x".
std::u16string FileUrlToPath(const std::u16string& url) {
    std::u16string rest = url.substr(7);
    if (rest.size() >= 3 && rest[0] == u'/' && rest[2] == u':') rest.erase(0, 1);
    std::u16string out;
    for (size_t i = 0; i < rest.size(); ++i) {
        auto hex = [](char16_t c) {
            return c >= u'0' && c <= u'9'                     ? c - u'0'
                   : (c | 0x20) >= u'a' && (c | 0x20) <= u'f' ? (c | 0x20) - u'a' + 10
                                                              : -1;
        };
        if (rest[i] == u'%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 &&
            hex(rest[i + 2]) >= 0) {
            out += static_cast<char16_t>(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
            i += 2;
        } else {
            out += rest[i];
        }
    }
    return out;
}

bool Fail(DocImpl* doc, const std::u16string& location, const char16_t* reason) {
    doc->Replace(xmlNewDoc(BAD_CAST "1.0"));
    doc->parseError = XmlParseError();
    doc->parseError.errorCode = E_FAIL;
    doc->parseError.reason = reason;
    doc->parseError.url = location;
    return false;
}

}  // namespace

// ---- Creation ----------------------------------------------------------------------

XmlDocument XmlDocument::New() { return XmlDocument(new DocImpl()); }

XmlDocument XmlDocument::FromNode(const XmlNode& node) {
    NodeImpl* impl = Impl(node);
    if (impl == nullptr || impl->doc != nullptr)
        return {};  // only a DocImpl has no document of its own
    return XmlDocument(impl);
}

bool IsXmlDocumentProgID(const std::u16string& progId) {
    static const char16_t* const kProgIds[] = {u"MSXML2.DOMDocument", u"MSXML2.DOMDocument.3.0",
                                               u"Msxml2.DOMDocument.4.0"};
    for (const char16_t* p : kProgIds) {
        if (CompareNoCaseAscii(progId, p) == 0) return true;
    }
    return false;
}

HRESULT CreateXmlDocument(const std::u16string& progId, XmlDocument& document) {
    document = XmlDocument();
    if (!IsXmlDocumentProgID(progId))
        return static_cast<HRESULT>(0x80040154);  // REGDB_E_CLASSNOTREG
    document = XmlDocument::New();
    return S_OK;
}

void SetXmlUrlFetcher(XmlUrlFetcher fetcher) { g_fetcher.store(fetcher); }

// ---- Loading ------------------------------------------------------------------------

bool XmlDocument::loadXML(const std::u16string& text) {
    DocImpl* doc = DocImplOf(*this);
    if (doc == nullptr) return false;
    std::u16string_view body(text);
    if (!body.empty() && body.front() == 0xFEFF) body.remove_prefix(1);
    return ParseInto(doc, ToUtf8(body), true, std::u16string());
}

bool XmlDocument::load(const std::u16string& location) {
    DocImpl* doc = DocImplOf(*this);
    if (doc == nullptr) return false;
    std::string bytes;
    if (HasScheme(location) && !StartsWithNoCase(location, u"file://")) {
        XmlUrlFetcher fetch = g_fetcher.load();
        if (fetch == nullptr || !fetch(location, bytes)) {
            return Fail(doc, location, u"The resource could not be retrieved.");
        }
        return ParseInto(doc, bytes, false, location);
    }
    std::u16string path =
        StartsWithNoCase(location, u"file://") ? FileUrlToPath(location) : location;
    std::string native;
    if (!NativePath(path, &native) || ReadWholeFile(native, &bytes) != ERROR_SUCCESS) {
        return Fail(doc, location, u"The system cannot locate the object specified.");
    }
    return ParseInto(doc, bytes, false, location);
}

XmlParseError XmlDocument::parseError() const {
    DocImpl* doc = DocImplOf(*this);
    return doc == nullptr ? XmlParseError() : doc->parseError;
}

XmlNode XmlDocument::documentElement() const {
    DocImpl* doc = DocImplOf(*this);
    return doc == nullptr ? XmlNode() : MakeNode(xmlDocGetRootElement(doc->xdoc()));
}

// ---- Node factories -----------------------------------------------------------------

namespace {

// Hands out a new unattached node of the document.
XmlNode Adopted(DocImpl* doc, xmlNodePtr n) {
    if (n == nullptr) return {};
    XmlNode handle = MakeNode(n);
    doc->AddDetached(n);
    return handle;
}

}  // namespace

XmlNode XmlDocument::createElement(const std::u16string& tagName) {
    DocImpl* doc = DocImplOf(*this);
    std::string qname = ToUtf8(tagName), local;
    if (doc == nullptr || xmlValidateQName(BAD_CAST qname.c_str(), 0) != 0) return {};
    xmlNodePtr e = xmlNewDocNode(doc->xdoc(), nullptr, BAD_CAST qname.c_str(), nullptr);
    if (e == nullptr) return {};
    if (xmlNsPtr ns = BindPrefix(e, qname, local)) {
        xmlNodeSetName(e, BAD_CAST local.c_str());
        xmlSetNs(e, ns);
    }
    return Adopted(doc, e);
}

XmlNode XmlDocument::createAttribute(const std::u16string& name) {
    DocImpl* doc = DocImplOf(*this);
    std::string qname = ToUtf8(name);
    if (doc == nullptr || xmlValidateQName(BAD_CAST qname.c_str(), 0) != 0) return {};
    xmlAttrPtr a = xmlNewDocProp(doc->xdoc(), BAD_CAST qname.c_str(), nullptr);
    return Adopted(doc, reinterpret_cast<xmlNodePtr>(a));
}

XmlNode XmlDocument::createTextNode(const std::u16string& data) {
    DocImpl* doc = DocImplOf(*this);
    if (doc == nullptr) return {};
    return Adopted(doc, xmlNewDocText(doc->xdoc(), BAD_CAST ToUtf8(data).c_str()));
}

XmlNode XmlDocument::createComment(const std::u16string& data) {
    DocImpl* doc = DocImplOf(*this);
    if (doc == nullptr) return {};
    return Adopted(doc, xmlNewDocComment(doc->xdoc(), BAD_CAST ToUtf8(data).c_str()));
}

XmlNode XmlDocument::createCDATASection(const std::u16string& data) {
    DocImpl* doc = DocImplOf(*this);
    if (doc == nullptr) return {};
    std::string v = ToUtf8(data);
    return Adopted(doc,
                   xmlNewCDataBlock(doc->xdoc(), BAD_CAST v.c_str(), static_cast<int>(v.size())));
}

XmlNode XmlDocument::createProcessingInstruction(const std::u16string& target,
                                                 const std::u16string& data) {
    DocImpl* doc = DocImplOf(*this);
    std::string t = ToUtf8(target);
    if (doc == nullptr || xmlValidateNCName(BAD_CAST t.c_str(), 0) != 0) return {};
    return Adopted(doc,
                   xmlNewDocPI(doc->xdoc(), BAD_CAST t.c_str(), BAD_CAST ToUtf8(data).c_str()));
}

// ---- Properties ---------------------------------------------------------------------

HRESULT XmlDocument::setProperty(const std::u16string& name, const XmlPropertyValue& value) {
    DocImpl* doc = DocImplOf(*this);
    if (doc == nullptr) return E_FAIL;
    const auto* text = std::get_if<std::u16string>(&value);
    const bool* flag = std::get_if<bool>(&value);
    if (name == u"SelectionNamespaces")
        return text != nullptr ? SetBindings(doc, *text) : E_INVALIDARG;
    if (name == u"SelectionLanguage") {
        if (text == nullptr || (*text != u"XPath" && *text != u"XSLPattern")) return E_INVALIDARG;
        doc->selectionLanguage = *text;
        return S_OK;
    }
    if (name == u"NewParser" || name == u"ProhibitDTD") {
        if (flag == nullptr) return E_INVALIDARG;
        (name == u"NewParser" ? doc->newParser : doc->prohibitDTD) = *flag;
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT XmlDocument::getProperty(const std::u16string& name, XmlPropertyValue& value) const {
    DocImpl* doc = DocImplOf(*this);
    if (doc == nullptr) return E_FAIL;
    if (name == u"SelectionNamespaces") {
        value = doc->selectionNamespaces;
    } else if (name == u"SelectionLanguage") {
        value = doc->selectionLanguage;
    } else if (name == u"NewParser") {
        value = doc->newParser;
    } else if (name == u"ProhibitDTD") {
        value = doc->prohibitDTD;
    } else {
        return E_INVALIDARG;
    }
    return S_OK;
}

bool XmlDocument::validateOnParse() const {
    return DocImplOf(*this) != nullptr && DocImplOf(*this)->validateOnParse;
}
void XmlDocument::setValidateOnParse(bool value) {
    if (DocImpl* d = DocImplOf(*this)) d->validateOnParse = value;
}
bool XmlDocument::resolveExternals() const {
    return DocImplOf(*this) != nullptr && DocImplOf(*this)->resolveExternals;
}
void XmlDocument::setResolveExternals(bool value) {
    if (DocImpl* d = DocImplOf(*this)) d->resolveExternals = value;
}
bool XmlDocument::preserveWhiteSpace() const {
    return DocImplOf(*this) != nullptr && DocImplOf(*this)->preserveWhiteSpace;
}
void XmlDocument::setPreserveWhiteSpace(bool value) {
    if (DocImpl* d = DocImplOf(*this)) d->preserveWhiteSpace = value;
}
bool XmlDocument::async() const { return DocImplOf(*this) != nullptr && DocImplOf(*this)->async; }
void XmlDocument::setAsync(bool value) {
    if (DocImpl* d = DocImplOf(*this)) d->async = value;
}

}  // namespace Brenmoor::Platform
