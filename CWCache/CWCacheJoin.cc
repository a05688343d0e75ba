// The join statements of the statement interface: a SELECT whose FROM text holds
// " JOIN " builds its result from the source table and each joined table in turn.
//
// FROM grammar (keywords upper case; every search skips quoted text):
//   source-table ... {INNER|LEFT} JOIN table [[AS] alias] ON q.field = q.field
//   [AND field op value]... [next join]
// where a value ends at the first white space outside quotes.
// The WHERE clause is read as the engine reads a filter: terms joined left to right by
// " AND " and " OR " without precedence. A run of terms that holds an OR must belong to
// one table as a whole, since handing part of it to one table and part to another
// changes which rows it keeps; such a WHERE, a term without an operator and a term
// naming no table of the statement are errors. The result lives in memory only: it is
// never committed, and each joined table is read under its own table lock, dropped as
// soon as its rows are copied.
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CWCache/CWCacheInterface.h"
#include "CWCache/CodePage.h"
#include "CWCache/CsvList.h"
#include "CWCache/FilterParser.h"
#include "CWCache/FlatFile.h"
#include "CWCache/LockedPathFile.h"
#include "CWCache/QuoteScan.h"
#include "Plinth/cwtry"

namespace Brenmoor::CWCache {

using Brenmoor::CoreLibrary::CActivity;
using Brenmoor::CoreLibrary::CBstr;

namespace {

constexpr LONG kInnerJoin = 0;
constexpr LONG kLeftJoin = 1;
constexpr LONG kIntegerField = 2;  // 32-bit integer field type code
constexpr LONG kAnsiTextField = 0;
constexpr LONG kFixedTextField = 1;

bool SameName(const CSimpleString& a, const char* b) {
    return CompareNoCaseText(Text(a), b == nullptr ? "" : b) == 0;
}

// A wide message from a wide format and narrow (ANSI) arguments.
CBstr Message(const WCHAR* format, const char* a = "", const char* b = "", const char* c = "") {
    CBstr text;
    text.Format(format, ToWide(a).c_str(), ToWide(b).c_str(), ToWide(c).c_str());
    return text;
}

// Splits "item AS alias" (AS in any case) into its trimmed parts; the alias is empty
// when there is none.
void SplitAlias(const CSimpleString& item, CSimpleString& name, CSimpleString& alias) {
    const int as = item.FindNoCase(" AS ");
    if (as < 0) {
        name = Trimmed(item);
        alias.Empty();
        return;
    }
    name = Trimmed(item.Left(as));
    alias = Trimmed(item.Mid(as + 4));
}

// "q.field" into qualifier and field at the first point outside quotes.
void SplitQualified(const CSimpleString& text, CSimpleString& qualifier, CSimpleString& field) {
    const int dot = text.FindOutsideQuotes(".");
    if (dot < 0) {
        qualifier.Empty();
        field = text;
        return;
    }
    qualifier = text.Left(dot);
    field = text.Mid(dot + 1);
}

// The first white space outside quoted text, or -1: a quoted value of a join
// condition is one word whatever it holds.
int FindWhiteSpaceOutsideQuotes(const CSimpleString& text) {
    CQuoteScan scan;
    for (int i = 0; i < text.GetLength(); ++i) {
        const char c = text.c_str()[i];
        if (scan.Outside(c) && IsWhiteSpace(static_cast<unsigned char>(c))) return i;
    }
    return -1;
}

// One join of a FROM text: its kind, the source table's key, the joined table, its
// alias and key, and the conditions ANDed to the key's.
struct JoinDescription {
    LONG type = kInnerJoin;
    CSimpleString sourceQualifier;
    CSimpleString sourceKeyField;
    CSimpleString joinTable;
    CSimpleString joinAlias;
    CSimpleString joinKeyField;
    CSimpleString extraConditions;
};

// Reads a FROM text with joins into the source table and the join items.
class CJoinParser {
public:
    virtual ~CJoinParser() = default;

