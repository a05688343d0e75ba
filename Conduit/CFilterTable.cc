/*
 * Turns a filter text into a list of conditions and moves a table forward to the first row that
 * meets them. Filter hands the text to ProcessExpression, which splits it and lets AddExpression
 * resolve field, operator and literal; Match then tests the current row against that list. Fields
 * are resolved while the text is parsed, so the table must know them before a filter is set.
 */
#include "Conduit/CFilterTable.h"

#include <algorithm>
#include <string_view>

#include "Plinth/CVariant.h"
#include "Plinth/cwtry"

namespace Brenmoor::Conduit {

using CoreLibrary::CActivity;
using CoreLibrary::CBstrEx;
using CoreLibrary::CVariant;
using CoreLibrary::XError;

namespace {

constexpr LONG kFilterError = 8976;
// Longer operators stand first: if "<" were tried before "<=", "Size<=5" would yield the literal
// "=5".
constexpr const WCHAR* kOperators[] = {u"!=", u"<=", u">=", u"<", u">", u"="};
constexpr const WCHAR* kSeparator = u" AND ";

template <typename T>
int Sign(T left, T right) {
    return left > right ? 1 : (left == right ? 0 : -1);
}

// Removes the quotes around a quoted literal and undoes the doubled quotes inside it.
void Unquote(CBstrEx& value) {
    // The quote has to be read before RemoveQuotes drops it. 'O''Brien' becomes O''Brien, then
    // O'Brien; doubled quotes of the other kind stay.
    WCHAR quote = value.GetAt(0);
    if (!value.RemoveQuotes()) return;
    const WCHAR doubled[] = {quote, quote, 0};
    const WCHAR single[] = {quote, 0};
    value.Replace(doubled, single);
}

// c compares the literal with the field, in that order, so the signs look reversed. For "Size>=10"
// a row with 5 gives c = 1 and fails; a row with 10 gives 0 and passes.
bool Satisfies(const CBstr& op, int c) {
    if (op == u"=") return c == 0;
    if (op == u"!=") return c != 0;
    if (op == u"<") return c > 0;  // the field's value is below the literal
    if (op == u">") return c < 0;
    if (op == u"<=") return c >= 0;
    return c <= 0;  // ">="
}

}  // namespace

CFilterTable::CFilterTable() : expressions_(new std::vector<CFilterExpression>) {}

CFilterTable::~CFilterTable() noexcept(false) { delete expressions_; }

void CFilterTable::Filter(const WCHAR* expression) {
    CActivity activity("CFilterTable::Filter()");
    CActivity main("main", &activity);
    try {
        ProcessExpression(expression);
        // The end is tested first because Match reads the current row. With no conditions Match is
        // true at once and the position stays.
        main.SetAction("Find First Match");
        while (!IsEOF() && !Match()) MoveNext();
    }
    CW_CATCH_INNER(main)
}

void CFilterTable::ProcessExpression(const WCHAR* text) {
    CActivity activity("CFilterTable::ProcessExpression()");
    CActivity main("main", &activity);
    try {
        expressions_->clear();
        CBstrEx all(text);
        all.Trim();
        if (all.Length() == 0) return;
        main.SetAction("Add Expressions");
        const int separatorLength = static_cast<int>(std::u16string_view(kSeparator).size());
        // For "Size>5 AND Name='a'" the separator is at 6, so the first piece is "Size>5" and the
        // next search starts at 6 + 5 = 11; finding no further separator makes the rest the last
        // piece.
        for (int start = 0;;) {
            int end = all.FindExcludeInQuotes(kSeparator, start);
            CBstr piece = end < 0 ? all.Mid(start) : all.Mid(start, end - start);
            piece.Trim();
            AddExpression(piece.c_str());
            if (end < 0) break;
            start = end + separatorLength;
        }
    }
    CW_CATCH_INNER(main)
}

void CFilterTable::AddExpression(const WCHAR* text) {
    CActivity activity("CFilterTable::AddExpression()");
    CActivity main("main", &activity);
    try {
        CBstrEx condition(text);
        main.SetAction("Find Operator");
        const WCHAR* op = nullptr;
        int position = -1;
        for (const WCHAR* candidate : kOperators) {
            position = condition.FindExcludeInQuotes(candidate, 0);
            if (position >= 0) {
                op = candidate;
                break;
            }
        }
        if (op == nullptr) throw XError(kFilterError, CBstr(u"Unknown Operator in Expression: ") + text);

        main.SetAction("Get Field Number");
        // In "Size>=10" the position is 4, so the name is "Size" and the literal starts at 4 + 2 =
        // 6. The name is trimmed but the literal is not: "Name = 'x'" keeps the blank before the
        // quote.
        CBstr name = condition.Left(position);
        name.Trim();
        LONG field = GetFieldIndex(name.c_str());
        if (field == -1) throw XError(kFilterError, CBstr(u"Unknown Field in Expression: ") + text);

        main.SetAction("Build Expression");
        CBstrEx value(condition.Mid(position + static_cast<int>(std::u16string_view(op).size())));
        Unquote(value);

        main.SetAction("Add Expression To List");
        // Inserting at the front reverses the order of the text, which shows in GetExpression's
        // indexes and in which condition Match tests first.
        expressions_->insert(expressions_->begin(), CFilterExpression{field, CBstr(op), value});
    }
    CW_CATCH_INNER(main)
}

unsigned int CFilterTable::GetExpressionCount() const { return static_cast<unsigned int>(expressions_->size()); }

void CFilterTable::GetExpression(unsigned int index, LONG* field, CBstr& op, CBstr& value) const {
    CActivity activity("CFilterTable::GetExpression()");
    if (index >= expressions_->size()) {
        CBstr text;
        text.Format(u"Expression index %u out of range (%u expressions)", index,
                    static_cast<unsigned int>(expressions_->size()));
        throw XError(kFilterError, text.c_str(), __FILE__, __LINE__, activity);
    }
    const CFilterExpression& expression = (*expressions_)[index];
    *field = expression.field;
    op = expression.op;
    value = expression.value;
}

bool CFilterTable::Match() {
    CActivity activity("CFilterTable::Match()");
    CActivity main("main", &activity);
    try {
        for (const CFilterExpression& expression : *expressions_) {
            main.SetAction("Get Value");
            CVariant field, converted;
            GetFieldValue(expression.field, field);
            const CVariant literal(expression.value);

            main.SetAction("Variant Change Type");
            // The literal takes the type of this row's value, so "10" is compared with a number as
            // a number; as text, "5" would rank above "10".
            if (FAILED(VariantChangeType(converted, literal, VARIANT_NOVALUEPROP, field.Type()))) {
                // A literal the field cannot hold matches nothing and is reported: taking it
                // as satisfied would let a write change every row instead of the one meant.
                throw XError(kFilterError, CBstr(u"Invalid Value in Expression: ") + GetFieldName(expression.field) +
                                               expression.op + expression.value);
            }
            main.SetAction("Compare Value");
            if (!Satisfies(expression.op, VariantCompare(*static_cast<VARIANT*>(converted), *static_cast<VARIANT*>(field)))) return false;
        }
        return true;
    }
    CW_CATCH_INNER(main)
}

int CFilterTable::VariantCompare(VARIANT& left, VARIANT& right) {
    if (left.vt != right.vt) return 0;
    switch (left.vt) {
        case VT_I2:
            return Sign(left.iVal, right.iVal);
        case VT_I4:
            return Sign(left.lVal, right.lVal);
        case VT_UI1:
            return Sign(left.bVal, right.bVal);
        case VT_R4:
            return left.fltVal > right.fltVal ? 1 : (left.fltVal == right.fltVal ? 0 : -1);
        case VT_R8:
        case VT_DATE:
            return left.dblVal > right.dblVal ? 1 : (left.dblVal == right.dblVal ? 0 : -1);
        case VT_CY:
            return Sign(left.cyVal.int64, right.cyVal.int64);
        case VT_BSTR: {
            // A null BSTR counts as an empty string. The comparison goes by character code, so
            // "ABC" ranks below "abc".
            std::u16string_view a(left.bstrVal ? left.bstrVal : u""), b(right.bstrVal ? right.bstrVal : u"");
            int c = a.compare(b);
            return c > 0 ? 1 : (c == 0 ? 0 : -1);
        }
        case VT_BOOL:
            // VARIANT_TRUE is -1, so a numeric comparison would put true below false; here true is
            // the greater, as "Flag>false" expects.
            return left.boolVal == right.boolVal ? 0 : (left.boolVal != VARIANT_FALSE ? 1 : -1);
        default:
            return 0;
    }
}

}  // namespace Brenmoor::Conduit
