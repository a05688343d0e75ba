// CDataSet: documents, property attributes, state bits and style sheets (see CDataSet.h).
// The relationship, object-creation and save operations are in DataSetRelationships.cc.
#include "ZORBusinessObjects/CDataSet.h"

#include "MetaLibrary/DataType.h"
#include "Platform/Text/Text.h"
#include "Platform/Xml/XmlDispatch.h"
#include "Plinth/cwtry"
#include "ZORBusinessObjects/CExeModule.h"
#include "ZORBusinessObjects/LatticeSupport.h"

namespace Brenmoor::Lattice {

using CoreLibrary::CActivity;
using Platform::XmlDocument;

namespace {

// A variant that clears itself.
struct LocalVariant {
    // The variant functions clear their target before they write it, so the variant must be a
    // valid empty one from the start.
    LocalVariant() { VariantInit(&v); }
    // Also runs when a Raise leaves the scope, so a converted string is freed on the failure paths
    // too.
    ~LocalVariant() { VariantClear(&v); }
    // A member-wise copy would share one BSTR between two variants, and both would free it.
    LocalVariant(const LocalVariant&) = delete;
    LocalVariant& operator=(const LocalVariant&) = delete;
    VARIANT v;
};

// The value itself when `value` refers to a variant.
const VARIANT& Referenced(const VARIANT& value) {
    // Follows one level only, and only for a reference to a variant; other by-reference types come
    // back as they are. The result refers into the caller's variant and is valid no longer than
    // that.
    return value.vt == (VT_BYREF | VT_VARIANT) && value.pvarVal != nullptr ? *value.pvarVal : value;
}

// VT_EMPTY is not null here: it goes on to the conversion, where it becomes 0 for a number or an
// empty string for a text.
bool IsNull(const VARIANT& value) { return Referenced(value).vt == VT_NULL; }

// das:state as a number; false when it is absent or no number.
bool ReadState(const XmlNode& element, LONG* state, std::u16string* text) {
    // When the attribute is absent *text is left alone; when it is there but no number *text holds
    // it, so that the caller can report it.
    std::optional<std::u16string> value = element.getAttribute(kStateAttribute);
    if (!value) return false;
    *text = *value;
    return SUCCEEDED(VarI4FromStr(value->c_str(), 0, 0, state));
}

// The element is a handle taken by value, so the write reaches the same node, and callers that
// have only a const reference can use it.
HRESULT WriteState(XmlNode element, LONG state) {
    return element.setAttribute(kStateAttribute, Platform::Utf8ToWide(std::to_string(state)));
}

}  // namespace

CDataSet::~CDataSet() = default;

// The check comes before the first assignment, so a refused call keeps all the old names. Only the
// path may be missing: null is stored as an empty path.
HRESULT CDataSet::Init(const WCHAR* schemaName, const WCHAR* objectName, const WCHAR* objectPath) {
    if (schemaName == nullptr || *schemaName == 0 || objectName == nullptr || *objectName == 0)
        return E_INVALIDARG;
    schemaName_ = schemaName;
    objectName_ = objectName;
    objectPath_ = objectPath != nullptr ? objectPath : u"";
    return S_OK;
}

// Everything happens on a local document, and element_ is replaced in the last step, once the text
// has parsed and a root was found. Any Raise before that leaves the held element as it was.
HRESULT CDataSet::LoadXML(const std::u16string& text) {
    CActivity activity("CDataSet::LoadXML");
    try {
        const CBstr& progId = CExeModule::Get().ProgID();
        XmlDocument document;
        const HRESULT hr = Platform::CreateXmlDocument(progId.c_str(), document);
        if (FAILED(hr))
            Raise(13058, u"Failed(%08X) to create MSXML XML Parser object(%s)", hr, progId.c_str());
        // The creation can report success and still give no object, so the document is tested
        // apart from the HRESULT.
        if (!document) Raise(13058, u"MSXML XML Parser returned null object(%s)", progId.c_str());
        // These settings steer the parse and so must come before loadXML: no validation against a
        // DTD or schema, no loading of external files, and no text nodes for mere indentation
        // between elements.
        document.setValidateOnParse(false);
        document.setResolveExternals(false);
        document.setPreserveWhiteSpace(false);
        document.setProperty(u"NewParser", true);
        // Binds the das prefix for XPath queries on this document. The URI must equal the one
        // EnsureElementExists writes, or queries with das: names would find nothing.
        document.setProperty(u"SelectionNamespaces", std::u16string(u"xmlns:das='urn:1'"));
        activity.SetAction("Parse");
        if (!document.loadXML(text)) {
            const Platform::XmlParseError error = document.parseError();
            Raise(13065,
                  u"The XML Parser was unable to parse the data. The parser reports( %s ) at "
                  u"line (%d)\n",
                  error.reason.c_str(), static_cast<int>(error.line));
        }
        XmlNode root = document.documentElement();
        if (!root) Raise(13065, u"No root XML element exists");
        element_ = std::move(root);
        return S_OK;
    }
    CW_CATCH_INNER(activity)
}

HRESULT CDataSet::EnsureElementExists() {
    // An element already held is never replaced, so callers may call this before each access.
    if (element_) return S_OK;
    CActivity activity("CDataSet::EnsureElementExists()");
    try {
        if (objectName_.Length() == 0) Raise(13065, u"The object name has not been set");
        // For the name Order this parses <Order xmlns:das="urn:1" das:state="4"/>: live, but
        // neither stored nor changed. The name goes into the markup as it is, so it must be a
        // valid XML element name, otherwise the parser's error is raised.
        return LoadXML(u"<" + std::u16string(objectName_.c_str()) +
                       u" xmlns:das=\"urn:1\" das:state=\"4\"/>");
    }
    CW_CATCH_INNER(activity)
}

HRESULT CDataSet::GetXML(std::u16string& xml) {
    CActivity activity("CDataSet::GetXML()");
    try {
        // Must come before the read below, which needs an element. Reading the XML of an empty
        // data set therefore creates its element.
        const HRESULT hr = EnsureElementExists();
        xml = element_.xml();
        return hr;
    }
    CW_CATCH_INNER(activity)
}

std::optional<std::u16string> CDataSet::ValueOf(const XmlNode& element, const WCHAR* name) {
    std::optional<std::u16string> text = element.getAttribute(name);
    if (text && MetaLibrary::CDataType::IsNullText(text->c_str())) text.reset();
    return text;
}

HRESULT CDataSet::GetProperty(const MetaLibrary::CMetaProperty& property, VARIANT* value) const {
    // Declared outside the try block so that the handler can name the step that was running when
    // the exception came.
    const char* step = "Read";
    try {
        // Reads the old type of *value to free its content, so the caller must pass an initialised
        // variant.
        VariantClear(value);
        if (!element_) return S_FALSE;
        const CBstr name = property.getName();
        std::optional<std::u16string> text = ValueOf(element_, name.c_str());
        if (!text) {
            value->vt = VT_NULL;
            return S_FALSE;
        }
        value->vt = VT_BSTR;
        value->bstrVal = SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
        const VARTYPE type = MetaLibrary::CDataType::GetVarType(property.getDataType());
        // A text or variant property reads as its text.
        if (type == VT_BSTR || type == VT_VARIANT) return S_OK;
        step = "Convert";
        // Converts in place: "42" for a VT_I4 property becomes the number 42, and the text is
        // freed on success.
        const HRESULT hr = VariantChangeType(value, value, 0, type);
        if (FAILED(hr)) {
            // A failed conversion leaves the text in *value, and the caller must not receive it
            // together with an error.
            VariantClear(value);
            Raise(13063, u"VariantChangeType Failed(%08X) Property(%s)", hr, name.c_str());
        }
        return S_OK;
    }
    CW_CATCH_INNER_STEP("CDataSet::GetProperty", step)
}

// Works out and checks the complete text first, then writes the attribute, then marks the element.
// A refused value therefore changes neither the attribute nor the state.
HRESULT CDataSet::SetProperty(const MetaLibrary::CMetaProperty& property, const VARIANT& value) {
    const char* step = "Name";
    try {
        const CBstr name = property.getName();
        if (name.Length() == 0) Raise(13060, u"Property Name is Empty");
        // On an empty data set this makes an element with state 4, which the mark at the end turns
        // into 6.
        EnsureElementExists();
        // A null is written as the null text, which the data access server stores as a
        // null; an absent attribute would leave the stored value as it was.
        std::u16string text = MetaLibrary::kNullText;
        // A null skips the conversion and keeps the null text that text already holds.
        if (IsNull(value)) {
            if (!property.isNullable())
                Raise(13063, u"Null value set to non-nullable property(%s)", name.c_str());
        } else {
            // The attribute gets the canonical text of the value in the property's type,
            // so the store reads back exactly the value that was checked here.
            step = "Convert";
            const VARTYPE type = MetaLibrary::CDataType::GetVarType(property.getDataType());
            LocalVariant converted;
            // VT_VARIANT and VT_NULL are no types to convert to, so the value is copied as it
            // comes. VariantCopyInd follows references, so the copy does not point into the
            // caller's data.
            HRESULT hr = type == VT_VARIANT || type == VT_NULL
                             ? VariantCopyInd(&converted.v, &value)
                             : VariantChangeType(&converted.v, &value, 0, type);
            // The second conversion makes the text from the typed value: "007" for a VT_I4
            // property becomes 7 and then "7". A value that is already a string skips it.
            if (SUCCEEDED(hr) && converted.v.vt != VT_BSTR)
                hr = VariantChangeType(&converted.v, &converted.v, 0, VT_BSTR);
            if (FAILED(hr)) Raise(13063, u"Invalid value type set to property(%s)", name.c_str());
            // For a nullable property a text that equals the null text is accepted, and ValueOf
            // later reads it as null.
            text = TextOf(converted.v.bstrVal);
            // The object XML reads the null text as no value, wherever it came from.
            if (!property.isNullable() && MetaLibrary::CDataType::IsNullText(text.c_str()))
                Raise(13063,
                      u"Null text set to non-nullable property(%s): the object XML reads the "
                      u"text null, in any letter case, as no value",
                      name.c_str());
        }
        step = "Write";
        const HRESULT hr = element_.setAttribute(name.c_str(), text);
        if (FAILED(hr)) Raise(13056, u"Failed(%08X) to set attribute - name[%s]", hr, name.c_str());
        // Comes after the write, so a failed write does not mark the element as changed.
        return SetDALStateChanged(element_);
    }
    CW_CATCH_INNER_STEP("CDataSet::SetProperty()", step)
}

// Adds the bit and keeps the others: 5 becomes 7, a new element's 4 becomes 6, and 7 stays without
// a write.
HRESULT CDataSet::SetDALStateChanged(const XmlNode& element) {
    CActivity activity("CDataSet::SetDALStateChanged()");
    try {
        // Tested before the state is read, since only elements carry attributes.
        if (element.nodeType() != NODE_ELEMENT) Raise(13056, u"das:state not found");
        LONG state = 0;
        std::u16string text;
        if (!ReadState(element, &state, &text))
            Raise(13059, u"ChangeType Failed(%08X) Value[%s]", DISP_E_TYPEMISMATCH, text.c_str());
        // Most changes follow others on the same object: the mark is then there already.
        return (state & 2) != 0 ? S_OK : WriteState(element, state | 2);
    }
    CW_CATCH_INNER(activity)
}

// Walks the whole subtree, and goes below an element that was never stored as well. Each element
// in it needs a numeric das:state, because one without it raises. *wasStored is written only after
// that check.
HRESULT CDataSet::SetDALStateDeleted(const XmlNode& element, bool* wasStored) {
    CActivity activity("CDataSet::SetDALStateDeleted()");
    try {
        LONG state = 0;
        std::u16string text;
        if (element.nodeType() != NODE_ELEMENT || !ReadState(element, &state, &text))
            Raise(13058, u"das:state not found");
        HRESULT hr = S_OK;
        *wasStored = (state & 1) != 0;
        // AND 3 clears the live bit and keeps the other two: 5 becomes 1 and 7 becomes 3. Both are
        // below 4, the limit under which NormaliseNode removes an element. A new element with 4 or
        // 6 keeps its state.
        if (*wasStored) hr = WriteState(element, state & 3);
        // Comments and text between object elements are no objects: they are passed by.
        for (XmlNode child = element.firstChild(); child; child = child.nextSibling()) {
            // Needed only as the output of the recursive call: the caller learns about the top
            // element alone.
            bool childStored = false;
            if (child.nodeType() == NODE_ELEMENT) SetDALStateDeleted(child, &childStored);
        }
        return hr;
    }
    CW_CATCH_INNER(activity)
}

void CDataSet::NormaliseNode(XmlNode& element) {
    if (element.nodeType() != NODE_ELEMENT) return;
    LONG state = 0;
    std::u16string text;
    // An element without a readable state keeps its attributes as they are, but its children are
    // still visited.
    if (ReadState(element, &state, &text)) {
        // Below 4 the live bit is missing, as in the 1 or 3 that SetDALStateDeleted leaves. The
        // element goes with everything under it, so its children need no visit.
        if (state < 4) {
            if (XmlNode parent = element.parentNode()) parent.removeChild(element);
            // Empties the caller's own handle, which is how a caller sees that its top element was
            // deleted.
            element = XmlNode();
            return;
        }
        // Most members of a large collection are unchanged: their state already reads 5.
        if (text != u"5") WriteState(element, 5);
    }
    // From the last child to the first, so that removals do not disturb the walk.
    for (XmlNode child = element.lastChild(); child;) {
        // Has to be read before the recursion: a removed child has no siblings any more, and its
        // handle is empty.
        XmlNode previous = child.previousSibling();
        NormaliseNode(child);
        child = std::move(previous);
    }
}

// O'Neil becomes 'O&apos;Neil'. A bare apostrophe would end the quoted value early. Null gives the
// same two apostrophes as an empty text.
CBstr CDataSet::EncodeXPath(const WCHAR* value) {
    // Attribute values are already decoded by the parser, so the text is only encoded:
    // the data access server decodes the entities once, and the value arrives as it is.
    CBstr result(u"'");
    // Looks at each input character once, so the & of an entity just written is not encoded again:
    // < gives &lt; and not &amp;lt;.
    for (const WCHAR* c = value; c != nullptr && *c != 0; ++c) {
        switch (*c) {
            case u'&':
                result += u"&amp;";
                break;
            case u'\'':
                result += u"&apos;";
                break;
            case u'"':
                result += u"&quot;";
                break;
            case u'<':
                result += u"&lt;";
                break;
            case u'>':
                result += u"&gt;";
                break;
            default:
                result += *c;
        }
    }
    result += u"'";
    return result;
}

HRESULT CDataSet::Transform(const VARIANT& stylesheet, const XmlNode& node,
                            std::u16string& result) {
    CActivity activity("CDataSet::Transform");
    try {
        const VARIANT& sheet = Referenced(stylesheet);
        IDispatch* object = sheet.vt == VT_DISPATCH                ? sheet.pdispVal
                            : sheet.vt == (VT_BYREF | VT_DISPATCH) ? *sheet.ppdispVal
                                                                   : nullptr;
        // Tests the type and not the pointer, so a null object is refused as E_INVALIDARG and does
        // not fall through to the text conversion.
        if (sheet.vt == VT_DISPATCH || sheet.vt == (VT_BYREF | VT_DISPATCH)) {
            XmlNode sheetNode;
            if (object == nullptr || FAILED(Platform::XmlNodeFromDispatch(object, sheetNode)))
                return E_INVALIDARG;
            return node.transformNode(sheetNode, result);
        }
        LocalVariant text;
        if (FAILED(VariantChangeType(&text.v, &sheet, 0, VT_BSTR)))
            Raise(13061, u"Could not extract xsl string from parameter");
        // Goes through LoadXML to get the same parser settings and errors as object XML. Init is
        // not needed, as parsing uses none of the names.
        CDataSet parsed;
        parsed.LoadXML(TextOf(text.v.bstrVal));
        return node.transformNode(parsed.Element(), result);
    }
    CW_CATCH_INNER(activity)
}

}  // namespace Brenmoor::Lattice
