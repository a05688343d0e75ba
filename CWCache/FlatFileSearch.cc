// CFlatFile: filters applied by scanning columns, and the set-based INSERT,
// UPDATE and DELETE of the statement layer.
//
// A condition restricts (AND) or widens (OR) the selection; each column search
// runs over the spans of the candidate rows and collects matching runs as
// spans. Values are data everywhere here: lists are split only at commas
// outside quotes and parentheses, a quoted value is undone once and never
// read as a value list, and every value a statement assigns is checked before
// the first row changes, so a failed statement leaves the table as it was.
#include <string>
#include <utility>
#include <vector>

#include "CWCache/CodePage.h"
#include "CWCache/FlatFile.h"
#include "CWCache/QuoteScan.h"
#include "CWCache/ScopedVariant.h"
#include "Plinth/cwtry"

namespace Brenmoor::CWCache {
namespace {

using Brenmoor::CoreLibrary::CActivity;

// SearchList refuses longer lists, since an item costs one scan over the candidate rows. Its error
// text spells out the number on its own, so change both together. Lists read by Insert and Update
// are not bound by it.
constexpr int kMaxListItems = 10000;

// Building a std::string from a null pointer is undefined, so a null text becomes the empty string
// in messages.
std::string Narrow(const CSimpleString& s) {
    return s.c_str() == nullptr ? std::string() : s.c_str();
}
std::string Narrow(const char* s) { return s == nullptr ? std::string() : s; }

// Case is ignored, so NULL and Null count too; a text whose pointer is null is not the word.
bool IsNullWord(const CSimpleString& s) {
    return s.c_str() != nullptr && s.CompareNoCase("null") == 0;
}

// A value of a statement list or a value list: trimmed; the unquoted word null
// is null (`isNull`); quotes are undone once. An unquoted value with a blank
// is refused unless it holds "(" (GETDATE(), DATEADD(...) reach the column).
bool ReadValue(CSimpleString value, CSimpleString& out, bool& isNull) {
    value.Trim();
    // Tested before the quotes are undone: null gives a null, while 'null' in quotes stays a text
    // of four letters.
    isNull = IsNullWord(value);
    if (isNull) {
        out.Empty();
        return true;
    }
    const bool quoted = value.StripQuotes();
    // New York without quotes is refused and 'New York' in quotes is accepted; DATEADD(d, 1, x)
    // has blanks but passes because of its parenthesis.
    if (!quoted && value.Find('(') < 0 && value.Find(' ') >= 0) return false;
    out = value;
    // Insert and Update drop `isNull` and hand on c_str() alone, where a null pointer means null.
    // The text '' must therefore end with a pointer that is not null, or it would be stored as a
    // null.
    if (out.c_str() == nullptr) out.SetEmpty();
    return true;
}

// Two literal texts compared without regard to case: whether `operation` holds.
bool LiteralsSatisfy(const char* value, const char* second, LONG operation) {
    // A null literal is compared as the empty text, so here null and '' are equal.
    const int c = CompareNoCaseText(value == nullptr ? "" : value, second == nullptr ? "" : second);
    if (c != 0)
        return operation == kFilterLess || operation == kFilterGreater ||
               operation == kFilterNotEqual;
    return operation == kFilterLessEqual || operation == kFilterEqual ||
           operation == kFilterGreaterEqual;
}

// The rows of `spans` that satisfy the condition, as spans, into `found`.
bool ScanSpans(CFlatFile& table, const CSpanList& spans, CVirtualField& field, CVirtualFile* file,
               const char* value, const char* second, LONG operation, CVirtualField* list,
               LONG listCount, CSpanList& found) {
    // Spans are scanned in list order and their matches gathered in `found`. A failure stops at
    // once and leaves the matches of earlier spans in `found`, so callers must not use it then.
    for (LONG k = 0; k < spans.GetSpanCount(); ++k) {
        const Span span = spans.GetSpans()[k];
        if (span.length > 0 && !table.CreateSpans(field, file, span.first, span.length, value,
                                                  second, operation, found, list, listCount))
            return false;
    }
    return true;
}

}  // namespace

// ---- Lists ----

void CFlatFile::SplitList(const CSimpleString& text, int begin, int end,
                          std::vector<CSimpleString>& items) {
    // Cuts text[begin, end) at its top-level commas: 1, 'a,b', DATEADD(d,1,x) gives three items. A
    // null text gives no items.
    items.clear();
    const char* s = text.c_str();
    if (s == nullptr) return;
    // A negative or too large end means the end of the text.
    if (end < 0 || end > text.GetLength()) end = text.GetLength();
    int depth = 0, start = begin;
    CQuoteScan scan;
    const auto add = [&](int stop) {
        // A blank item before a comma is kept: 1,,2 gives three items with an empty one in the
        // middle, so the counts that Insert compares still reflect the commas.
        CSimpleString item = text.Mid(start, stop - start);
        item.Trim();
        items.push_back(item);
    };
    for (int p = begin; p < end; ++p) {
        const char c = s[p];
        // The scanner carries the quote state from one character to the next, so it has to be
        // shown the characters in order, before the tests below can skip one.
        if (!scan.Outside(c)) continue;
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // A stray ")" must not take the depth below zero, because commas split only at depth 0
            // and the rest of the list would then stay in one piece.
            if (depth > 0) --depth;
        } else if (c == ',' && depth == 0) {
            add(p);
            start = p + 1;
        }
    }
    // A trailing comma adds no empty item; a list of blanks holds none.
    CSimpleString last = text.Mid(start, end - start);
    last.Trim();
    if (!last.IsEmpty()) items.push_back(last);
}

