// SQL terms: the pieces of a statement for a plug-in that takes SQL, each appending its
// own text. Values are written by the invariant conversion: dates and strings quoted
// (apostrophes doubled), other types plain, null values as "null"; names are written as
// the schema gives them, unchecked.
//
// Terms are immutable once built and own copies of what they write. A statement
// (CSQLStatement) owns the terms handed to it. Not for concurrent use.
#pragma once

#include "MetaLibrary/MetaObject.h"
#include "MetaLibrary/MetaRelationship.h"
#include "Platform/Com/OleAuto.h"
#include "Plinth/CBstr.h"
#include "Plinth/CVariant.h"

namespace Brenmoor::Strata {

using CoreLibrary::CBstr;
using CoreLibrary::CVariant;

class CSQLExpression {
public:
    virtual ~CSQLExpression() = default;
    // Appends the term's text to statement; false when it wrote nothing. A value without
    // a text raises the conversion's COM error.
    virtual bool Append(CBstr& statement) const = 0;
};

// table.field, or field alone without a table; nothing for an empty field.
class CSQLColumn : public CSQLExpression {
public:
    CSQLColumn(const CBstr& table, const CBstr& field) : table_(table), field_(field) {}
    bool Append(CBstr& statement) const override;

private:
    CBstr table_, field_;
};

class CSQLText : public CSQLExpression {
public:
    explicit CSQLText(const CBstr& text) : text_(text) {}
    bool Append(CBstr& statement) const override;

private:
    CBstr text_;
};

// field op value: the operator as written ("=" when empty), no blanks around it;
// "contains" (any case) is field LIKE '%value%' with a blank after. The table is kept
// but not written.
class CSQLCompare : public CSQLExpression {
public:
    CSQLCompare(const CBstr& table, const CBstr& field, const CBstr& op, const CVariant& value)
        : table_(table), field_(field), op_(op), value_(value) {}
    bool Append(CBstr& statement) const override;

private:
    CBstr table_, field_, op_;
    CVariant value_;
};

// table.field = value (the dot written even without a table).
class CSQLEquals : public CSQLExpression {
public:
    CSQLEquals(const CBstr& table, const CBstr& field, const CVariant& value)
        : table_(table), field_(field), value_(value) {}
    bool Append(CBstr& statement) const override;

private:
    CBstr table_, field_;
    CVariant value_;
};

// The join condition of a relationship: for each key pair, pkey table.alias = fkey
// table.alias, joined by " AND ". The parent object does not enter the text.
class CSQLJoin : public CSQLExpression {
public:
    CSQLJoin(const MetaLibrary::CMetaRelationship& relationship,
             const MetaLibrary::CMetaObject& parent);
    bool Append(CBstr& statement) const override;

private:
    CBstr text_;
};

}  // namespace Brenmoor::Strata
