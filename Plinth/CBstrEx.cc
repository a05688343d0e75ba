/*
 * Searches text outside quotes, adds and strips quotes, and codes the five XML entities. Both
 * quote-aware searches run one scanner and differ only in the test they hand it. AddQuotes and the
 * entity methods are chains of Replace calls whose order decides the result.
 */
#include "Plinth/CBstrEx.h"

#include <algorithm>

#include "Platform/Text/Text.h"

namespace Brenmoor::CoreLibrary {

// The scan takes start as outside quotes, even when it lies inside a quoted run. Only the
// character that opened a run closes it.
template <typename Match>
int CBstrEx::FindOutsideQuotes(int start, Match match) const {
    start = std::max(start, 0);
    const WCHAR* text = c_str();
    WCHAR quote = 0;
    for (int i = start; i < Length(); ++i) {
        WCHAR c = text[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (match(i)) {
            return i;
        } else if (c == u'\'' || c == u'"') {
            quote = c;
        }
    }
    return -1;
}

int CBstrEx::FindExcludeInQuotes(WCHAR c, int start) const {
    const WCHAR* text = c_str();
    return FindOutsideQuotes(start, [&](int i) { return text[i] == c; });
}

int CBstrEx::FindExcludeInQuotes(const WCHAR* s, int start) const {
    if (s == nullptr || *s == 0) return -1;
    const WCHAR* text = c_str();
    std::size_t n = Platform::WideLength(s);
    int length = Length();
    // The remaining length is tested first, so that std::equal never reads past the text.
    return FindOutsideQuotes(start, [&](int i) {
        return static_cast<std::size_t>(length - i) >= n && std::equal(s, s + n, text + i);
    });
}

int CBstrEx::FindNonWhiteSpace(int start) const {
    const WCHAR* text = c_str();
    for (int i = std::max(start, 0); i < Length(); ++i)
        if (!IsWhiteSpace(text[i])) return i;
    return -1;
}

int CBstrEx::FindWhiteSpace(int start) const {
    const WCHAR* text = c_str();
    for (int i = std::max(start, 0); i < Length(); ++i)
        if (IsWhiteSpace(text[i])) return i;
    return -1;
}

bool CBstrEx::RemoveQuotes() {
    int n = Length();
    WCHAR first = GetAt(0);
    // A lone quote is its own first and last character; the length test rejects it.
    if (n < 2 || (first != u'\'' && first != u'"') || GetAt(n - 1) != first) return false;
    *this = Mid(1, n - 2);
    return true;
}

void CBstrEx::AddQuotes(WCHAR q) {
    if (q != 0 && Find(q) >= 0) {
        // Pairs are collapsed before doubling: it''s becomes it's, then it''s again. Doubling
        // alone would leave four quotes.
        const WCHAR one[] = {q, 0}, two[] = {q, q, 0};
        Replace(two, one);
        Replace(one, two);
    }
    CBstr quoted(q, 1);
    quoted += *this;
    quoted += q;
    CBstr::operator=(quoted);
}

CBstr QuotedLiteral(const CBstr& text) {
    CBstr quoted(u"'");
    for (int i = 0; i < text.Length(); ++i) {
        const WCHAR c = text.GetAt(i);
        quoted += c;
        if (c == u'\'') quoted += c;
    }
    quoted += u'\'';
    return quoted;
}

void CBstrEx::DecodeXML() {
    if (Find(u'&') < 0) return;
    Replace(u"&lt;", u"<");
    Replace(u"&gt;", u">");
    Replace(u"&quot;", u"\"");
    Replace(u"&apos;", u"'");
    // Last, because decoding it first would turn &amp;lt; into &lt; and then into <.
    Replace(u"&amp;", u"&");
}

void CBstrEx::EncodeXML() {
    // First, because the entities inserted below contain & themselves and would be encoded again.
    Replace(u"&", u"&amp;");
    Replace(u"<", u"&lt;");
    Replace(u">", u"&gt;");
    Replace(u"\"", u"&quot;");
    Replace(u"'", u"&apos;");
}

}  // namespace Brenmoor::CoreLibrary