// Reads the next parenthesized list at or after `from` and returns the position behind its ")",
// where the search for a following list can start; -1 means there is no "(". For "(A,B) VALUES
// (1,2)" the first call gives A and B and returns 5; a second call from 5 gives 1 and 2 and
// returns 18, the length.
int CFlatFile::ReadList(const CSimpleString& text, int from, std::vector<CSimpleString>& items) {
    items.clear();
    const int open = text.FindOutsideQuotes("(", from);
    if (open < 0) return -1;
    const char* s = text.c_str();
    int depth = 0, p = open;
    CQuoteScan scan;
    // The loop starts on the "(" itself, so the depth is 1 before a ")" can lower it. Nested pairs
    // are passed over until the depth is back at 0. If the closing ")" is missing, p stops at the
    // length and the rest of the text is the list.
    for (; p < text.GetLength(); ++p) {
        const char c = s[p];
        if (!scan.Outside(c)) continue;
        if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            break;
        }
    }
    SplitList(text, open + 1, p, items);
    return p < text.GetLength() ? p + 1 : p;
}

// ---- Filters ----

bool CFlatFile::ApplyFilters(const char* filter, bool useKeyIndexes) {
    CActivity activity("CFlatFile::ApplyFilters");
    CActivity main("main", &activity);
    try {
        CSimpleString text(filter == nullptr ? "" : filter);
        text.Trim();
        // A null or blank filter succeeds before m_filtered is set and leaves the selection
        // untouched.
        if (text.IsEmpty()) return true;
        main.SetAction("Set up filters");
        if (!m_filterParser.Parse(*this, text.c_str())) {
            m_filterParser.Clear();
            SetLastError(
                ("Filter Statement Error(" + ToNarrow(m_filterParser.GetErrorText().c_str()) + ")")
                    .c_str());
            return false;
        }
        m_filtered = true;
        m_steps.Start();
        if (useKeyIndexes) {
            main.SetAction("Key Lookup");
            // The key lookup works on m_selection before the column scans, because an AND scan
            // costs as much as the selection it starts from is long.
            m_keyIndexes.Narrow(*this, m_filterParser, m_selection);
        }
        bool result = true;
        if (m_recordCount > 0) {
            main.SetAction("Iterate Filters");
            // Conditions take effect in the order the parser hands them out, each on the selection
            // the one before left behind. A, then OR B, then AND C therefore selects (A or B) and
            // C. The first failure ends the loop.
            for (bool more = m_filterParser.First(); more && result; more = m_filterParser.Next()) {
                LONG column = m_filterParser.GetColumnIndex();
                const char* value =
                    m_filterParser.IsValueNull() ? nullptr : m_filterParser.GetValue();
                CSimpleString second;
                if (column < 0) {
                    // column:operand names a column and a second operand (a bit mask);
                    // anything else that is no column is a literal text compared with the value.
                    CSimpleString name(m_filterParser.GetColumnName());
                    // Flags:4 gives the column Flags with the second operand 4. The colon is
                    // looked for outside quotes, so a quoted literal such as 'a:b' stays whole.
                    const int colon = name.FindOutsideQuotes(":");
                    if (colon >= 0) {
                        second = name.Mid(colon + 1);
                        name = name.Left(colon);
                    }
                    column = GetFieldIndex(Text(name));
                    if (column < 0) {
                        // No column has this name, so it is a literal. The word null is tested
                        // while quotes are still on, which keeps 'null' a text. For 'a' = 'A' the
                        // second text becomes a and is compared with the value A.
                        if (IsNullWord(name)) name.SetEmpty();
                        name.StripQuotes();
                        second = name;
                    }
                }
                const char* secondText = Text(second);
                // A quoted value is a text, never a value list.
                result = m_filterParser.IsValueQuoted()
                             ? SearchValue(column, value, secondText, m_filterParser.GetOperation(),
                                           m_filterParser.GetCombine())
                             : Search(column, value, secondText, m_filterParser.GetOperation(),
                                      m_filterParser.GetCombine());
                if (!result) {
                    // The message is built in full before SetLastError runs, so it can still quote
                    // the error that the search left.
                    SetLastError(("Field [" + std::to_string(column) + "] Search('" +
                                  Narrow(value) + "') Failed Error('" +
                                  ToNarrow(GetLastError().c_str()) + "')")
                                     .c_str());
                }
            }
        }
        // The parser is a member and outlives this call, so its conditions are dropped after a
        // failed search as well as after a good one.
        m_filterParser.Clear();
        return result;
    }
    CW_CATCH_INNER(main)
}

