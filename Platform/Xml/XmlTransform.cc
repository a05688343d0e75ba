// XSLT for transformNode, on libxslt.
//
// Both the style sheet and the source are copied into documents of their own: libxslt
// takes ownership of the style sheet document, and a sub-element must be its own root
// for "/" to mean it. The transform may read local documents (document()) but cannot
// reach the network, write files or create folders; documents it reads are parsed
// without DTD loading or entity substitution.
#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <mutex>

#include "Platform/Xml/XmlInternal.h"

namespace Brenmoor::Platform::XmlDetail {

namespace {

void QuietGeneric(void*, const char*, ...) {}
void QuietStructured(void*, xmlErrorPtr) {}

xsltDocLoaderFunc g_defaultLoader = nullptr;

xmlDocPtr SafeLoader(const xmlChar* uri, xmlDictPtr dict, int options, void* ctxt,
                     xsltLoadType type) {
    options &= ~(XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID | XML_PARSE_NOENT |
                 XML_PARSE_HUGE);
    return g_defaultLoader(uri, dict, options | XML_PARSE_NONET, ctxt, type);
}

xsltSecurityPrefsPtr Prefs() {
    static xsltSecurityPrefsPtr prefs = [] {
        xsltInit();
        xsltSetGenericErrorFunc(nullptr, QuietGeneric);
        g_defaultLoader = xsltDocDefaultLoader;
        xsltSetLoaderFunc(SafeLoader);
        xsltSecurityPrefsPtr p = xsltNewSecurityPrefs();
        xsltSetSecurityPrefs(p, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
        xsltSetSecurityPrefs(p, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
        xsltSetSecurityPrefs(p, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
        xsltSetSecurityPrefs(p, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
        return p;
    }();
    return prefs;
}

xmlDocPtr CopyAsDocument(xmlNodePtr n) {
    xmlDocPtr d = nullptr;
    if (n->type == XML_DOCUMENT_NODE) {
        d = xmlCopyDoc(reinterpret_cast<xmlDocPtr>(n), 1);
    } else if (n->type == XML_ELEMENT_NODE) {
        d = xmlNewDoc(BAD_CAST "1.0");
        xmlNodePtr copy = xmlDocCopyNode(n, d, 1);
        if (copy == nullptr) {
            xmlFreeDoc(d);
            return nullptr;
        }
        xmlDocSetRootElement(d, copy);
    }
    // libxslt keeps marks of its own on source nodes; ours must not reach it.
    if (d != nullptr)
        Walk(reinterpret_cast<xmlNodePtr>(d), [](xmlNodePtr c) {
            if (HasExtra(c)) c->extra = 0;
        });
    return d;
}

// The output as text; an XML declaration names the encoding of the text, UTF-16.
HRESULT Output(xsltStylesheetPtr style, xmlDocPtr out, std::u16string& result) {
    xmlChar* saved = style->encoding;
    style->encoding = xmlStrdup(BAD_CAST "UTF-8");
    xmlChar* buf = nullptr;
    int len = 0;
    int rc = xsltSaveResultToString(&buf, &len, out, style);
    xmlFree(style->encoding);
    style->encoding = saved;
    if (rc != 0) return E_FAIL;
    result = buf != nullptr ? FromUtf8(std::string_view(reinterpret_cast<const char*>(buf), len))
                            : std::u16string();
    xmlFree(buf);
    if (result.compare(0, 6, u"<?xml ") == 0) {
        size_t end = result.find(u"?>");
        size_t enc = result.find(u"encoding=\"UTF-8\"");
        if (enc != std::u16string::npos && enc < end)
            result.replace(enc, 16, u"encoding=\"UTF-16\"");
    }
    return S_OK;
}

}  // namespace

HRESULT Transform(xmlNodePtr source, xmlNodePtr stylesheet, std::u16string& result) {
    xsltSecurityPrefsPtr prefs = Prefs();
    xmlSetGenericErrorFunc(nullptr, QuietGeneric);
    xmlSetStructuredErrorFunc(nullptr, QuietStructured);
    xmlDocPtr sourceDoc = CopyAsDocument(source);
    xmlDocPtr styleDoc = CopyAsDocument(stylesheet);
    if (sourceDoc == nullptr || styleDoc == nullptr) {
        xmlFreeDoc(sourceDoc);
        xmlFreeDoc(styleDoc);
        return E_INVALIDARG;
    }
    xsltStylesheetPtr style = xsltParseStylesheetDoc(styleDoc);  // owns styleDoc from here
    if (style == nullptr) {
        xmlFreeDoc(styleDoc);
        xmlFreeDoc(sourceDoc);
        return E_FAIL;
    }
    HRESULT hr = E_FAIL;
    xsltTransformContextPtr ctxt = xsltNewTransformContext(style, sourceDoc);
    if (ctxt != nullptr) {
        xsltSetCtxtSecurityPrefs(prefs, ctxt);
        xsltSetTransformErrorFunc(ctxt, nullptr, QuietGeneric);
        xmlDocPtr out = xsltApplyStylesheetUser(style, sourceDoc, nullptr, nullptr, nullptr, ctxt);
        if (out != nullptr && ctxt->state == XSLT_STATE_OK) hr = Output(style, out, result);
        xmlFreeDoc(out);
        xsltFreeTransformContext(ctxt);
    }
    xsltFreeStylesheet(style);
    xmlFreeDoc(sourceDoc);
    return hr;
}

}  // namespace Brenmoor::Platform::XmlDetail
