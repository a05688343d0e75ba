// Parsing: libxml2 with the safe settings, parse errors, and white-space-only text
// dropped while the tree is built.
//
// White space: outside xml:space="preserve" (and unless the document preserves white
// space) text made only of blanks, tabs and line ends is not kept, and the node after it
// (or, at the end of an element, the element) is marked as DropWhiteSpaceText marks it.
// The SAX callbacks below hold such text back until they know whether more text follows,
// so the common document never builds those nodes at all. Where the tree is built in
// ways the callbacks do not see (a DTD's entities, whose content libxml2 copies in
// directly; text before a comment, a processing instruction or a CDATA section, which
// libxml2 may merge), the text is built as usual and DropWhiteSpaceText runs after the
// parse instead: the two give the same tree.
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include "Platform/Xml/XmlInternal.h"

namespace Brenmoor::Platform::XmlDetail {

void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

namespace {

struct ParseState {
    XmlParseError error;
    bool failed = false;
    // White space held back: the text, and whether it is pending at all.
    std::string blanks;
    bool pending = false;
    bool afterPass = false;             // DropWhiteSpaceText must run after the parse
    std::vector<bool> preserve{false};  // xml:space of the open elements, innermost last
};

xmlParserCtxtPtr Ctxt(void* ctx) { return static_cast<xmlParserCtxtPtr>(ctx); }
ParseState& StateOf(void* ctx) { return *static_cast<ParseState*>(Ctxt(ctx)->_private); }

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
        std::string message = "External entity '" +
                              std::string(reinterpret_cast<const char*>(name)) +
                              "' is not allowed.";
        Record(StateOf(ctx), XML_ERR_EXT_ENTITY_STANDALONE, message.c_str(),
               xmlSAX2GetLineNumber(ctx), xmlSAX2GetColumnNumber(ctx));
        xmlStopParser(Ctxt(ctx));
        return;
    }
    xmlSAX2EntityDecl(ctx, name, type, publicId, systemId, content);
}

// ---- White space held back while parsing ------------------------------------------------

bool AllWhiteSpace(const xmlChar* s, int n) {
    for (int i = 0; i < n; ++i)
        if (!IsWhiteSpace(s[i])) return false;
    return true;
}

// Builds the held-back text after all (the callbacks could not drop it).
void BuildHeldBack(void* ctx) {
    ParseState& state = StateOf(ctx);
    if (!state.pending) return;
    state.pending = false;
    xmlSAX2Characters(ctx, BAD_CAST state.blanks.data(), static_cast<int>(state.blanks.size()));
    state.afterPass = true;
}

// Drops the held-back text; true when there was some.
bool DropHeldBack(ParseState& state) {
    bool had = state.pending;
    state.pending = false;
    return had;
}

void OnCharacters(void* ctx, const xmlChar* ch, int len) {
    ParseState& state = StateOf(ctx);
    xmlNodePtr parent = Ctxt(ctx)->node;
    if (state.afterPass || parent == nullptr || state.preserve.back()) {
        xmlSAX2Characters(ctx, ch, len);
        return;
    }
    bool blank = AllWhiteSpace(ch, len);
    if (state.pending) {
        if (blank) {
            state.blanks.append(reinterpret_cast<const char*>(ch), len);
            return;
        }
        state.pending = false;
        xmlSAX2Characters(ctx, BAD_CAST state.blanks.data(), static_cast<int>(state.blanks.size()));
        xmlSAX2Characters(ctx, ch, len);
        return;
    }
    // Text that continues a text node, or is not blank, is built as it comes.
    xmlNodePtr last = parent->last;
    bool continues = last != nullptr && last->type == XML_TEXT_NODE;
    if (!blank || continues) {
        xmlSAX2Characters(ctx, ch, len);
        return;
    }
    state.blanks.assign(reinterpret_cast<const char*>(ch), len);
    state.pending = true;
}

// xml:space on the element itself, else its parent's setting.
bool Preserves(ParseState& state, int nbAttributes, const xmlChar** attributes) {
    for (int i = 0; i < nbAttributes; ++i) {
        const xmlChar** a = attributes + 5 * i;  // local name, prefix, URI, value, end
        if (a[2] != nullptr && xmlStrEqual(a[0], BAD_CAST "space") &&
            xmlStrEqual(a[2], XML_XML_NAMESPACE)) {
            return a[4] - a[3] == 8 && std::memcmp(a[3], "preserve", 8) == 0;
        }
    }
    return state.preserve.back();
}

void OnStartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* URI,
                    int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int nbDefaulted,
                    const xmlChar** attributes) {
    ParseState& state = StateOf(ctx);
    bool spaceBefore = DropHeldBack(state);
    xmlNodePtr parent = Ctxt(ctx)->node;
    xmlSAX2StartElementNs(ctx, localname, prefix, URI, nbNamespaces, namespaces, nbAttributes,
                          nbDefaulted, attributes);
    xmlNodePtr element = Ctxt(ctx)->node;
    if (spaceBefore && element != parent) XML_NODE_ADD_EXTRA(element, kSpaceBefore);
    state.preserve.push_back(Preserves(state, nbAttributes, attributes));
}

void OnEndElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* URI) {
    ParseState& state = StateOf(ctx);
    xmlNodePtr element = Ctxt(ctx)->node;
    if (DropHeldBack(state) && element != nullptr) XML_NODE_ADD_EXTRA(element, kSpaceAtEnd);
    if (state.preserve.size() > 1) state.preserve.pop_back();
    xmlSAX2EndElementNs(ctx, localname, prefix, URI);
}

// The other kinds of content, and a DTD, leave the work to the pass after the parse.
void OnCdata(void* ctx, const xmlChar* value, int len) {
    BuildHeldBack(ctx);
    xmlSAX2CDataBlock(ctx, value, len);
}

void OnComment(void* ctx, const xmlChar* value) {
    BuildHeldBack(ctx);
    xmlSAX2Comment(ctx, value);
}

void OnProcessingInstruction(void* ctx, const xmlChar* target, const xmlChar* data) {
    BuildHeldBack(ctx);
    xmlSAX2ProcessingInstruction(ctx, target, data);
}

void OnReference(void* ctx, const xmlChar* name) {
    BuildHeldBack(ctx);
    xmlSAX2Reference(ctx, name);
}

void OnInternalSubset(void* ctx, const xmlChar* name, const xmlChar* externalId,
                      const xmlChar* systemId) {
    StateOf(ctx).afterPass = true;
    xmlSAX2InternalSubset(ctx, name, externalId, systemId);
}

void HoldBackWhiteSpace(xmlSAXHandler* sax) {
    sax->characters = OnCharacters;
    // Equal to characters, so that libxml2 never takes text for ignorable itself.
    sax->ignorableWhitespace = OnCharacters;
    sax->startElementNs = OnStartElement;
    sax->endElementNs = OnEndElement;
    sax->cdataBlock = OnCdata;
    sax->comment = OnComment;
    sax->processingInstruction = OnProcessingInstruction;
    sax->reference = OnReference;
    sax->internalSubset = OnInternalSubset;
}

// Hands the text to libxml2 piece by piece. Read from memory as a whole, libxml2 copies
// the text and converts the copy whole; read like this it converts a piece at a time
// and keeps only what it has not parsed yet.
struct Reader {
    const char* next;
    size_t left;
};

int Read(void* context, char* buffer, int len) {
    auto* reader = static_cast<Reader*>(context);
    size_t n = std::min(reader->left, static_cast<size_t>(len));
    std::memcpy(buffer, reader->next, n);
    reader->next += n;
    reader->left -= n;
    return static_cast<int>(n);
}

// The parse of a text into a tree; null when it is not well-formed (or libxml2 has no
// memory), the reason in state.
xmlDocPtr Parse(ParseState& state, const char* data, size_t size, bool utf16,
                bool preserveWhiteSpace, const std::string& url) {
    if (size > static_cast<size_t>(INT_MAX)) {  // as far as libxml2's counts go
        Record(state, XML_ERR_NO_MEMORY, "The document is too large.", 0, 0);
        return nullptr;
    }
    Reader reader{data, size};
    xmlParserCtxtPtr ctxt =
        xmlCreateIOParserCtxt(nullptr, nullptr, Read, nullptr, &reader, XML_CHAR_ENCODING_NONE);
    if (ctxt == nullptr) return nullptr;
    // Switched here, not at creation: libxml2 2.9 switches there before it has an input.
    if (utf16) xmlSwitchEncoding(ctxt, XML_CHAR_ENCODING_UTF16LE);
    ctxt->_private = &state;
    ctxt->sax->serror = OnError;
    ctxt->sax->entityDecl = OnEntityDecl;
    if (!preserveWhiteSpace) HoldBackWhiteSpace(ctxt->sax);
    // Never XML_PARSE_DTDLOAD, never XML_PARSE_HUGE (it lifts the depth and size
    // limits); entities are substituted because external ones are refused above.
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOENT | (utf16 ? XML_PARSE_IGNORE_ENC : 0));
    if (!url.empty())
        ctxt->input->filename = reinterpret_cast<char*>(xmlStrdup(BAD_CAST url.c_str()));
    xmlParseDocument(ctxt);
    xmlDocPtr parsed = ctxt->myDoc;
    ctxt->myDoc = nullptr;
    bool ok = parsed != nullptr && !state.failed && ctxt->wellFormed && ctxt->nsWellFormed;
    if (!ok && !state.failed) {
        Record(state, ctxt->lastError.code, ctxt->lastError.message, ctxt->lastError.line,
               ctxt->lastError.int2);
    }
    xmlFreeParserCtxt(ctxt);
    if (!ok && parsed != nullptr) {
        xmlFreeDoc(parsed);
        parsed = nullptr;
    }
    return parsed;
}

}  // namespace

bool ParseInto(DocImpl* doc, const char* data, size_t size, bool utf16, const std::u16string& url) {
    InitLibrary();
    ParseState state;
    xmlDocPtr fresh = Parse(state, data, size, utf16, doc->preserveWhiteSpace, ToUtf8(url));
    bool ok = fresh != nullptr;
    if (!ok) {
        if (!state.failed) Record(state, XML_ERR_NO_MEMORY, nullptr, 0, 0);
        fresh = NewEmptyDocument();
    } else if (state.afterPass) {
        DropWhiteSpaceText(reinterpret_cast<xmlNodePtr>(fresh));
    }
    doc->Replace(fresh);
    doc->parseError = ok ? XmlParseError() : state.error;
    doc->parseError.url = url;
    return ok;
}

}  // namespace Brenmoor::Platform::XmlDetail
