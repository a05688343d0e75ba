/*
 * Keeps command parameters in a list and writes them into a command text in place of its "?"
 * markers. AppendParameter stores an own copy of each value with its direction and null flag;
 * SubstituteParameters reads the entries back in list order through GetParameter. Order alone, not
 * the name, decides which marker a value takes, so parameters must be appended in marker order.
 * They stay for further texts until DeleteParameters or the destructor clears them.
 */
#include "Conduit/CParamTable.h"

#include <iterator>
#include <utility>

#include "Plinth/CBstrEx.h"
#include "Plinth/CVariant.h"
#include "Plinth/cwtry"

namespace Brenmoor::Conduit {

using CoreLibrary::CActivity;
using CoreLibrary::CVariant;
using CoreLibrary::XError;

namespace {

constexpr LONG kParameterError = 0x2300;

// The value as text by the platform's standard conversion; a failure is a COM error.
CBstr ValueText(const CVariant& value) {
    CVariant text;
    // The caller tests for null first, since VT_NULL has no text form and would fail here; a VT_I4
    // of 42 becomes "42".
    ThrowIfFailed(VariantChangeType(text, value, 0, VT_BSTR));
    return CBstr(*static_cast<const VARIANT*>(std::as_const(text)));
}

[[noreturn]] void FailFor(const WCHAR* format, const CBstr& name) {
    CBstr message;
    message.Format(format, name.c_str());
    throw XError(kParameterError, message);
}

}  // namespace

CParamTable::CParamTable() : parameters_(new std::list<CParamTableEntry>) {}

CParamTable::~CParamTable() noexcept(false) {
    DeleteParameters();
    delete parameters_;
}

LONG CParamTable::GetParameterCount() const { return static_cast<LONG>(parameters_->size()); }

void CParamTable::DeleteParameters() {
    // An entry does not clear its raw VARIANT when destroyed, so each value is cleared before the
    // list drops it, or its string would leak.
    for (CParamTableEntry& entry : *parameters_) VariantClear(&entry.value);
    parameters_->clear();
}

void CParamTable::AppendParameter(const WCHAR* name, VARIANT* value, ParameterDirection direction,
                                  bool isNull) {
    CActivity activity("CParamTable::AppendParameter");
    CActivity main("main", &activity);
    try {
        CParamTableEntry entry{CBstr(name), {}, direction, isNull};
        VariantInit(&entry.value);
        if (value != nullptr) {
            ThrowIfFailed(VariantCopy(&entry.value, value));
            // The flag is only ever raised: a caller's true beside a real value stays true, and
            // that parameter is written as null.
            if (value->vt == VT_EMPTY || value->vt == VT_NULL) entry.isNull = true;
        } else {
            entry.isNull = true;
        }
        // The list's entry takes over the VARIANT by plain struct copy; the local one goes without
        // VariantClear, which leaves a single owner.
        parameters_->push_back(entry);
    }
    CW_CATCH_INNER(main)
}

CBstr CParamTable::GetParameter(LONG index, VARIANT* value, ParameterDirection* direction,
                                bool* isNull) const {
    CActivity activity("CParamTable::GetParameter");
    CActivity main("main", &activity);
    try {
        if (index < 0 || index >= GetParameterCount()) return CBstr();
        const CParamTableEntry& entry = *std::next(parameters_->begin(), index);
        // Copied first, so a failed copy leaves direction and isNull untouched.
        if (value != nullptr) ThrowIfFailed(VariantCopy(value, &entry.value));
        if (direction != nullptr) *direction = entry.direction;
        if (isNull != nullptr) *isNull = entry.isNull;
        return entry.name;
    }
    CW_CATCH_INNER(main)
}

CBstr CParamTable::SubstituteParameters(const WCHAR* text, Substitution form,
                                        CActivity& main) const {
    CoreLibrary::CBstrEx result(text);
    int search = 0;
    main.PushActivity("Add Parameters");
    for (LONG index = 0; index < GetParameterCount(); ++index) {
        main.SetAction("Get Parameter");
        CVariant value;
        ParameterDirection direction = ParameterDirection::Input;
        bool isNull = false;
        CBstr name = GetParameter(index, value, &direction, &isNull);

        main.SetAction("Create Name");
        if (name.GetAt(0) != u'@') name = CBstr(u"@") + name;
        if (direction == ParameterDirection::Output)
            FailFor(u"Output Parameters Not Supported [%s]", name);

        main.SetAction("Convert Value To String");
        CBstr literal(u"null");
        if (!isNull) {
            literal = ValueText(value);
            // The value arrives exactly as given: every apostrophe inside is doubled.
            if (form == Substitution::QuotedValues) literal = CoreLibrary::QuotedLiteral(literal);
        }

        main.SetAction("Find Parameter Position");
        const int marker = form == Substitution::QuotedValues
                               ? result.FindExcludeInQuotes(u'?', search)
                               : result.Find(u'?', search);
        // Too few markers is an error; surplus markers are not, and stay in the text.
        if (marker < 0) FailFor(u"Could not map parameter [%s] to statment, missing '?'", name);

        main.SetAction("Insert Parameter Value");
        result.Delete(marker, 1);
        result.Insert(marker, literal.c_str());
        // Going on past the inserted text keeps a "?" inside a value from being taken for a
        // marker. In plain form "?/?" with "a?" and "b" first becomes "a?/?", search is 2, the
        // next marker is found at 3, and the result is "a?/b".
        search = marker + literal.Length();
    }
    main.PopActivity();
    return result;
}

}  // namespace Brenmoor::Conduit
