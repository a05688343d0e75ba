// CQuoteScan: follows a left-to-right scan of statement or filter text and
// tells which characters lie inside quoted text.
//
// Quotes are ' and "; there is no escape character, and a doubled quote closes
// and reopens, so 'it''s' is one quoted run. Quoted text is data: the finders of
// keywords, operators, separators and line ends look only at the characters
// for which Outside is true. A value type; copy it to carry the state from one
// part of a text to the next.
#pragma once

namespace Brenmoor::CWCache {

class CQuoteScan {
public:
    // Feeds the next character: true when it lies outside quotes and is not a
    // quote itself.
    bool Outside(char c) {
        if (m_quote != 0) {
            if (c == m_quote) m_quote = 0;
            return false;
        }
        if (c == '\'' || c == '"') {
            m_quote = c;
            return false;
        }
        return true;
    }

    bool InQuotes() const { return m_quote != 0; }

private:
    char m_quote = 0;
};

}  // namespace Brenmoor::CWCache