// Decides between a value list and a single value: on a real column, a value that starts with "("
// is a list, as in (1,2,3). ApplyFilters sends quoted values straight to SearchValue, so the text
// '(1,2)' is not split.
bool CFlatFile::Search(LONG column, const char* value, const char* second, LONG operation,
                       LONG combine) {
    if (m_recordCount <= 0) return true;
    if (GetField(column) != nullptr && value != nullptr && value[0] == '(')
        return SearchList(column, value, second, operation, combine);
    return SearchValue(column, value, second, operation, combine);
}

// Applies one condition with a single value to m_selection. A column index that names no field
// means that `value` and `second` are two literals, whose comparison has the same outcome for the
// whole table.
bool CFlatFile::SearchValue(LONG column, const char* value, const char* second, LONG operation,
                            LONG combine) {
    if (m_recordCount <= 0) return true;
    if (GetField(column) == nullptr) {
        // Two literal texts: AND keeps or empties the selection, OR keeps it or takes every row.
        const bool holds = LiteralsSatisfy(value, second, operation);
        if (combine == 1) {
            if (holds) SelectAll();
        } else if (!holds) {
            m_selection.Clear();
        }
        return true;
    }
    bool result;
    if (combine == 0) {
        // AND can only remove rows, so scanning the rows still selected is enough.
        result = SearchAND(m_selection, column, value, second, operation);
    } else if (combine == 1) {
        // OR can bring in rows outside the selection, so the whole table is scanned and SearchOR
        // merges the matches into m_selection.
        CSpanList all;
        all.Add(0, m_recordCount);
        result = SearchOR(all, column, value, second, operation);
    } else {
        SetLastError(("Invalid combine code(" + std::to_string(combine) + ")").c_str());
        return false;
    }
    m_steps.Step();
    return result;
}

