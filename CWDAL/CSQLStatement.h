// CSQLStatement: a SELECT, UPDATE or DELETE assembled from SQL terms.
//
// Four lists of terms: fields (", " before a term when the term before it wrote
// something), tables (", " between them), conditions (" WHERE " then " AND " between
// them; nothing without conditions) and assignments ("SET " then "," between them). The
// statement owns every term handed to it. Building again replaces the text. Not for
// concurrent use.
#pragma once

#include <memory>
#include <vector>

#include "CWDAL/CSQLExpression.h"

namespace Brenmoor::Strata {

class CSQLStatement {
public:
    using Term = std::unique_ptr<CSQLExpression>;

    void AddField(Term term) { fields_.push_back(std::move(term)); }
    void AddTable(Term term) { tables_.push_back(std::move(term)); }
    void AddWhere(Term term) { conditions_.push_back(std::move(term)); }
    void AddSet(Term term) { assignments_.push_back(std::move(term)); }
    bool HasConditions() const { return !conditions_.empty(); }
    bool HasAssignments() const { return !assignments_.empty(); }

    // "SELECT " fields " FROM " tables [where]
    void BuildSelect();
    // "DELETE FROM " tables [where]
    void BuildDelete();
    // "UPDATE " tables " " [set] [where]
    void BuildUpdate();
    CBstr GetText() const { return text_; }

private:
    void AppendFields();
    void AppendTables();
    void AppendWhere();
    void AppendSet();

    std::vector<Term> fields_, tables_, conditions_, assignments_;
    CBstr text_;
};

}  // namespace Brenmoor::Strata
