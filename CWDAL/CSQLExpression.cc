/*
 * Writes each SQL term as text onto the end of a caller's statement. Assignments and comparisons
 * other than contains pass their value through SQLValue, which picks null, a quoted literal or
 * plain text by the variant's type. The join term builds its text once in the constructor, and its
 * Append only copies it.
 */
#include "CWDAL/CSQLExpression.h"

#include "CWDAL/ValueText.h"

namespace Brenmoor::Strata {

namespace {

// The value as a statement writes it: null, quoted for dates and strings, else plain.
CBstr SQLValue(const CVariant& value) {
    const VARIANT& v = *static_cast<const VARIANT*>(value);
    if (IsNullValue(v)) return CBstr(u"null");
    // A reference to another variant takes the type of the variant it points to; other values only
    // drop the flag, so VT_BYREF | VT_BSTR is quoted like VT_BSTR.
    const VARTYPE vt = v.vt == (VT_BYREF | VT_VARIANT) ? v.pvarVal->vt : v.vt & ~VT_BYREF;
    const CBstr text = ValueText(v);
    return vt == VT_DATE || vt == VT_BSTR ? QuotedLiteral(text) : text;
}

}  // namespace

bool CSQLColumn::Append(CBstr& statement) const {
    if (field_.Length() == 0) return false;
    if (table_.Length() > 0) statement += table_ + u".";
    statement += field_;
    return true;
}

bool CSQLText::Append(CBstr& statement) const {
    statement += text_;
    return true;
}

bool CSQLCompare::Append(CBstr& statement) const {
    statement += field_;
    if (op_.CompareNoCase(u"contains") == 0) {
        // For it's the literal is 'it''s'; Mid drops the outer quotes and leaves it''s for the
        // pattern.
        const CBstr pattern = QuotedLiteral(ValueText(*static_cast<const VARIANT*>(value_)));
        // The pattern's own quotes are replaced by '% and %'.
        statement += CBstr(u" LIKE '%") + pattern.Mid(1, pattern.Length() - 2) + u"%' ";
        return true;
    }
    statement += op_.Length() > 0 ? op_ : CBstr(u"=");
    statement += SQLValue(value_);
    return true;
}

bool CSQLEquals::Append(CBstr& statement) const {
    statement += table_ + u"." + field_ + u" = " + SQLValue(value_);
    return true;
}

CSQLJoin::CSQLJoin(const MetaLibrary::CMetaRelationship& relationship,
                   const MetaLibrary::CMetaObject&) {
    for (int i = 0; i < relationship.getKeyCount(); ++i) {
        const MetaLibrary::CMetaKey* key = relationship.getKey(i);
        if (i > 0) text_ += u" AND ";
        text_ += key->getPKeyTable() + u"." + key->getPKeyAlias() + u" = " + key->getFKeyTable() +
                 u"." + key->getFKeyAlias();
    }
}

bool CSQLJoin::Append(CBstr& statement) const {
    statement += text_;
    return true;
}

}  // namespace Brenmoor::Strata
