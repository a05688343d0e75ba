/*
 * Parses bracketed predicate text in stages, then lets a cursor read the terms. Load empties the
 * list, has ExtractGroups cut out the bracket groups, and passes each to AddTerms, which splits at
 * the joins. The one-argument AddTerm finds the operator; the three-argument one checks the parts
 * and stores the term. A syntax error goes through Fail, whose false travels back up to Load's
 * caller.
 */
#include "Plinth/CXPathPredicate.h"

#include "Plinth/cwtry"

namespace Brenmoor::CoreLibrary {

namespace {

// Two-character operators come before the one-character ones they contain: for "@b>=2" a search
// for "=" first would give the attribute "@b>".
const WCHAR* const kOperators[] = {u"!=", u"<=", u">=", u"=", u"<", u">"};

bool IsNameStart(char32_t c) {
    return c == u':' || c == u'_' || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
    return IsNameStart(c) || c == u'-' || c == u'.' || (c >= u'0' && c <= u'9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// An XML name (prefixed names included), or one followed by "()" as in "position()".
bool IsAttributeName(const CBstr& name) {
    int n = name.Length();
    const WCHAR* s = name.c_str();
    // n > 2 keeps a bare "()" from being cut to an empty name; its '(' is tested below and
    // refused.
    if (n > 2 && s[n - 2] == u'(' && s[n - 1] == u')') n -= 2;
    for (int i = 0; i < n; ++i) {
        char32_t c = s[i];
        // A surrogate pair is one character: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A
        // half without its partner falls in none of the accepted ranges. A leading pair is tested
        // with IsNameChar, because i has moved to 1, but above 0xFFFF that answers the same as
        // IsNameStart.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (!(i == 0 ? IsNameStart(c) : IsNameChar(c))) return false;
    }
    return n > 0;
}

}  // namespace

CXPathPredicate::~CXPathPredicate() = default;

bool CXPathPredicate::Fail(const WCHAR* text) {
    error_ = text;
    return false;
}

bool CXPathPredicate::Load(const WCHAR* text) {
    CActivity activity("CXPathPredicate::Load");
    CActivity main("main", &activity);
    try {
        terms_.clear();
        cursor_ = 0;
        CBstrEx source(text);
        std::vector<CBstrEx> groups;
        if (!ExtractGroups(source, main, &groups)) return false;
        main.SetAction("Add Predicates");
        for (const CBstrEx& group : groups)
            if (!AddTerms(group)) return false;
        return true;
    }
    CW_CATCH_INNER(main)
}

// Every bracket group is checked before any term is read, so "[x][" reports the
// missing bracket rather than the first group's term.
bool CXPathPredicate::ExtractGroups(const CBstrEx& text, CActivity& frame,
                                    std::vector<CBstrEx>* groups) {
    for (int position = 0;;) {
        frame.SetAction("Find Start");
        position = text.FindNonWhiteSpace(position);
        if (position < 0) return true;
        frame.SetAction("Find '['");
        if (text.GetAt(position) != u'[') return Fail(u"Invalid string");
        frame.SetAction("Find ']'");
        // The first unquoted ']' ends the group, so for "[a[1]]" the group is "a[1" and the '['
        // left in it shows the nesting.
        int close = text.FindExcludeInQuotes(u']', position + 1);
        if (close < 0) return Fail(u"Closing ']' missing");
        frame.SetAction("Extract Predicate");
        CBstrEx group = text.Mid(position + 1, close - position - 1);
        if (group.FindExcludeInQuotes(u'[', 0) >= 0) return Fail(u"Nested '[' found");
        groups->push_back(group);
        position = close + 1;
    }
}

bool CXPathPredicate::AddTerms(const CBstrEx& group) {
    for (int start = 0;;) {
        int join = group.FindExcludeInQuotes(u" and ", start);
        int end = join < 0 ? group.Length() : join;
        if (!AddTerm(CBstrEx(group.Mid(start, end - start)))) return false;
        if (join < 0) return true;
        // 5 is the length of " and ": in "@a=1 and @b=2" the join is at 4 and the next term starts
        // at 9.
        start = join + 5;
    }
}

bool CXPathPredicate::AddTerm(const CBstrEx& text) {
    int open = text.FindExcludeInQuotes(u'(', 0);
    int close = open < 0 ? -1 : text.FindExcludeInQuotes(u')', open + 1);
    // Only contains with a comma outside quotes is handled here. "position()<=10" also has
    // parentheses and goes on to the operators, as does "contains(@a)", which has no operator and
    // fails.
    if (close >= 0) {
        CBstr function = text.Left(open);
        function.Trim();
        CBstrEx arguments = text.Mid(open + 1, close - open - 1);
        int comma = arguments.FindExcludeInQuotes(u',', 0);
        if (function == u"contains" && comma >= 0)
            return AddTerm(arguments.Left(comma), u"contains", arguments.Mid(comma + 1));
    }
    for (const WCHAR* op : kOperators) {
        int at = text.FindExcludeInQuotes(op, 0);
        if (at >= 0)
            return AddTerm(text.Left(at), op,
                           text.Mid(at + std::char_traits<char16_t>::length(op)));
    }
    return Fail(u"No valid operator found");
}

bool CXPathPredicate::AddTerm(const CBstr& attribute, const WCHAR* op, const CBstr& value) {
    Term term;
    term.attribute = attribute;
    // The blanks go first, so that in " @b" the '@' is leading when TrimLeft looks for it.
    term.attribute.Trim();
    term.attribute.TrimLeft(u'@');
    if (term.attribute.Length() == 0) return Fail(u"No Attribute Name");
    if (CBstrEx(term.attribute).FindWhiteSpace() >= 0)
        return Fail(
            (CBstr(u"Attribute Name Contains White Space \"") + term.attribute + u"\"").c_str());
    if (!IsAttributeName(term.attribute))
        return Fail(
            (CBstr(u"Attribute Name Is Not A Valid Name \"") + term.attribute + u"\"").c_str());
    term.op = op;
    term.rawValue = value;
    term.rawValue.Trim();
    CBstrEx unquoted(term.rawValue);
    // Entities are decoded only in quoted values, and only after the quotes are gone: "'&lt;'"
    // becomes "&lt;", then "<", while rawValue keeps the text as written.
    term.quoted = unquoted.RemoveQuotes();
    if (term.quoted) {
        unquoted.DecodeXML();
    } else if (unquoted.FindWhiteSpace() >= 0) {
        return Fail(u"Invalid Value");
    }
    term.value = unquoted;
    terms_.push_back(term);
    return true;
}

bool CXPathPredicate::MoveFirst() {
    cursor_ = 0;
    return !IsEOF();
}

bool CXPathPredicate::MoveNext() {
    ++cursor_;
    return !IsEOF();
}

// Takes the raw value because its quotes must survive: "x y" without them would be refused as
// "Invalid Value". The '@' is put even before "position()", and loading strips it again.
CBstr CXPathPredicate::TermText(const CBstr& attribute, const CBstr& op, const CBstr& rawValue) {
    if (op == u"contains") return CBstr(u"[contains(@") + attribute + u"," + rawValue + u")]";
    return CBstr(u"[@") + attribute + op + rawValue + u"]";
}

CBstr CXPathPredicate::GetAttributeName() { return IsEOF() ? CBstr() : terms_[cursor_].attribute; }
CBstr CXPathPredicate::GetOperator() { return IsEOF() ? CBstr() : terms_[cursor_].op; }
CBstr CXPathPredicate::GetValue() { return IsEOF() ? CBstr() : terms_[cursor_].value; }
CBstr CXPathPredicate::GetRawValue() { return IsEOF() ? CBstr() : terms_[cursor_].rawValue; }

}  // namespace Brenmoor::CoreLibrary
