/*
 * Writes object elements and key XML through the forward-only writer and decodes das:state into
 * commit types. Property values go to the writer once references are resolved. Both state readers
 * end in lettersToCommitType; numbers reach it by way of stateToLetters, so one table of codes
 * decides what a write does.
 */
#include "CWDAL/ObjectXml.h"

#include <utility>

#include "MetaLibrary/DataType.h"
#include "Plinth/CForwardOnlyString.h"
#include "Plinth/CVariant.h"
#include "Plinth/XError.h"

namespace Brenmoor::Strata {

CForwardOnlyXML* InsertObjectNode(CForwardOnlyXML* parent, const WCHAR* name, LONG state) {
    CForwardOnlyXML* node = parent->InsertNode(name);
    if (node == nullptr) return nullptr;
    CBstr stateText;
    stateText.Format(u"%d", static_cast<int>(state));
    node->AddAttribute(kDasNamespaceName, kDasNamespace);
    node->AddAttribute(kDasState, stateText.c_str());
    return node;
}

bool AddPropertyAttribute(CForwardOnlyXML* element, const WCHAR* name, const VARIANT& value) {
    if ((value.vt & VT_BYREF) == 0) return element->AddAttribute(name, value);
    CoreLibrary::CVariant held;
    // VariantCopyInd follows the reference into a copy that held owns; if it fails, no attribute
    // is written.
    if (FAILED(VariantCopyInd(held, &value))) return false;
    return element->AddAttribute(name, *static_cast<const VARIANT*>(std::as_const(held)));
}

CBstr KeyXml(const WCHAR* name, const std::vector<std::pair<CBstr, CBstr>>& keys) {
    CoreLibrary::CForwardOnlyString buffer(128);
    CForwardOnlyXML writer;
    writer.SetBuffer(&buffer);
    CForwardOnlyXML* element = writer.InsertNode(name);
    element->AddAttribute(kDasNamespaceName, kDasNamespace);
    for (const auto& [attribute, value] : keys)
        element->AddAttribute(attribute.c_str(), value.c_str());
    element->CloseNode();
    return CBstr(buffer.c_str());
}

CBstr stateToLetters(LONG state) {
    CBstr letters;
    letters += (state & 1) != 0 ? u'P' : u'p';
    // Live (4) is tested before changed (2), the order of the code: 6 = 2 + 4 gives pPC, an
    // insert.
    letters += (state & 4) != 0 ? u'P' : u'p';
    letters += (state & 2) != 0 ? u'C' : u'c';
    return letters;
}

CommitType lettersToCommitType(const CBstr& letters) {
    if (letters == u"pPC") return commitInsert;
    if (letters == u"PPC") return commitUpdate;
    if (letters == u"PpC" || letters == u"Ppc") return commitDelete;
    return commitNone;
}

CommitType stateToCommitType(const WCHAR* text) {
    const LONG number = MetaLibrary::ReadSignedDecimal(text);
    // The range check must come first, since stateToLetters drops higher bits: 14 would otherwise
    // read as 6 and insert.
    return number < 0 || number > 7 ? commitNone : lettersToCommitType(stateToLetters(number));
}

CommitType CommitTypeOfState(const WCHAR* text) {
    const CBstr state(text);
    // Length picks the reading: 07 is the number 7, an update, while 007 is an unknown code and
    // gives none.
    if (state.Length() >= 3) return lettersToCommitType(state);
    const LONG number = MetaLibrary::ReadSignedDecimal(state.c_str());
    if (number < 0 || number > 7) throw CoreLibrary::XError(8976, u"Invalid value for das:state.");
    return lettersToCommitType(stateToLetters(number));
}

}  // namespace Brenmoor::Strata