// Searches the column once per list item and joins the matches. Empty and oversized lists and
// unknown combine codes are refused before the selection changes.
bool CFlatFile::SearchList(LONG column, const char* list, const char* second, LONG operation,
                           LONG combine) {
    std::vector<CSimpleString> items;
    ReadList(CSimpleString(list), 0, items);
    if (items.empty() || items.size() > static_cast<size_t>(kMaxListItems)) {
        SetLastError(
            ("Value list of " + std::to_string(items.size()) + " items (1 to 10000 allowed)")
                .c_str());
        return false;
    }
    if (combine != 0 && combine != 1) {
        SetLastError(("Invalid combine code(" + std::to_string(combine) + ")").c_str());
        return false;
    }
    // The candidates are a copy because the first search replaces m_selection, while later items
    // must still see the rows it dropped. With rows 0 to 9 selected and the list (1,2), the first
    // search leaves the rows holding 1; the second scans rows 0 to 9 again for 2 and adds them.
    CSpanList candidates;
    if (combine == 0)
        candidates.CopyFrom(m_selection);
    else
        candidates.Add(0, m_recordCount);
    // One read of the column for the whole candidate range, so each item's scan finds it loaded.
    if (candidates.GetTotal() > 0) {
        const Span* spans = candidates.GetSpans();
        const Span& last = spans[candidates.GetSpanCount() - 1];
        // The range runs from the start of the first span to the end of the last, gaps included:
        // spans of 10 rows at 5 and 20 rows at 40 load 40 + 20 - 5 = 55 rows from row 5. This
        // needs the spans in ascending order.
        if (!LoadRows(*GetField(column), m_file, spans[0].first,
                      last.first + last.length - spans[0].first))
            return false;
    }
    for (size_t k = 0; k < items.size(); ++k) {
        CSimpleString item;
        bool isNull = false;
        if (!ReadValue(items[k], item, isNull)) {
            SetLastError(
                ("Field(" + std::to_string(column) + ") Invalid Value('" + Narrow(items[k]) + "')")
                    .c_str());
            return false;
        }
        const char* value = isNull ? nullptr : item.c_str();
        // For AND, the first item replaces the selection and the others add to it; using SearchAND
        // for a later item would throw away the earlier matches. For OR, the first item adds as
        // well, since rows selected before must stay.
        const bool ok = k == 0 && combine == 0
                            ? SearchAND(candidates, column, value, second, operation)
                            : SearchOR(candidates, column, value, second, operation);
        if (!ok) return false;
        m_steps.Step();
    }
    return true;
}

// Replaces m_selection with the rows of `spans` that match. `spans` may be m_selection itself, as
// SearchValue passes it, so matches are gathered in a separate list and swapped in after the scan
// has finished reading.
bool CFlatFile::SearchAND(CSpanList& spans, LONG column, const char* value, const char* second,
                          LONG operation, CVirtualField* list, LONG listCount) {
    if (spans.GetSpanCount() == 0) return true;
    CVirtualField* field = GetField(column);
    if (field == nullptr) return CheckIndex(column);
    CActivity activity("CFlatFile::SearchAND");
    CActivity main("main", &activity);
    try {
        main.SetAction("CreateSpans");
        CSpanList found;
        if (!ScanSpans(*this, spans, *field, m_file, value, second, operation, list, listCount,
                       found)) {
            // A failed scan leaves no rows selected, not the matches found up to that point.
            m_selection.Clear();
            return false;
        }
        m_selection.Swap(found);
        return true;
    }
    CW_CATCH_INNER(main)
}

// Adds the matching rows of `spans` to m_selection. A failed scan empties the selection, including
// the rows that were selected before.
bool CFlatFile::SearchOR(CSpanList& spans, LONG column, const char* value, const char* second,
                         LONG operation, CVirtualField* list, LONG listCount) {
    CVirtualField* field = GetField(column);
    if (field == nullptr) return CheckIndex(column);
    CActivity activity("CFlatFile::SearchOR");
    CActivity main("main", &activity);
    try {
        main.SetAction("CreateSpans");
        CSpanList found;
        if (!ScanSpans(*this, spans, *field, m_file, value, second, operation, list, listCount,
                       found)) {
            m_selection.Clear();
            return false;
        }
        // With nothing selected yet, the matches are the result and no merge is needed.
        if (m_selection.GetSpanCount() == 0) {
            m_selection.Swap(found);
        } else {
            main.SetAction("Combine Spans");
            // Both inputs are read while the union is built, so it goes into a third list that is
            // then swapped in.
            CSpanList both;
            both.Union(m_selection, found);
            m_selection.Swap(both);
        }
        return true;
    }
    CW_CATCH_INNER(main)
}

// Makes sure the column holds rows [first, first + count). A column keeps one window of rows: with
// 50 rows held from row 100, a request for 20 rows from 120 ends at 140 and is met, while 20 rows
// from 140 end at 160 and need a read. A read can move the window, so callers take
// GetFirstRecord() after this call.
bool CFlatFile::LoadRows(CVirtualField& column, CVirtualFile* file, LONG first, LONG count) {
    const LONG held = column.GetFirstRecord();
    if (column.IsInUse() && first >= held && first + count <= held + column.GetRecordCount())
        return true;
    // Without a file there is nowhere to read from, so a column of a table in memory must already
    // hold the rows asked for.
    if (file == nullptr) {
        SetLastError("Internal Integrity Error");
        return false;
    }
    if (!column.ReadField(*file, first, count, m_recordCount)) {
        SetLastError(("Field(" + Narrow(column.GetName()) + ") Read Failed Error(" +
                      column.GetErrorText() + ")")
                         .c_str());
        return false;
    }
    return true;
}

