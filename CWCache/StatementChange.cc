// The changing statements: INSERT INTO table (fields) VALUES (values),
// UPDATE table SET items [WHERE condition], DELETE FROM table [WHERE condition].
// Each opens its table, hands the rest to the engine's set-based operation and
// writes the table file at once; a statement that fails writes nothing.
// Keywords are found outside quotes, so a quoted value is always data.
//
// A change statement holds the table's write lock from before it reads the
// table until it has written it, so change statements on one table run one at
// a time across processes and none can lose another's rows.

#include <cstring>
#include <memory>
#include <string>

#include "CWCache/CWCacheInterface.h"
#include "CWCache/FlatFile.h"
#include "CWCache/LockedPathFile.h"
#include "CWCache/StatementFrame.h"
#include "CWCache/StatementText.h"

namespace Brenmoor::CWCache {

using Brenmoor::CoreLibrary::CBstr;
using Statement::BeginsWith;
using Statement::TrimmedPart;

namespace {

constexpr LONG kMinimumImageSize = 4096;

// An exception's root text without the position line's end.
CBstr RootText(const Brenmoor::CoreLibrary::XAbcBase& e) {
    CBstr text = e.GetRootErrorDescription();
    int length = text.Length();
    while (length > 0 && (text.c_str()[length - 1] == u'\r' || text.c_str()[length - 1] == u'\n')) --length;
    return CBstr(text.c_str(), static_cast<unsigned int>(length));
}

}  // namespace

template <typename Change>
bool CCWCacheInterface::privateRunChange(const CSimpleString& table, const WCHAR* failureFormat, Change&& change) {
    if (table.IsEmpty()) {
        SetErrorText("Invalid Table Name()");
        return false;
    }
    // Whatever this interface held is given up before the wait, so a reader
    // here never stalls a change statement elsewhere.
    privateClose(*m_table);
    if (!privateOpen(*m_table, Text(table), nullptr, nullptr, true)) return false;
    bool succeeded = false;
    try {
        succeeded = change() && m_table->Commit(kMinimumImageSize);
        if (!succeeded) m_errorText.Format(failureFormat, m_table->GetLastError().c_str());
    } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
        m_errorText.Format(failureFormat, RootText(e).c_str());
    } catch (...) {
        // Rows changed before the failure must never reach the file.
        m_table->SetCommitAllowed(false);
        privateClose(*m_table);
        throw;
    }
    m_rowsAffected = succeeded ? m_table->GetRowsAffected() : 0;
    if (!succeeded) m_table->SetCommitAllowed(false);
    privateClose(*m_table);
    return succeeded;
}

bool CCWCacheInterface::privateExecuteInsert(const CSimpleString& statement) {
    CWCI_FRAME("privateExecuteInsert");
    try {
        const int parenthesis = statement.FindOutsideQuotes("(");
        if (parenthesis < 0) {
            SetErrorText("INSERT Statement Error no parameters found");
            return false;
        }
        // The table name follows "INSERT INTO" and a blank; without the blank
        // the name would lose its first letter and name another table.
        if (Text(statement)[11] != ' ') {
            SetErrorText("INSERT Statement Error no table name");
            return false;
        }
        const CSimpleString table = TrimmedPart(statement, 12, parenthesis);
        return privateRunChange(table, u"INSERT Statement Failed Error(%s)",
                                [&] { return m_table->Insert(Text(statement)); });
    }
    CWCI_CATCH(main, kStatementError)
}

bool CCWCacheInterface::privateExecuteUpdate(const CSimpleString& statement) {
    CWCI_FRAME("privateExecuteUpdate");
    try {
        const int set = statement.FindOutsideQuotes(" SET ", 7);
        if (set < 0) {
            SetErrorText("UPDATE Statement does not contain SET command");
            return false;
        }
        const CSimpleString table = TrimmedPart(statement, 7, set);
        const int where = statement.FindOutsideQuotes("WHERE ", set + 5);
        const CSimpleString setList = TrimmedPart(statement, set + 5, where);
        const CSimpleString condition = where < 0 ? CSimpleString() : TrimmedPart(statement, where + 6);
        return privateRunChange(table, u"UPDATE Statement Failed Error(%s)",
                                [&] { return m_table->Update(Text(setList), Text(condition)); });
    }
    CWCI_CATCH(main, kStatementError)
}

bool CCWCacheInterface::privateExecuteDelete(const CSimpleString& statement) {
    CWCI_FRAME("privateExecuteDelete");
    try {
        // Without FROM the name would lose its first five letters and name
        // another table.
        if (!BeginsWith(statement, "DELETE FROM") ||
            (statement.GetLength() > 11 && Text(statement)[11] != ' ')) {
            SetErrorText("DELETE Statement does not contain FROM command");
            return false;
        }
        const int where = statement.FindOutsideQuotes("WHERE ", 12);
        const CSimpleString table = TrimmedPart(statement, 12, where);
        const CSimpleString condition = where < 0 ? CSimpleString() : TrimmedPart(statement, where + 6);
        return privateRunChange(table, u"DELETE Statement Failed Error: %s",
                                [&] { return m_table->Delete(Text(condition)); });
    }
    CWCI_CATCH(main, kStatementError)
}

}  // namespace Brenmoor::CWCache
