// CForwardOnlyXML: writes XML into a CForwardOnlyString in one forward pass.
//
// A root writer (depth -1, no name) hands out child writers with InsertNode; each
// writer keeps one child object that it reuses for every child element in turn, so a
// writer chain is one object per level of nesting. Elements are opened and closed in
// document order and nothing written is revisited. Layout: each start tag on a line of
// its own, indented by its depth in blanks; a start tag followed by content or a child
// ends with ">\r\n"; an element without either ends with "/>\r\n", else with its
// indentation, "</name>" and "\r\n" (so the blanks before a closing tag belong to the
// element's text).
//
// Escaping of attribute values and SetValue text: " & ' < > as their entities, code
// units 128 to 255 as "&#n;". In attribute values tab, line feed and carriage return
// are written as "&#9;", "&#10;" and "&#13;" too: a parser turns them into blanks
// otherwise, and a document loaded and saved again would keep the blanks. Every text the writer
// writes is kept well-formed: the characters XML forbids (control characters other than tab, line
// feed and carriage return, lone surrogates, U+FFFE and U+FFFF) are written as U+FFFD.
//
// The writer does not check the order of calls: attributes added after content land in
// the content. A closed writer writes nothing until its parent's InsertNode reuses it.
//
// Ownership: the buffer is not owned and must outlive every writing call, including
// the destructor of a writer that is still open. A child pointer stays valid until its
// parent's next InsertNode or CloseNode. Not for concurrent use.
#pragma once

#include <memory>

#include "Platform/Base/Types.h"
#include "Platform/Com/OleAuto.h"
#include "Plinth/CBstr.h"
#include "Plinth/CForwardOnlyString.h"
#include "Plinth/Export.h"

namespace Brenmoor::CoreLibrary {

class PLINTH_API CForwardOnlyXML {
public:
    CForwardOnlyXML();  // a root writer
    virtual ~CForwardOnlyXML();
    CForwardOnlyXML(const CForwardOnlyXML&) = delete;
    CForwardOnlyXML& operator=(const CForwardOnlyXML&) = delete;

    // The output of this writer and of every child it creates afterwards.
    void SetBuffer(CForwardOnlyString* buffer) { buffer_ = buffer; }

    // Ends this writer's start tag if needed, closes the current child and starts the
    // next child element, name; returns its writer (the same object for every sibling).
    // Null, writing nothing, without a buffer or once this writer is closed.
    CForwardOnlyXML* InsertNode(const WCHAR* name);
    // Writes ` name="value"` with value escaped (null value: empty). False, writing
    // nothing, for a null or empty name.
    bool AddAttribute(const WCHAR* name, const WCHAR* value);
    // By type: VT_EMPTY, VT_NULL write nothing (false); VT_I4 decimal; VT_BOOL "-1" or
    // "0"; VT_DATE "YYYY-MM-DD hh:mm:ss"; VT_BSTR the text; any other type its text from
    // VariantChangeType (never an object's value property), false and nothing written
    // when that fails. Every text is escaped.
    bool AddAttribute(const WCHAR* name, const VARIANT& value);
    // Ends the start tag if needed and writes text escaped as content.
    bool SetValue(const WCHAR* text);
    // The text of v (VariantChangeType, flags 0) as SetValue(text); a failing conversion
    // throws _com_error.
    bool SetValue(const VARIANT& v);
    // Ends the start tag if needed and writes text (up to n characters, and never past
    // its terminator) unescaped.
    bool SetValueRaw(const WCHAR* text);
    bool SetValueRaw(const WCHAR* text, unsigned int n);
    // Once only: closes the child, then ends this element ("/>" or "</name>").
    void CloseNode();

private:
    CForwardOnlyXML(const WCHAR* name, CForwardOnlyString* buffer, int depth);
    void Reopen(const WCHAR* name, CForwardOnlyString* buffer, int depth);
    bool Writable() const { return buffer_ != nullptr && !closed_; }
    void EndStartTag();
    bool WriteAttribute(const WCHAR* name, const WCHAR* value, std::size_t n);

    std::unique_ptr<CForwardOnlyXML> child_;
    CForwardOnlyString* buffer_ = nullptr;
    CBstr name_;
    int depth_ = -1;
    bool startTagEnded_ = false;
    bool closed_ = false;
    bool open_ = false;
};

}  // namespace Brenmoor::CoreLibrary