// Compares `count` rows from `first` with the value, or with `list` for kFilterInList, and adds
// the matching runs to `result`. Earlier runs in `result` stay, which lets ScanSpans gather
// several spans in one list. The column's current value and search mask are overwritten on the
// way.
bool CFlatFile::CreateSpans(CVirtualField& column, CVirtualFile* file, LONG first, LONG count,
                            const char* value, const char* second, LONG operation,
                            CSpanList& result, CVirtualField* list, LONG listCount) {
    CActivity activity("CFlatFile::CreateSpans");
    CActivity main("main", &activity);
    try {
        if (first < 0 || count < 0 || first + count > m_recordCount) {
            SetLastError("Internal Integrity Error");
            return false;
        }
        main.SetAction("Read Field");
        if (!LoadRows(column, file, first, count)) return false;
        const LONG base = column.GetFirstRecord();
        // The column searches count from the start of the loaded window. For 20 rows from row 120
        // in a window that starts at 100, `from` is 20 and `to` is 40; `base` is passed along to
        // turn matches back into table rows.
        const LONG from = first - base, to = from + count;
        if (operation != kFilterInList) {
            if (value == nullptr && !column.IsNullable()) {
                // Nothing stored is null: the comparison is decided without a scan.
                if (operation == kFilterGreaterEqual || operation == kFilterGreater ||
                    operation == kFilterNotEqual) {
                    result.Add(first, first + count);
                    return true;
                }
                // Less, less-or-equal and equal match no row, which is a success with nothing
                // added. Like and contains go on to the scan.
                if (operation != kFilterLike && operation != kFilterContains) return true;
            }
            main.SetAction("Set Value");
            if (!column.SetValue(value)) {
                SetLastError(("Field(" + Narrow(column.GetName()) +
                              ") Filter Set Value Failed Error(" + column.GetErrorText() + ")")
                                 .c_str());
                return false;
            }
            // Set even when there is no second operand, so that a mask from an earlier search does
            // not act on this one.
            column.SetSearchMask(second == nullptr ? "" : second);
        }
        main.SetAction("Run Filter on Field");
        // Starting from false sends an unknown operation code, or an in-list search without a
        // list, to the error below.
        bool ok = false;
        switch (operation) {
            case kFilterLess:
                ok = column.AddSpansLess(result, base, from, to);
                break;
            case kFilterLessEqual:
                ok = column.AddSpansLessEqual(result, base, from, to);
                break;
            case kFilterEqual:
                ok = column.AddSpansEqual(result, base, from, to);
                break;
            case kFilterGreaterEqual:
                ok = column.AddSpansGreaterEqual(result, base, from, to);
                break;
            case kFilterGreater:
                ok = column.AddSpansGreater(result, base, from, to);
                break;
            case kFilterLike:
                ok = column.AddSpansLike(result, base, from, to);
                break;
            case kFilterContains:
                ok = column.AddSpansContains(result, base, from, to);
                break;
            case kFilterNotEqual:
                ok = column.AddSpansNotEqual(result, base, from, to);
                break;
            case kFilterInList:
                ok = list != nullptr &&
                     column.AddSpansInList(result, base, from, to, *list, listCount);
                break;
            default:
                break;
        }
        if (!ok) {
            SetLastError(("Field(" + Narrow(column.GetName()) + ") Filter Operation Failed Error(" +
                          column.GetErrorText() + ")")
                             .c_str());
            return false;
        }
        return true;
    }
    CW_CATCH_INNER(main)
}

// Selects the rows of the whole table whose column equals the value the field holds now, so the
// caller must have set value and mask. The old selection is replaced, not narrowed, and the cursor
// goes to the first match.
bool CFlatFile::SelectMatching(LONG column) {
    CVirtualField* field = GetField(column);
    if (field == nullptr) return CheckIndex(column);
    CSpanList found;
    if (m_recordCount > 0) {
        if (!LoadRows(*field, m_file, 0, m_recordCount)) return false;
        const LONG base = field->GetFirstRecord();
        // Bounds are relative to the loaded window, so table row 0 is at -base and the end at
        // m_recordCount - base.
        if (!field->AddSpansEqual(found, base, -base, m_recordCount - base)) {
            SetLastError(("Field(" + Narrow(field->GetName()) + ") Filter Operation Failed Error(" +
                          field->GetErrorText() + ")")
                             .c_str());
            return false;
        }
    }
    m_selection.Swap(found);
    MoveFirst(-1);
    return true;
}

