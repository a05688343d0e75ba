// Documents: creation by ProgID, loading, node factories and document properties.
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <string_view>

#include "Platform/Files/FileSystem.h"
#include "Platform/Files/Path.h"
#include "Platform/Text/Text.h"
#include "Platform/Xml/XmlInternal.h"

namespace Brenmoor::Platform {
namespace XmlDetail {

// ---- Selection namespaces -----------------------------------------------------------

// Parses "xmlns:a='u1' xmlns:b=\"u2\"" (a default declaration is accepted and unused).
HRESULT SetBindings(DocImpl* doc, const std::u16string& text) {
    // Works on a local list and touches the document only after the whole text has parsed, so a
    // malformed text returns E_FAIL and leaves the earlier bindings in force. Empty or blank text
    // is valid and clears them.
    std::string s = ToUtf8(text);
    std::vector<std::pair<std::string, std::string>> bindings;
    size_t i = 0;
    auto skip = [&] {
        while (i < s.size() && IsWhiteSpace(static_cast<xmlChar>(s[i]))) ++i;
    };
    for (skip(); i < s.size(); skip()) {
        // Near the end of the text compare sees fewer than five characters and reports a
        // difference, so a cut-off "xml" is refused without reading past the end.
        if (s.compare(i, 5, "xmlns") != 0) return E_FAIL;
        i += 5;
        std::string prefix;
        if (i < s.size() && s[i] == ':') {
            // For "xmlns:das='urn:1'" i moves from 5 to 6, eq is 9 and the prefix is "das". The
            // search for the quoted value then goes on from the '=' sign.
            size_t eq = s.find('=', ++i);
            if (eq == std::string::npos) return E_FAIL;
            prefix = s.substr(i, eq - i);
            i = eq;
            // Also refuses an empty prefix ("xmlns:='u'") and one with a space before the '=',
            // because blanks are skipped only between declarations.
            if (xmlValidateNCName(BAD_CAST prefix.c_str(), 0) != 0) return E_FAIL;
        }
        if (i >= s.size() || s[i] != '=' || i + 1 >= s.size() ||
            (s[i + 1] != '\'' && s[i + 1] != '"'))
            return E_FAIL;
        char quote = s[i + 1];
        // Only the quote character that opened the value closes it, so the other kind may appear
        // inside. In the example above the value runs from 11 up to close at 16, which is 16 - 9 -
        // 2 = 5 characters.
        size_t close = s.find(quote, i + 2);
        if (close == std::string::npos) return E_FAIL;
        // The value is taken literally; entity references in it are not expanded.
        if (!prefix.empty()) bindings.emplace_back(prefix, s.substr(i + 2, close - i - 2));
        i = close + 1;
    }
    doc->bindings = std::move(bindings);
    // The original text is kept beside the parsed list so that getProperty returns exactly what
    // was set.
    doc->selectionNamespaces = text;
    // Compiled expressions and the context carry the old prefixes.
    if (doc->xpath != nullptr) {
        // Registering only adds or replaces prefixes, so without this cleanup a prefix missing
        // from the new text would still resolve in later queries.
        xmlXPathRegisteredNsCleanup(doc->xpath);
        for (const auto& [p, uri] : doc->bindings)
            xmlXPathRegisterNs(doc->xpath, BAD_CAST p.c_str(), BAD_CAST uri.c_str());
    }
    return S_OK;
}

}  // namespace XmlDetail

using namespace XmlDetail;

namespace {

// The cast is unchecked. It holds for XmlDocument handles because New and FromNode put only a
// DocImpl in them; a null handle gives a null pointer, which callers have to test.
DocImpl* DocImplOf(const XmlNode& n) { return static_cast<DocImpl*>(Impl(n)); }

// Shared by all documents of the process. While it is null, load fails for every location with a
// scheme other than file.
std::atomic<XmlUrlFetcher> g_fetcher{nullptr};

bool StartsWithNoCase(const std::u16string& s, std::u16string_view prefix) {
    // The length test comes first, so a text shorter than the prefix is refused and substr always
    // yields a full-length piece.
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
    // "/C:/x" has a colon at index 2 and loses its leading slash, while "/tmp/x" keeps it as the
    // root of the path.
    if (rest.size() >= 3 && rest[0] == u'/' && rest[2] == u':') rest.erase(0, 1);
    std::u16string out;
    for (size_t i = 0; i < rest.size(); ++i) {
        auto hex = [](char16_t c) {
            // Gives the value of a hex digit, or -1 for anything else. Setting bit 0x20 folds
            // upper case to lower, so 'F' and 'f' both give 15.
            return c >= u'0' && c <= u'9'                     ? c - u'0'
                   : (c | 0x20) >= u'a' && (c | 0x20) <= u'f' ? (c | 0x20) - u'a' + 10
                                                              : -1;
        };
        // The length test keeps both lookups inside the text. An incomplete or malformed escape
        // such as "%4" at the end or "%zz" is copied unchanged.
        if (rest[i] == u'%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 &&
            hex(rest[i + 2]) >= 0) {
            // "%20" gives 2 * 16 + 0 = 32, a space; the loop's own increment then steps past the
            // '%' after i has skipped the two digits.
            out += static_cast<char16_t>(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
            i += 2;
        } else {
            out += rest[i];
        }
    }
    return out;
}

// The index of the first surrogate at i or after it that is not part of a pair;
// text.size() when there is none.
size_t NextLoneSurrogate(std::u16string_view text, size_t i) {
    for (; i < text.size(); ++i) {
        char16_t c = text[i];
        // The top five bits are the same for the whole range D800 to DFFF, so this passes over
        // everything that is not a surrogate.
        if ((c & 0xF800) != 0xD800) continue;
        // A low surrogate met here is alone, because the low half of a valid pair is skipped
        // together with its high half. A high one is alone at the end of the text or before
        // anything but a low one.
        if (c >= 0xDC00 || i + 1 == text.size() || (text[i + 1] & 0xFC00) != 0xDC00) return i;
        ++i;
    }
    return text.size();
}

bool Fail(DocImpl* doc, const std::u16string& location, const char16_t* reason) {
    // A failed load does not keep the previous content: the tree is replaced by an empty one, and
    // the error then records the reason and the location asked for.
    doc->Replace(NewEmptyDocument());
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
    // Wraps the same impl, so the result is another handle on the same document and not a copy. A
    // null node or a node inside a document gives a null handle.
    if (impl == nullptr || impl->doc != nullptr)
        return {};  // only a DocImpl has no document of its own
    return XmlDocument(impl);
}

bool IsXmlDocumentProgID(const std::u16string& progId) {
    static const char16_t* const kProgIds[] = {u"MSXML2.DOMDocument", u"MSXML2.DOMDocument.3.0",
                                               u"Msxml2.DOMDocument.4.0"};
    for (const char16_t* p : kProgIds) {
        // The whole name has to match, with ASCII case ignored: "msxml2.domdocument" is accepted,
        // a further version suffix is not.
        if (CompareNoCaseAscii(progId, p) == 0) return true;
    }
    return false;
}

HRESULT CreateXmlDocument(const std::u16string& progId, XmlDocument& document) {
    // Cleared first, so a refused ProgID leaves a null handle and not the caller's earlier
    // document.
    document = XmlDocument();
    if (!IsXmlDocumentProgID(progId))
        return static_cast<HRESULT>(0x80040154);  // REGDB_E_CLASSNOTREG
    document = XmlDocument::New();
    return S_OK;
}

void SetXmlUrlFetcher(XmlUrlFetcher fetcher) { g_fetcher.store(fetcher); }

// ---- Loading ------------------------------------------------------------------------

bool XmlDocument::loadXML(const std::u16string& text) {
    static_assert(std::endian::native == std::endian::little, "the text is read as UTF-16LE");
    DocImpl* doc = DocImplOf(*this);
    if (doc == nullptr) return false;
    std::u16string_view body(text);
    // Only the view is shortened; the caller's string stays as it is, and the byte order mark does
    // not reach the parser.
    if (!body.empty() && body.front() == 0xFEFF) body.remove_prefix(1);
    // libxml2 reads the UTF-16 text itself, converting it as it parses. It refuses a
    // lone surrogate, which this layer reads as U+FFFD: only such a text is copied.
    std::u16string repaired;
    size_t lone = NextLoneSurrogate(body, 0);
    if (lone < body.size()) {
        // Each repair swaps one unit for one unit, so positions and length stay the same and the
        // search can resume right after it.
        repaired = body;
        for (; lone < repaired.size(); lone = NextLoneSurrogate(repaired, lone + 1))
            repaired[lone] = 0xFFFD;
        // The view moves to the repaired copy, which is declared outside this block because it has
        // to live until ParseInto has read it.
        body = repaired;
    }
    // The length is given in bytes, twice the number of UTF-16 units: "<a/>" is passed as 8.
    bool ok = ParseInto(doc, reinterpret_cast<const char*>(body.data()),
                        body.size() * sizeof(char16_t), true, std::u16string());
    // Counted in UTF-16 units without the byte order mark, and 0 after a failed parse; load stores
    // a byte count in the same field.
    doc->textChars = ok ? body.size() : 0;
    return ok;
}

bool XmlDocument::load(const std::u16string& location) {
    DocImpl* doc = DocImplOf(*this);
    if (doc == nullptr) return false;
    std::string bytes;
    if (HasScheme(location) && !StartsWithNoCase(location, u"file://")) {
        // Read once into a local, so the null test and the call use the same function even if
        // another thread replaces it in between.
        XmlUrlFetcher fetch = g_fetcher.load();
        if (fetch == nullptr || !fetch(location, bytes)) {
            return Fail(doc, location, u"The resource could not be retrieved.");
        }
    } else {
        std::u16string path =
            StartsWithNoCase(location, u"file://") ? FileUrlToPath(location) : location;
        std::string native;
        // A path that cannot be converted and a file that cannot be read are reported alike, and
        // both leave an empty document.
        if (!NativePath(path, &native) || ReadWholeFile(native, &bytes) != ERROR_SUCCESS) {
            return Fail(doc, location, u"The system cannot locate the object specified.");
        }
    }
    // Unlike loadXML, this hands over the bytes as they were read, without repairing them first,
    // together with the location.
    bool ok = ParseInto(doc, bytes.data(), bytes.size(), false, location);
    doc->textChars = ok ? bytes.size() : 0;
    return ok;
}

XmlParseError XmlDocument::parseError() const {
    DocImpl* doc = DocImplOf(*this);
    return doc == nullptr ? XmlParseError() : doc->parseError;
}

XmlNode XmlDocument::documentElement() const {
    DocImpl* doc = DocImplOf(*this);
    // A document without a root element, such as one left by a failed load, has a null pointer
    // here.
    return doc == nullptr ? XmlNode() : MakeNode(xmlDocGetRootElement(doc->xdoc()));
}

// ---- Node factories -----------------------------------------------------------------

namespace {

// A compare of names, inline: a library compare call costs more than the few
// characters of a name.
bool SameText(const std::u16string& a, const std::u16string& b) {
    // Different lengths settle it at once, and they also keep the loop within both strings.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace

// New nodes are listed as detached when their last handle goes while they are still out
// of the tree (NodeImpl::Release).

XmlNode XmlDocument::createElement(const std::u16string& tagName) {
    DocImpl* doc = DocImplOf(*this);
    if (doc == nullptr) return {};
    // Elements mostly come in runs of one name: that one is converted and checked once.
    if (tagName.empty() || !SameText(tagName, doc->lastElementName)) {
        std::string name = ToUtf8(tagName);
        // Returning before the two fields are set means a refused name is never remembered, so
        // lastElementName and lastElementUtf8 always describe the same valid name.
        if (xmlValidateQName(BAD_CAST name.c_str(), 0) != 0) return {};
        doc->lastElementName = tagName;
        doc->lastElementUtf8 = std::move(name);
    }
    const std::string& qname = doc->lastElementUtf8;
    xmlNodePtr e = xmlNewDocNode(doc->xdoc(), nullptr, BAD_CAST qname.c_str(), nullptr);
    if (e == nullptr) return {};
    std::string local;
    if (std::find(qname.begin(), qname.end(), ':') == qname.end()) {
        // No prefix to bind.
    } else if (xmlNsPtr ns = BindPrefix(e, qname, local)) {
        xmlNodeSetName(e, BAD_CAST local.c_str());
        xmlSetNs(e, ns);
    }
    return MakeNode(e);
}

XmlNode XmlDocument::createAttribute(const std::u16string& name) {
    DocImpl* doc = DocImplOf(*this);
    std::string qname = ToUtf8(name);
    // The document is tested before anything is read through it. The name is checked as a
    // qualified name, so "das:state" is accepted, but no namespace is bound to it here.
    if (doc == nullptr || xmlValidateQName(BAD_CAST qname.c_str(), 0) != 0) return {};
    xmlAttrPtr a = xmlNewDocProp(doc->xdoc(), BAD_CAST qname.c_str(), nullptr);
    return MakeNode(reinterpret_cast<xmlNodePtr>(a));
}

XmlNode XmlDocument::createTextNode(const std::u16string& data) {
    DocImpl* doc = DocImplOf(*this);
    if (doc == nullptr) return {};
    // The data is taken as plain text, not markup, so "a &amp; b" stays those characters. libxml2
    // copies it, so the temporary UTF-8 string need only last for the call.
    return MakeNode(xmlNewDocText(doc->xdoc(), BAD_CAST ToUtf8(data).c_str()));
}

XmlNode XmlDocument::createComment(const std::u16string& data) {
    DocImpl* doc = DocImplOf(*this);
    if (doc == nullptr) return {};
    return MakeNode(xmlNewDocComment(doc->xdoc(), BAD_CAST ToUtf8(data).c_str()));
}

XmlNode XmlDocument::createCDATASection(const std::u16string& data) {
    DocImpl* doc = DocImplOf(*this);
    if (doc == nullptr) return {};
    // Held in a variable because the call needs both the pointer and the length, and the length is
    // that of the UTF-8 form.
    std::string v = ToUtf8(data);
    return MakeNode(xmlNewCDataBlock(doc->xdoc(), BAD_CAST v.c_str(), static_cast<int>(v.size())));
}

XmlNode XmlDocument::createProcessingInstruction(const std::u16string& target,
                                                 const std::u16string& data) {
    DocImpl* doc = DocImplOf(*this);
    std::string t = ToUtf8(target);
    // A target may not contain a colon, so it is checked as an NCName and not as a QName like
    // element and attribute names.
    if (doc == nullptr || xmlValidateNCName(BAD_CAST t.c_str(), 0) != 0) return {};
    return MakeNode(xmlNewDocPI(doc->xdoc(), BAD_CAST t.c_str(), BAD_CAST ToUtf8(data).c_str()));
}

// ---- Properties ---------------------------------------------------------------------

HRESULT XmlDocument::setProperty(const std::u16string& name, const XmlPropertyValue& value) {
    DocImpl* doc = DocImplOf(*this);
    if (doc == nullptr) return E_FAIL;
    // At most one of the two pointers is non-null, which is how each property below checks that
    // the value has the type it needs.
    const auto* text = std::get_if<std::u16string>(&value);
    const bool* flag = std::get_if<bool>(&value);
    // Property names are compared exactly, case included, unlike the ProgIDs.
    if (name == u"SelectionNamespaces")
        return text != nullptr ? SetBindings(doc, *text) : E_INVALIDARG;
    if (name == u"SelectionLanguage") {
        // A refused value leaves the current language in place; only these two spellings are
        // accepted.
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
        // Gives back the text as it was set, with its quotes and any default declaration, not a
        // form rebuilt from the bindings.
        value = doc->selectionNamespaces;
    } else if (name == u"SelectionLanguage") {
        value = doc->selectionLanguage;
    } else if (name == u"NewParser") {
        value = doc->newParser;
    } else if (name == u"ProhibitDTD") {
        value = doc->prohibitDTD;
    } else {
        // An unknown name leaves the caller's value untouched.
        return E_INVALIDARG;
    }
    return S_OK;
}

bool XmlDocument::validateOnParse() const {
    // A null handle reads as false, and the setter ignores it. The other flags below follow the
    // same rule.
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
// The flag is kept for scripts that set it; load returns only after parsing, whatever its value.
bool XmlDocument::async() const { return DocImplOf(*this) != nullptr && DocImplOf(*this)->async; }
void XmlDocument::setAsync(bool value) {
    if (DocImpl* d = DocImplOf(*this)) d->async = value;
}

}  // namespace Brenmoor::Platform
