/*
 * Assembles a statement by letting the terms of each list append themselves to text_. Each Build
 * method first assigns text_ and then calls the Append helpers, which only add to it, so their
 * call order is the clause order.
 */
#include "CWDAL/CSQLStatement.h"

namespace Brenmoor::Strata {

void CSQLStatement::BuildSelect() {
    text_ = u"SELECT ";
    AppendFields();
    text_ += u" FROM ";
    AppendTables();
    AppendWhere();
}

void CSQLStatement::BuildDelete() {
    text_ = CBstr(u"DELETE ") + u"FROM ";
    AppendTables();
    AppendWhere();
}

void CSQLStatement::BuildUpdate() {
    text_ = u"UPDATE ";
    AppendTables();
    text_ += u" ";
    AppendSet();
    AppendWhere();
}

void CSQLStatement::AppendFields() {
    bool wrote = false;
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (i > 0 && wrote) text_ += u", ";
        // With t.a, an empty column and c, the empty one gets the separator but writes nothing, so
        // c adds none: t.a, c.
        wrote = fields_[i]->Append(text_);
    }
}

void CSQLStatement::AppendTables() {
    for (size_t i = 0; i < tables_.size(); ++i) {
        if (i > 0) text_ += u", ";
        tables_[i]->Append(text_);
    }
}

void CSQLStatement::AppendWhere() {
    for (size_t i = 0; i < conditions_.size(); ++i) {
        text_ += i == 0 ? u" WHERE " : u" AND ";
        conditions_[i]->Append(text_);
    }
}

void CSQLStatement::AppendSet() {
    for (size_t i = 0; i < assignments_.size(); ++i) {
        text_ += i == 0 ? u"SET " : u",";
        assignments_[i]->Append(text_);
    }
}

}  // namespace Brenmoor::Strata