// Column -1 lifts the restriction and selects the whole table.
bool CFlatFile::SelectEqual(LONG column, const char* value) {
    if (column == -1) {
        SelectAll();
        MoveFirst(-1);
        return true;
    }
    CVirtualField* field = GetField(column);
    if (field == nullptr) return CheckIndex(column);
    if (!field->SetValue(value)) {
        SetLastError(("Field(" + Narrow(field->GetName()) + ") Filter Set Value Failed Error(" +
                      field->GetErrorText() + ")")
                         .c_str());
        return false;
    }
    // An earlier filter may have left a mask on the column; clearing it makes this a plain
    // comparison.
    field->SetSearchMask("");
    return SelectMatching(column);
}

// Sets no value, so the one already in the field is searched for, such as that of the current row.
// A search that sets its own value in between would change the result.
bool CFlatFile::SelectCurrentValue(LONG column) {
    CVirtualField* field = GetField(column);
    if (field == nullptr) return CheckIndex(column);
    field->SetSearchMask("");
    return SelectMatching(column);
}

// ---- Set-based statements ----

bool CFlatFile::Insert(const char* text) {
    CActivity activity("CFlatFile::Insert");
    CActivity main("main", &activity);
    try {
        // Reset first, so a statement that fails early reports 0 rows.
        m_rowsAffected = 0;
        if (!CheckChangeable()) return false;
        const CSimpleString statement(text == nullptr ? "" : text);
        std::vector<CSimpleString> names, values;
        main.SetAction("Parse Field Names");
        // The first pair of parentheses is read as names and the next one as values. Values
        // without names therefore need an empty pair in front, as in () VALUES (1,2).
        const int afterNames = ReadList(statement, 0, names);
        main.SetAction("Parse Field Values");
        if (afterNames >= 0) ReadList(statement, afterNames, values);
        const LONG valueCount = static_cast<LONG>(values.size());
        // Without names, values go by position and the count must cover all columns, companions
        // included, although the loop below skips the values given for those.
        if (names.empty() && valueCount != m_fieldCount) {
            SetLastError(("Values Count(" + std::to_string(valueCount) +
                          ") does not match Table's Field Count(" + std::to_string(m_fieldCount) +
                          ")")
                             .c_str());
            return false;
        }
        if (!names.empty() && static_cast<LONG>(names.size()) != valueCount) {
            SetLastError(("Fields Count(" + std::to_string(names.size()) +
                          ") does not match Values Count(" + std::to_string(valueCount) + ")")
                             .c_str());
            return false;
        }
        // Every name and value is checked before the row is begun.
        std::vector<std::pair<LONG, CSimpleString>> assignments;
        for (LONG k = 0; k < valueCount; ++k) {
            main.SetAction("Get Field");
            const LONG index =
                names.empty() ? k
                              : GetFieldIndex(Text(names[k]));
            if (index < 0) return false;
            main.SetAction("Get Value");
            CSimpleString value;
            bool isNull = false;
            if (!ReadValue(values[k], value, isNull)) {
                SetLastError(("Field(" + std::to_string(index) + ") Invalid Value('" +
                              Narrow(values[k]) + "')")
                                 .c_str());
                return false;
            }
            // A companion's value follows its column's null state.
            if (names.empty() && IsCompanion(index)) continue;
            assignments.emplace_back(index, value);
        }
        main.SetAction("AddNew");
        if (!AddNew(false)) return false;
        main.SetAction("Set Value");
        if (!SetRowValues(assignments)) {
            // Drops the row that AddNew began and reloads the current row, since some values may
            // already be in the fields.
            m_adding = false;
            Fetch(-1);
            return false;
        }
        main.SetAction("Update");
        // The qualified name picks this class's own Update() even if a derived class overrides it.
        if (!CFlatFile::Update()) return false;
        m_rowsAffected = 1;
        main.SetAction("Set @@IDENTITY property");
        for (LONG index = 0; index < m_fieldCount; ++index) {
            // The first identity column supplies @@IDENTITY. A table without one leaves the
            // property as it was.
            if (!GetField(index)->IsIdentity()) continue;
            ScopedVariant identity;
            if (GetValue(index, &identity.v)) SetProperty("@@IDENTITY", &identity.v, false);
            break;
        }
        return true;
    }
    CW_CATCH_INNER(main)
}

