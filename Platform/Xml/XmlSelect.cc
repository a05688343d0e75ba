// XPath selection for selectNodes and selectSingleNode.
#include <libxml/xpathInternals.h>

#include "Platform/Xml/XmlInternal.h"

namespace Brenmoor::Platform::XmlDetail {

namespace {

// Errors come back as a failed result; libxml2 must not print them.
void Quiet(void*, xmlErrorPtr) {}

constexpr size_t kCompiledLimit = 64;

xmlXPathContextPtr ContextOf(DocImpl* doc) {
    if (doc->xpath == nullptr) {
        doc->xpath = xmlXPathNewContext(doc->xdoc());
        if (doc->xpath == nullptr) return nullptr;
        doc->xpath->error = Quiet;
        for (const auto& [p, uri] : doc->bindings) {
            xmlXPathRegisterNs(doc->xpath, BAD_CAST p.c_str(), BAD_CAST uri.c_str());
        }
    }
    return doc->xpath;
}

// Compiled expressions are kept per document: the business objects select with the
// same few expressions over and over.
xmlXPathCompExprPtr Compiled(DocImpl* doc, xmlXPathContextPtr ctx, const std::string& expr) {
    auto it = doc->compiled.find(expr);
    if (it != doc->compiled.end()) return it->second;
    xmlXPathCompExprPtr comp = xmlXPathCtxtCompile(ctx, BAD_CAST expr.c_str());
    if (comp == nullptr) return nullptr;
    if (doc->compiled.size() >= kCompiledLimit) {
        for (auto& entry : doc->compiled) xmlXPathFreeCompExpr(entry.second);
        doc->compiled.clear();
    }
    doc->compiled.emplace(expr, comp);
    return comp;
}

}  // namespace

HRESULT Select(xmlNodePtr context, const std::u16string& xpath, std::vector<XmlNode>& out,
               bool firstOnly) {
    DocImpl* doc = DocOf(context);
    xmlXPathContextPtr ctx = ContextOf(doc);
    if (ctx == nullptr) return E_OUTOFMEMORY;
    xmlXPathCompExprPtr comp = Compiled(doc, ctx, ToUtf8(xpath));
    if (comp == nullptr) return E_FAIL;
    ctx->doc = context->doc;
    ctx->node = context;
    xmlXPathObjectPtr result = xmlXPathCompiledEval(comp, ctx);
    if (result == nullptr) return E_FAIL;
    HRESULT hr = S_OK;
    if (result->type != XPATH_NODESET) {
        hr = E_FAIL;  // a number, text or flag is no node
    } else if (xmlNodeSetPtr set = result->nodesetval) {
        for (int i = 0; i < set->nodeNr; ++i) {
            xmlNodePtr n = set->nodeTab[i];
            if (n->type == XML_NAMESPACE_DECL) continue;  // namespace nodes are copies
            out.push_back(MakeNode(n));
            if (firstOnly) break;
        }
    }
    xmlXPathFreeObject(result);
    return hr;
}

}  // namespace Brenmoor::Platform::XmlDetail
