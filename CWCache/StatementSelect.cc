// The SELECT statement: SELECT [DISTINCT ]list[ FROM table[ WHERE condition][ ORDER BY keys]].
// Every clause keyword is found outside quotes, so a quoted value holding
// " FROM ", "WHERE " or " ORDER BY " is data and never cuts the statement.

#include <cstring>

#include "CWCache/CWCacheInterface.h"
#include "CWCache/FlatFile.h"
#include "CWCache/SortList.h"
#include "CWCache/StatementFrame.h"
#include "CWCache/StatementText.h"

namespace Brenmoor::CWCache {

using Statement::BeginsWith;
using Statement::TrimmedPart;

namespace {

// The clauses of a SELECT with a FROM clause.
struct SelectClauses {
    CSimpleString selectList;
    bool distinct = false;
    CSimpleString table;
    CSimpleString where;
    CSimpleString orderBy;  // untrimmed
};

// The select list runs from the eighth character (after "SELECT" and one
// more, normally a blank) to `end`.
CSimpleString SelectList(const CSimpleString& statement, int end) { return TrimmedPart(statement, 7, end); }

void CutClauses(const CSimpleString& statement, int fromPosition, SelectClauses& clauses) {
    clauses.selectList = SelectList(statement, fromPosition);
    if (BeginsWith(clauses.selectList, "DISTINCT ")) {
        clauses.distinct = true;
        clauses.selectList = TrimmedPart(clauses.selectList, 9);
    }
    CSimpleString from = statement.Mid(fromPosition + 6);
    const int orderBy = from.FindOutsideQuotes(" ORDER BY ");
    if (orderBy >= 0) {
        clauses.orderBy = from.Mid(orderBy + 10);
        from.Truncate(orderBy);
    }
    const int where = from.FindOutsideQuotes("WHERE ");
    if (where >= 0) {
        clauses.where = TrimmedPart(from, where + 6);
        from.Truncate(where);
    }
    clauses.table = TrimmedPart(from, 0);
}

}  // namespace

bool CCWCacheInterface::privateExecuteSelect(const CSimpleString& statement) {
    CWCI_FRAME("privateExecuteSelect");
    try {
        const int fromPosition = statement.FindOutsideQuotes(" FROM ");
        if (fromPosition < 0) {
            // Computed columns only, on a table without a file.
            const CSimpleString selectList = SelectList(statement, -1);
            return privateOpen(*m_table, "", nullptr, Text(selectList));
        }
        SelectClauses clauses;
        CutClauses(statement, fromPosition, clauses);
        if (clauses.table.FindOutsideQuotes(" JOIN ") >= 0)
            return privateExecuteJoin(Text(clauses.selectList), Text(clauses.table), Text(clauses.where),
                                      Text(clauses.orderBy), clauses.distinct);
        const char* selectList = std::strcmp(Text(clauses.selectList), "*") == 0 ? nullptr : Text(clauses.selectList);
        if (!privateOpen(*m_table, Text(clauses.table), Text(clauses.where), selectList)) return false;
        if (clauses.distinct) m_table->Distinct();
        if (!clauses.orderBy.IsEmpty() && !m_table->Sort(Text(clauses.orderBy), kSortAscending)) {
            // The sort's own reason, not the text an earlier step left.
            m_errorText.Format(u"Sort(%hs) Failed Error: %s", Text(clauses.orderBy),
                               m_table->GetLastError().c_str());
            return false;
        }
        return true;
    }
    CWCI_CATCH(main, kStatementError)
}

}  // namespace Brenmoor::CWCache
