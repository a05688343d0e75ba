// Scriptable XML objects: documents, nodes, node lists, attribute maps and parse
// errors of Xml.h reachable through IDispatch, with the DOM's member names.
//
// Each wrapper holds one handle of Xml.h, so it keeps its document alive like any
// handle; several wrappers of one node may exist and compare through their handles.
// XmlNodeFromDispatch gives the handle of a wrapper back (the business objects take
// elements handed in as IDispatch this way).
//
// Members (names matched without regard to case):
//   every node: nodeName, nodeValue (get/put), nodeType, text (get/put), xml,
//     baseName, prefix, namespaceURI, tagName, parentNode, firstChild, lastChild,
//     previousSibling, nextSibling, childNodes, attributes, ownerDocument,
//     hasChildNodes(), appendChild(node), insertBefore(node, ref), removeChild(node),
//     replaceChild(new, old), cloneNode(deep), selectNodes(xpath),
//     selectSingleNode(xpath), transformNode(stylesheet), getAttribute(name) (null
//     when absent), setAttribute(name, value as text), removeAttribute(name);
//   documents also: documentElement, parseError, load(location), loadXML(text),
//     createElement, createAttribute, createTextNode, createComment,
//     createCDATASection, createProcessingInstruction, setProperty, getProperty,
//     async, validateOnParse, resolveExternals, preserveWhiteSpace (get/put);
//   node lists: length, item(i) (the default member), nextNode(), reset();
//   attribute maps: length, item(i), getNamedItem(name), nextNode(), reset();
//   parse errors: errorCode, reason, line, linepos, url, srcText, filepos.
// A node argument must be such a wrapper (E_INVALIDARG otherwise); a missing node
// is returned as a null object. Failures of the document layer come back as
// DISP_E_EXCEPTION with their code.
//
// Thread-safety: as Xml.h (apartment rules); reference counts are atomic.
#pragma once

#include <string>

#include "Platform/Com/ComPtr.h"
#include "Platform/Xml/Xml.h"

// Answered by every node wrapper: the node it stands for.
struct IXmlNodeHandle : IUnknown {
    virtual Brenmoor::Platform::XmlNode Node() = 0;

protected:
    ~IXmlNodeHandle() = default;
};

// {6B0C3E52-8F41-4D7A-9C35-2E8A1D4F7B10}
inline constexpr IID IID_IXmlNodeHandle = {
    0x6B0C3E52, 0x8F41, 0x4D7A, {0x9C, 0x35, 0x2E, 0x8A, 0x1D, 0x4F, 0x7B, 0x10}};
// The class of the document objects behind the document ProgIDs.
// {6B0C3E53-8F41-4D7A-9C35-2E8A1D4F7B10}
inline constexpr CLSID CLSID_XmlDocument = {
    0x6B0C3E53, 0x8F41, 0x4D7A, {0x9C, 0x35, 0x2E, 0x8A, 0x1D, 0x4F, 0x7B, 0x10}};

BRENMOOR_INTERFACE(IXmlNodeHandle, IUnknown, IID_IXmlNodeHandle);

namespace Brenmoor::Platform {

// A wrapper for a node (with the document members for a document); a null node
// gives a null object and S_FALSE.
PLATFORM_API HRESULT XmlNodeToDispatch(const XmlNode& node, IDispatch** object);
// The node behind a wrapper; E_NOINTERFACE (and a null node) for other objects.
PLATFORM_API HRESULT XmlNodeFromDispatch(IUnknown* object, XmlNode& node);

// A new document object for one of the document ProgIDs (CreateXmlDocument's
// rule): REGDB_E_CLASSNOTREG for any other text.
PLATFORM_API HRESULT CreateXmlDocumentObject(const std::u16string& progId, REFIID riid,
                                             void** object);

// Makes CLSIDFromProgID and CoCreateInstance create documents in this process:
// registers the document class object (once per process) and, where the registry
// lacks them, writes the document ProgIDs' CLSID keys under HKEY_CLASSES_ROOT.
// Returns S_OK or the first failure.
PLATFORM_API HRESULT RegisterXmlDocumentClass();

}  // namespace Brenmoor::Platform
