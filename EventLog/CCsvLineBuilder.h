// CCsvLineBuilder: one event line under construction, in the ANSI code page.
//
// Fields are separated by commas: every field after the first text field gets a comma
// before it. A text field is written between double quote marks, or between
// apostrophes when it holds a double quote mark; CR and LF become the two characters
// backslash and n (a CR LF or LF CR pair becomes one such pair), and when apostrophes
// delimit a text that holds apostrophes these become backticks. An empty text is
// written as nothing at all. This is the format of the daily event log files, which
// other tools read: it is not the usual CSV (quotes are never doubled, backslashes are
// not escaped), and it must stay as it is.
//
// The builder owns its text. One builder is used by one thread.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Base/Types.h"

namespace Brenmoor::EventLog {

class CCsvLineBuilder {
public:
    void AddText(std::string_view text);
    void AddNumber(LONG number);
    // Ends the line with CR LF.
    void EndLine();

    const std::string& Line() const { return line_; }

private:
    void AddSeparator();

    std::string line_;
    int textFields_ = 0;
};

// The one text field AddText writes for `text` (delimiters included; empty for an
// empty text).
std::string CsvTextField(std::string_view text);

}  // namespace Brenmoor::EventLog