// A null c_str() is passed on as a null value. Values set before a refused one stay in the fields,
// so the callers follow a failure with Fetch(-1).
bool CFlatFile::SetRowValues(const std::vector<std::pair<LONG, CSimpleString>>& items) {
    for (const auto& [index, value] : items)
        if (!SetValue(index, value.c_str())) return false;
    return true;
}

// Assigns the set list to the rows that `clause` selects, then selects the whole table again.
bool CFlatFile::Update(const char* setList, const char* clause) {
    CActivity activity("CFlatFile::Update(sSetList,sClause)");
    CActivity main("main", &activity);
    try {
        m_rowsAffected = 0;
        if (!CheckChangeable()) return false;
        // The set list is read whole before the first row changes; items apply
        // last to first, so of two items for one column the first wins.
        std::vector<CSimpleString> items;
        const CSimpleString list(setList == nullptr ? "" : setList);
        SplitList(list, 0, list.GetLength(), items);
        std::vector<std::pair<LONG, CSimpleString>> assignments;
        // For A=1, A=2 the reversed order assigns 2 and then 1, so A ends as 1.
        for (auto item = items.rbegin(); item != items.rend(); ++item) {
            main.SetAction("Get Equality");
            // The first "=" outside quotes divides name from value; a later one belongs to the
            // value.
            const int equals = item->FindOutsideQuotes("=");
            if (equals < 0) {
                SetLastError(("Invalid SET parameter [" + Narrow(*item) + "]").c_str());
                return false;
            }
            main.SetAction("Get Field");
            CSimpleString name = item->Left(equals);
            name.Trim();
            // A table prefix is cut off, so Items.Qty is looked up as Qty.
            const int dot = name.Find('.');
            if (dot >= 0) name = name.Mid(dot + 1);
            const LONG index = GetFieldIndex(Text(name));
            if (index < 0) return false;
            main.SetAction("Get Value");
            CSimpleString value;
            bool isNull = false;
            if (!ReadValue(item->Mid(equals + 1), value, isNull)) {
                CSimpleString raw = item->Mid(equals + 1);
                raw.Trim();
                SetLastError(
                    ("Field(" + Narrow(name) + ") SET Invalid Value('" + Narrow(raw) + "')")
                        .c_str());
                return false;
            }
            assignments.emplace_back(index, value);
        }
        main.SetAction("Set Filter");
        if (!Filter(clause)) return false;
        MoveFirst(-1);
        // The values are the same for every row: a value a column refuses is
        // refused at the first row, before anything is stored.
        while (m_position >= 0) {
            main.SetAction("Edit Record");
            if (!Edit()) return false;
            main.SetAction("Set Value");
            if (!SetRowValues(assignments)) {
                Fetch(-1);
                return false;
            }
            main.SetAction("Update Record");
            if (!CFlatFile::Update()) return false;
            // Counted after the row is stored, so a later failure leaves the number of rows
            // already changed.
            ++m_rowsAffected;
            main.SetAction("Move Next");
            MoveNext(-1);
        }
        main.SetAction("Remove Filter");
        SelectAll();
        MoveFirst(-1);
        return true;
    }
    CW_CATCH_INNER(main)
}

// Deletes the rows that `condition` selects, then selects the whole table again with the cursor on
// its first row.
bool CFlatFile::Delete(const char* condition) {
    CActivity activity("CFlatFile::Delete");
    CActivity main("main", &activity);
    try {
        m_rowsAffected = 0;
        if (!CheckChangeable()) return false;
        main.SetAction("Set Filter");
        if (!Filter(condition)) return false;
        main.SetAction("Delete Records");
        while (m_position >= 0) {
            // There is no MoveNext here: the loop relies on Delete() leaving the cursor on the
            // next selected row, or at a negative position after the last. An extra move would
            // skip rows.
            if (!CFlatFile::Delete()) return false;
            ++m_rowsAffected;
        }
        main.SetAction("Remove Filter");
        SelectAll();
        MoveFirst(-1);
        return true;
    }
    CW_CATCH_INNER(main)
}

}  // namespace Brenmoor::CWCache
