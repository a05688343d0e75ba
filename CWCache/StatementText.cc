/*
 * Cuts and cleans statement text, with a running quote scan deciding which line ends and tabs are
 * data.
 */
#include "CWCache/StatementText.h"

namespace Brenmoor::CWCache::Statement {

CSimpleString TrimmedPart(const CSimpleString& s, int start, int end) {
    const char* text = Text(s);
    // A negative or overlong end means the rest of the text; a start beyond it gives an empty
    // result.
    if (end < 0 || end > s.GetLength()) end = s.GetLength();
    if (start < 0) start = 0;
    while (start < end && IsWhiteSpace(static_cast<unsigned char>(text[start]))) ++start;
    while (end > start && IsWhiteSpace(static_cast<unsigned char>(text[end - 1]))) --end;
    CSimpleString out;
    if (end > start) out.Assign(text + start, end - start);
    return out;
}

void NormaliseStatement(CSimpleString& s) {
    const int length = s.GetLength();
    if (length > 0) {
        // Edited in place: blanking changes no length.
        char* text = reinterpret_cast<char*>(s.GetData());
        CQuoteScan scan;
        for (int p = 0; p < length; ++p) {
            const char c = text[p];
            // Outside is called first so that the scan sees every character, quotes included.
            if (scan.Outside(c) && (c == '\r' || c == '\n' || c == '\t')) text[p] = ' ';
        }
    }
    s = TrimmedPart(s, 0);
}

int FindLineEndOutsideQuotes(const char* text, int length, int start, CQuoteScan& scan) {
    for (int p = start; p < length; ++p) {
        const char c = text[p];
        if (scan.Outside(c) && (c == '\r' || c == '\n')) return p;
    }
    // An unclosed quote also ends up here, since it hides every later line end.
    return length;
}

}  // namespace Brenmoor::CWCache::Statement