    bool Parse(const char* fromText);
    const CSimpleString& GetSourceTable() const { return m_sourceTable; }
    const std::vector<JoinDescription>& GetJoins() const { return m_joins; }
    const CBstr& GetErrorText() const { return m_error; }

private:
    bool ParseJoin(const CSimpleString& text);
    bool ParseOn(const CSimpleString& text, LONG type);
    bool ParseExtraConditions(CSimpleString remainder);
    bool Fail(const CBstr& text) {
        m_error = text;
        return false;
    }

    CSimpleString m_sourceTable;
    CSimpleString m_joinTable;
    CSimpleString m_joinAlias;
    std::vector<JoinDescription> m_joins;
    CBstr m_error;
};

bool CJoinParser::Parse(const char* fromText) {
    const CSimpleString text(fromText == nullptr ? "" : fromText);
    const int blank = text.FindWhiteSpace();
    if (blank < 0) return Fail(CBstr(u"Unable to find source table"));
    m_sourceTable = Trimmed(text.Left(blank));
    return ParseJoin(text.Mid(blank));
}

bool CJoinParser::ParseJoin(const CSimpleString& text) {
    const int join = text.FindOutsideQuotes("JOIN");
    if (join < 0) return Fail(CBstr(u"Invalid JOIN Statement"));
    const bool inner = text.FindOutsideQuotes("INNER ", 0, join) >= 0;
    const bool left = text.FindOutsideQuotes("LEFT ", 0, join) >= 0;
    if (inner && left)
        return Fail(
            Message(u"JOIN type LEFT and INNER not supported in statement(%s)", Text(text)));
    if (!inner && !left) return Fail(Message(u"Unknown JOIN Type for statement(%s)", Text(text)));

    const int on = text.FindOutsideQuotes(" ON ", join);
    if (on < 0) return Fail(CBstr(u"ON statement not found"));
    m_joinTable = Trimmed(text.Mid(join + 4, on - join - 4));
    const int blank = m_joinTable.FindWhiteSpace();
    if (blank >= 0) {
        CSimpleString alias = m_joinTable.Mid(blank);
        const int as = alias.FindNoCase(" AS ");
        if (as >= 0) alias = alias.Mid(as + 4);
        m_joinAlias = Trimmed(alias);
        m_joinTable = Trimmed(m_joinTable.Left(blank));
    } else {
        m_joinAlias = m_joinTable;
    }
    return ParseOn(Trimmed(text.Mid(on + 4)), left ? kLeftJoin : kInnerJoin);
}

bool CJoinParser::ParseOn(const CSimpleString& text, LONG type) {
    const int andAt = text.FindOutsideQuotes(" AND ");
    CSimpleString key = andAt < 0 ? text : text.Left(andAt);
    CSimpleString remainder = andAt < 0 ? CSimpleString() : text.Mid(andAt);

    CSimpleString leftSide, rightSide;
    LONG operation = -1;
    if (!CFilterParser::SplitCondition(key, leftSide, rightSide, operation) ||
        operation != kFilterEqual) {
        return Fail(Message(u"On Statement('%s') Comparison (=) Operator Not Found", Text(key)));
    }
    leftSide = Trimmed(leftSide);
    rightSide = Trimmed(rightSide);
    const int end = rightSide.FindWhiteSpace();
    if (end >= 0) {
        // What follows the key condition (the next join) is read after it.
        CSimpleString rest = rightSide.Mid(end);
        rest.Append(Text(remainder));
        remainder = rest;
        rightSide.Truncate(end);
    }

    CSimpleString leftQualifier, leftField, rightQualifier, rightField;
    SplitQualified(leftSide, leftQualifier, leftField);
    SplitQualified(rightSide, rightQualifier, rightField);
    if (!SameName(rightQualifier, Text(m_joinAlias))) {
        if (!SameName(leftQualifier, Text(m_joinAlias))) {
            return Fail(Message(u"Expecting Table(%s) Specifier for ON Statement('%s')",
                                Text(m_joinAlias), Text(key)));
        }
        std::swap(leftQualifier, rightQualifier);
        std::swap(leftField, rightField);
    }
    JoinDescription join;
    join.type = type;
    join.sourceQualifier = leftQualifier;
    join.sourceKeyField = leftField;
    join.joinTable = m_joinTable;
    join.joinAlias = m_joinAlias;
    join.joinKeyField = rightField;
    m_joins.push_back(join);
    return ParseExtraConditions(Trimmed(remainder));
}

// Reads "AND field op value" items into the last join's extra conditions, then the
// next join when one follows.
bool CJoinParser::ParseExtraConditions(CSimpleString remainder) {
    JoinDescription& join = m_joins.back();
    while (!remainder.IsEmpty()) {
        if (std::strncmp(Text(remainder), "AND ", 4) != 0) return ParseJoin(remainder);
        const CSimpleString condition = Trimmed(remainder.Mid(3));
        CSimpleString column, value;
        LONG operation = -1;
        if (!CFilterParser::SplitCondition(condition, column, value, operation)) {
            return Fail(Message(u"Could not parse('%s')", Text(remainder)));
        }
        const int end = FindWhiteSpaceOutsideQuotes(value);
        CSimpleString rest = end < 0 ? CSimpleString() : value.Mid(end);
        if (end >= 0) value.Truncate(end);
        if (!join.extraConditions.IsEmpty()) join.extraConditions.Append(" AND ");
        join.extraConditions.Append(Text(column));
        join.extraConditions.Append(CFilterParser::OperatorText(operation));
        join.extraConditions.Append(Text(value));
        remainder = Trimmed(rest);
    }
    return true;
}

// The select list as (table, field, alias) items; a field without a qualifier
// belongs to the default table.
class CSelectList {
public:
    void Parse(const char* text, const char* defaultTable);
    void Add(const CSimpleString& table, const CSimpleString& field, const CSimpleString& alias);
    bool Has(const char* table, const char* field) const;
    // The table's items as a select text ("field" or "field AS alias", joined by ",").
    // With countColumn, a COUNT(*) item is left out and its alias stored there.
    CSimpleString TextFor(const char* table, CSimpleString* countColumn) const;
    int GetCount() const { return static_cast<int>(m_fields.size()); }
    const CSimpleString& GetTable(int i) const { return m_tables[i]; }
    const CSimpleString& GetField(int i) const { return m_fields[i]; }
    const CSimpleString& GetAlias(int i) const { return m_aliases[i]; }

private:
    std::vector<CSimpleString> m_tables;
    std::vector<CSimpleString> m_fields;
    std::vector<CSimpleString> m_aliases;
};

void CSelectList::Parse(const char* text, const char* defaultTable) {
    CCsvList list(text == nullptr ? "" : text, -1);
    for (int i = 0; i < list.GetCount(); ++i) {
        CSimpleString item;
        list.GetField(i, item);
        item = Trimmed(item);
        if (item.IsEmpty()) break;  // an empty item ends the list
        CSimpleString name, alias;
        SplitAlias(item, name, alias);
        CSimpleString table, field;
        const int dot = name.Find('.');
        if (dot >= 0) {
            table = name.Left(dot);
            field = name.Mid(dot + 1);
        } else {
            table = defaultTable;
            field = name;
        }
        Add(table, field, alias.IsEmpty() ? field : alias);
    }
}

void CSelectList::Add(const CSimpleString& table, const CSimpleString& field,
                      const CSimpleString& alias) {
    m_tables.push_back(table);
    m_fields.push_back(field);
    m_aliases.push_back(alias);
}

bool CSelectList::Has(const char* table, const char* field) const {
    for (int i = 0; i < GetCount(); ++i)
        if (SameName(m_tables[i], table) && SameName(m_fields[i], field)) return true;
    return false;
}

CSimpleString CSelectList::TextFor(const char* table, CSimpleString* countColumn) const {
    CSimpleString text;
    for (int i = 0; i < GetCount(); ++i) {
        if (!SameName(m_tables[i], table)) continue;
        if (countColumn != nullptr && m_fields[i].Compare("COUNT(*)") == 0) {
            *countColumn = m_aliases[i];
            continue;
        }
        if (!text.IsEmpty()) text.Append(",");
        text.Append(Text(m_fields[i]));
        if (m_fields[i].Compare(Text(m_aliases[i])) != 0) {
            text.Append(" AS ");
            text.Append(Text(m_aliases[i]));
        }
    }
    return text;
}

// The name under which a key the select list does not name is fetched.
CSimpleString TemporaryName(const char* qualifier, const char* field) {
    CSimpleString name("#Temp");
    name.Append(qualifier);
    name.Append(field);
    return name;
}

// One term of a WHERE clause.
struct WhereTerm {
    CSimpleString text;
    CSimpleString qualifier;
    int column;  // where the column part starts in text (for the qualifier rewrite)
};

// Terms of a WHERE clause that must go to one table together, with the separators
// (" AND " or " OR ") that joined them in the clause.
struct WhereUnit {
    std::vector<WhereTerm> terms;
    std::vector<const char*> separators;  // separators[i] stands before terms[i + 1]
};

// Cuts WHERE into units. The engine folds terms left to right, so everything up to
// the last OR is one unit and each term after it a unit of its own (the engine ANDs
// those onto the rest). False with the failing term's text when a term has no
// operator.
bool SplitWhereUnits(const char* where, std::vector<WhereUnit>& units, CSimpleString& failed) {
    const CSimpleString text = Trimmed(CSimpleString(where == nullptr ? "" : where));
    if (text.IsEmpty()) return true;
    std::vector<WhereTerm> terms;
    std::vector<const char*> separators;
    int lastOr = -1;
    for (int position = 0;;) {
        const int andAt = text.FindOutsideQuotes(" AND ", position);
        const int orAt = text.FindOutsideQuotes(" OR ", position);
        const bool isOr = orAt >= 0 && (andAt < 0 || orAt < andAt);
        const int end = isOr ? orAt : andAt;
        WhereTerm term;
        term.text = Trimmed(end < 0 ? text.Mid(position) : text.Mid(position, end - position));
        CSimpleString column, value;
        LONG operation = -1;
        if (!CFilterParser::SplitCondition(term.text, column, value, operation) ||
            column.IsEmpty()) {
            failed = term.text;
            return false;
        }
        CSimpleString field;
        SplitQualified(column, term.qualifier, field);
        term.qualifier = Trimmed(term.qualifier);
        term.column = term.text.Find(Text(column));
        terms.push_back(term);
        if (end < 0) break;
        if (isOr) lastOr = static_cast<int>(terms.size());
        separators.push_back(isOr ? " OR " : " AND ");
        position = end + (isOr ? 4 : 5);
    }
    const int prefix = lastOr < 0 ? 1 : lastOr + 1;
    WhereUnit first;
    for (int i = 0; i < prefix; ++i) {
        first.terms.push_back(terms[i]);
        if (i > 0) first.separators.push_back(separators[i - 1]);
    }
    units.push_back(first);
    for (size_t i = prefix; i < terms.size(); ++i) units.push_back(WhereUnit{{terms[i]}, {}});
    return true;
}

// Whether table A (also named B) takes a term with this qualifier; an empty qualifier
// is taken only when unqualified terms are included.
bool Takes(const CSimpleString& qualifier, const char* nameA, const char* nameB,
           bool includeUnqualified) {
    if (qualifier.IsEmpty()) return includeUnqualified;
    return SameName(qualifier, nameA) || SameName(qualifier, nameB);
}

// The term with a qualifier that names B replaced by A.
CSimpleString RewriteTerm(const WhereTerm& term, const char* nameA, const char* nameB) {
    if (term.qualifier.IsEmpty() || SameName(term.qualifier, nameA) ||
        !SameName(term.qualifier, nameB) || term.column < 0) {
        return term.text;
    }
    CSimpleString rewritten = term.text.Left(term.column);
    rewritten.Append(nameA);
    rewritten.Append(Text(term.text.Mid(term.column + term.qualifier.GetLength())));
    return rewritten;
}

// The source key column of the result: by name, by qualifier and name, or under the
// temporary name it was fetched with when the select list did not name it.
LONG FindSourceKeyColumn(CFlatFile& result, const char* field, const char* qualifier) {
    LONG index = result.GetFieldIndex(field);
    if (index < 0) index = result.GetFieldIndex(qualifier, field);
    if (index < 0) index = result.GetFieldIndex(Text(TemporaryName(qualifier, field)));
    return index;
}

// Restricts the opened joined table to the rows that match, adds its selected columns
// to the result and copies the matching rows' values into them. False with the reason
// in `error`.
bool CopyJoinedColumns(CFlatFile& result, CFlatFile& other, LONG sourceKey,
                       const char* sourceKeyField, const char* joinTable, const char* joinKeyField,
                       const char* joinSelect, const char* filter, LONG type, CActivity& main,
                       CBstr& error) {
    main.SetAction("Join field");
    if (!other.JoinField(result, sourceKey, joinKeyField, filter)) {
        CBstr text;
        text.Format(u"Join Field(%s) Failed Error(%s)", ToWide(sourceKeyField).c_str(),
                    other.GetLastError().c_str());
        error = text;
        return false;
    }
    LONG joinKey = other.GetFieldIndex(joinKeyField);
    if (joinKey < 0) joinKey = other.GetFieldIndex(joinTable, joinKeyField);
    if (joinKey < 0) {
        error = Message(u"Destination Key Field(%s) Not Found", joinKeyField);
        return false;
    }

    main.SetAction("Process Fields");
    std::vector<LONG> otherColumns, columns;
    CCsvList list(joinSelect, -1);
    for (int i = 0; i < list.GetCount(); ++i) {
        CSimpleString item, field, alias;
        list.GetField(i, item);
        SplitAlias(item, field, alias);
        LONG column = alias.IsEmpty() ? -1 : other.GetFieldIndex(Text(alias));
        if (column < 0) column = other.GetFieldIndex(Text(field));
        if (column < 0) {
            error = Message(u"Source Key Field(%s) AS(%s) Not Found", Text(field), Text(alias));
            return false;
        }
        const LONG code = other.GetFieldType(column);
        const bool nullable =
            type == kLeftJoin || other.IsFieldNullable(column) || code == kAnsiTextField;
        const LONG width = code == kFixedTextField ? other.GetFieldWidth(column) : -1;
        const LONG added =
            result.BindField(joinTable, Text(field), alias.IsEmpty() ? Text(field) : Text(alias),
                             code, width, nullable, nullptr);
        otherColumns.push_back(column);
        columns.push_back(added);
    }
    if (!result.JoinRecords(other, sourceKey, joinKey, static_cast<LONG>(columns.size()),
                            otherColumns.data(), columns.data(), type == kLeftJoin)) {
        error = result.GetLastError();
        return false;
    }
    return true;
}

// Lends the interface's table file slot to another table for one open and gives the
// original back at scope end.
class TableFileSwap {
public:
    TableFileSwap(std::unique_ptr<CLockedPathFile>& slot, std::unique_ptr<CLockedPathFile>& other)
        : m_slot(slot), m_other(other) {
        std::swap(m_slot, m_other);
    }
    ~TableFileSwap() { std::swap(m_slot, m_other); }
    TableFileSwap(const TableFileSwap&) = delete;
    TableFileSwap& operator=(const TableFileSwap&) = delete;

private:
    std::unique_ptr<CLockedPathFile>& m_slot;
    std::unique_ptr<CLockedPathFile>& m_other;
};

// The select text of a joined table: its items, and its key when they lack it, under a
// temporary name (added to `temporaries`) unless the result has a column of that name.
CSimpleString JoinSelectText(const CSelectList& select, const JoinDescription& join,
                             CFlatFile& result, std::vector<CSimpleString>& temporaries) {
    CSimpleString text = select.TextFor(Text(join.joinAlias), nullptr);
    if (select.Has(Text(join.joinAlias), Text(join.joinKeyField))) return text;
    if (!text.IsEmpty()) text.Append(",");
    text.Append(Text(join.joinKeyField));
    // Under its own name it lands in the source key column of that name, which holds
    // the same value wherever the rows match.
    const bool shared = join.joinKeyField.Compare(Text(join.sourceKeyField)) == 0 &&
                        result.GetFieldIndex(Text(join.joinKeyField)) >= 0;
    if (!shared) {
        temporaries.push_back(TemporaryName(Text(join.joinAlias), Text(join.joinKeyField)));
        text.Append(" AS ");
        text.Append(Text(temporaries.back()));
    }
    return text;
}

// A WHERE term that names no table of the statement would be handed to none and so
// silently dropped; it fails the statement instead.
bool CheckWhereTables(const char* where, const CSimpleString& source,
                      const std::vector<JoinDescription>& joins, CBstr& error) {
    std::vector<WhereUnit> units;
    CSimpleString failed;
    if (!SplitWhereUnits(where, units, failed)) {
        error = Message(u"Parse Filter(%s) Failed", Text(failed));
        return false;
    }
    for (const WhereUnit& unit : units) {
        for (const WhereTerm& term : unit.terms) {
            bool known = term.qualifier.IsEmpty() || SameName(term.qualifier, Text(source));
            for (const JoinDescription& join : joins)
                known = known || SameName(term.qualifier, Text(join.joinAlias)) ||
                        SameName(term.qualifier, Text(join.joinTable));
            if (!known) {
                error = Message(u"Unknown Table(%s) in WHERE Term(%s)", Text(term.qualifier),
                                Text(term.text));
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool CCWCacheInterface::privateSplitWhere(const char* nameA, const char* nameB, const char* where,
                                          CSimpleString& output, bool includeUnqualified) {
    std::vector<WhereUnit> units;
    CSimpleString failed;
    if (!SplitWhereUnits(where, units, failed)) {
        SetErrorText(Message(u"Parse Filter(%s) Failed", Text(failed)));
        return false;
    }
    for (const WhereUnit& unit : units) {
        size_t taken = 0;
        for (const WhereTerm& term : unit.terms)
            taken += Takes(term.qualifier, nameA, nameB, includeUnqualified);
        if (taken == 0) continue;
        if (taken != unit.terms.size()) {
            CSimpleString whole;
            for (size_t i = 0; i < unit.terms.size(); ++i) {
                if (i > 0) whole.Append(unit.separators[i - 1]);
                whole.Append(Text(unit.terms[i].text));
            }
            SetErrorText(Message(u"WHERE Clause(%s) combines tables with OR", Text(whole)));
            return false;
        }
        CSimpleString text;
        for (size_t i = 0; i < unit.terms.size(); ++i) {
            if (i > 0) text.Append(unit.separators[i - 1]);
            text.Append(Text(RewriteTerm(unit.terms[i], nameA, nameB)));
        }
        if (output.IsEmpty()) {
            output = text;
        } else if (unit.terms.size() > 1) {
            // The engine folds left to right: a run with OR must stand first to keep
            // its meaning under the conditions already there.
            text.Append(" AND ");
            text.Append(Text(output));
            output = text;
        } else {
            output.Append(" AND ");
            output.Append(Text(text));
        }
    }
    return true;
}

bool CCWCacheInterface::privateExecuteJoin(const char* selectList, const char* fromText,
                                           const char* where, const char* orderBy, bool distinct) {
    CActivity activity("CCWCacheInterface::privateExecuteJoin");
    CActivity main("main", &activity);
    try {
        main.SetAction("Get FROM Table");
        CJoinParser parser;
        if (!parser.Parse(fromText)) {
            SetErrorText(parser.GetErrorText());
            return false;
        }
        const char* source = Text(parser.GetSourceTable());
        const std::vector<JoinDescription>& joins = parser.GetJoins();
        CBstr whereError;
        if (!CheckWhereTables(where, parser.GetSourceTable(), joins, whereError)) {
            SetErrorText(whereError);
            return false;
        }

        main.SetAction("Get FROM table fields");
        CSelectList select;
        select.Parse(selectList, source);

        main.SetAction("Create temp fields");
        std::vector<CSimpleString> temporaries;
        for (const JoinDescription& join : joins) {
            const char* qualifier =
                join.sourceQualifier.IsEmpty() ? source : Text(join.sourceQualifier);
            if (select.Has(qualifier, Text(join.sourceKeyField))) continue;
            temporaries.push_back(TemporaryName(qualifier, Text(join.sourceKeyField)));
            select.Add(qualifier, join.sourceKeyField, temporaries.back());
        }

        CSimpleString countColumn;
        const CSimpleString sourceSelect = select.TextFor(source, &countColumn);
        if (sourceSelect.IsEmpty()) {
            SetErrorText("Join Error: FROM table requires atleast one field to be selected.");
            return false;
        }

        main.SetAction("Get FROM table clause");
        CSimpleString sourceFilter;
        if (!privateSplitWhere(source, source, where, sourceFilter, true)) return false;

        main.SetAction("Open Source Table");
        if (!privateOpen(*m_table, source, Text(sourceFilter), Text(sourceSelect))) return false;
        m_table->SetCommitAllowed(false);

        main.SetAction("Process Inner Joins");
        for (const JoinDescription& join : joins) {
            const CSimpleString joinSelect = JoinSelectText(select, join, *m_table, temporaries);

            CSimpleString joinFilter = join.extraConditions;
            if (!privateSplitWhere(Text(join.joinTable), Text(join.joinAlias), where, joinFilter,
                                   false))
                return false;

            const char* sourceQualifier =
                join.sourceQualifier.IsEmpty() ? source : Text(join.sourceQualifier);
            if (!privateJoin(*m_table, Text(join.joinTable), Text(joinFilter),
                             Text(join.sourceKeyField), Text(join.joinKeyField), Text(joinSelect),
                             sourceQualifier, join.type)) {
                CBstr text;
                text.Format(u"Join Table(%s AS %s) Failed Error(%s)",
                            ToWide(Text(join.joinTable)).c_str(),
                            ToWide(Text(join.joinAlias)).c_str(), m_errorText.c_str());
                SetErrorText(text);
                return false;
            }
        }

        for (const CSimpleString& temporary : temporaries) {
            const LONG index = m_table->GetFieldIndex(Text(temporary));
            if (index >= 0) m_table->RemoveField(index);
        }
        // The rows are in memory and never written: the source table's lock goes now, so
        // writers elsewhere need not wait for this result to be closed.
        m_file->Release();

        main.SetAction("Distinct");
        if (distinct) m_table->Distinct();
        main.SetAction("Sort");
        if (orderBy != nullptr && *orderBy != 0) Sort(ToWide(orderBy).c_str());

        if (!countColumn.IsEmpty()) {
            const std::string count = std::to_string(m_table->GetRecordCount());
            m_table->BindField("", "COUNT(*)", Text(countColumn), kIntegerField, 4, false,
                               count.c_str());
        }
        main.SetAction("MoveFirst");
        m_table->MoveFirst(-1);
        return true;
    }
    CW_CATCH_INNER(main)
}

bool CCWCacheInterface::privateJoin(CFlatFile& result, const char* joinTable, const char* filter,
                                    const char* sourceKeyField, const char* joinKeyField,
                                    const char* joinSelect, const char* sourceQualifier,
                                    LONG type) {
    CActivity activity("CCWCacheInterface::privateJoin");
    CActivity main("main", &activity);
    try {
        if (result.GetRecordCount() == 0) return true;

        const LONG sourceKey = FindSourceKeyColumn(result, sourceKeyField, sourceQualifier);
        if (sourceKey < 0) {
            SetErrorText(Message(u"Source Key Field(%s) Not Found", sourceKeyField));
            return false;
        }

        main.SetAction("Open Table");
        // The joined table gets a table file and lock of its own, released as soon as its
        // rows are copied; the interface's file keeps holding the source table.
        auto joinFile = std::make_unique<CLockedPathFile>();
        joinFile->SetDefaultContainer(m_file->GetDefaultContainer());
        CFlatFile other;
        {
            TableFileSwap swap(m_file, joinFile);
            if (!privateOpen(other, joinTable, "Join", joinSelect)) return false;
        }
        other.SetCommitAllowed(false);

        CBstr error;
        const bool joined = CopyJoinedColumns(result, other, sourceKey, sourceKeyField, joinTable,
                                              joinKeyField, joinSelect, filter, type, main, error);
        other.Close();
        joinFile->Release();
        if (!joined) SetErrorText(error);
        return joined;
    }
    CW_CATCH_INNER(main)
}

}  // namespace Brenmoor::CWCache
