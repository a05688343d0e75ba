/*
 * Builds a log line by appending to one string that is never rewritten. AddText and AddNumber put
 * the separator first, then their value; CsvTextField picks delimiters and escapes and needs no
 * builder. Nothing stops fields after EndLine, so it must come last.
 */
#include "EventLog/CCsvLineBuilder.h"

namespace Brenmoor::EventLog {

namespace {

// CR, LF and the pairs CR LF and LF CR each become backslash n.
void AppendWithLineBreaksEscaped(std::string_view text, char apostrophe, std::string* out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            const char partner = c == '\r' ? '\n' : '\r';
            // Skips the partner, so CR LF CR LF gives two breaks, not four.
            if (i + 1 < text.size() && text[i + 1] == partner) ++i;
            *out += "\\n";
        } else if (c == '\'') {
            *out += apostrophe;
        } else {
            *out += c;
        }
    }
}

}  // namespace

std::string CsvTextField(std::string_view text) {
    if (text.empty()) return std::string();
    const bool hasQuote = text.find('"') != std::string_view::npos;
    const char delimiter = hasQuote ? '\'' : '"';
    std::string field(1, delimiter);
    if (hasQuote || text.find_first_of("\r\n") != std::string_view::npos) {
        AppendWithLineBreaksEscaped(text, hasQuote ? '`' : '\'', &field);
    } else {
        field += text;
    }
    field += delimiter;
    return field;
}

void CCsvLineBuilder::AddSeparator() {
    // Only AddText raises the count, even for an empty text, so a line has to begin with a text
    // field.
    if (textFields_ > 0) line_ += ',';
}

void CCsvLineBuilder::AddText(std::string_view text) {
    AddSeparator();
    line_ += CsvTextField(text);
    ++textFields_;
}

void CCsvLineBuilder::AddNumber(LONG number) {
    AddSeparator();
    line_ += std::to_string(number);
}

void CCsvLineBuilder::EndLine() { line_ += "\r\n"; }

}  // namespace Brenmoor::EventLog
