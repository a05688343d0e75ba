// The event line: fields, delimiters and escapes.
#include "EventLog/CCsvLineBuilder.h"

#include <gtest/gtest.h>

#include "EventLog/CZOREvent.h"

namespace Brenmoor::EventLog {
namespace {

struct TextCase {
    // Printed when the case fails, to tell which row it was.
    const char* name;
    std::string text;
    std::string field;
};

TEST(CsvTextField, DelimitersAndEscapes) {
    const TextCase cases[] = {
        {"plain", "abc", "\"abc\""},
        {"comma kept between double quotes", "a,b", "\"a,b\""},
        {"apostrophe kept without a double quote", "it's", "\"it's\""},
        {"double quote switches to apostrophes", "say \"hi\"", "'say \"hi\"'"},
        {"apostrophes become backticks inside apostrophes", "\"it's\"", "'\"it`s\"'"},
        {"CR LF pair becomes one \\n", "a\r\nb", "\"a\\nb\""},
        {"LF CR pair becomes one \\n", "a\n\rb", "\"a\\nb\""},
        {"lone CR and lone LF each become \\n", "a\rb\nc", "\"a\\nb\\nc\""},
        {"two pairs give two", "a\r\n\r\nb", "\"a\\n\\nb\""},
        {"CR CR is two breaks", "a\r\rb", "\"a\\n\\nb\""},
        {"line break and apostrophe without double quote", "it's\n", "\"it's\\n\""},
        {"backslash n in the text stays", "a\\nb", "\"a\\nb\""},
        {"empty is nothing", "", ""},
    };
    for (const TextCase& c : cases) EXPECT_EQ(CsvTextField(c.text), c.field) << c.name;
}

// The empty text writes nothing but still gets its comma, which gives the two commas in a row
// after -5. Readers can therefore count on a fixed number of fields.
TEST(CCsvLineBuilder, CommaBeforeEveryFieldAfterTheFirstText) {
    CCsvLineBuilder line;
    line.AddText("d");
    line.AddNumber(-5);
    line.AddText("");
    line.AddText("x");
    line.EndLine();
    EXPECT_EQ(line.Line(), "\"d\",-5,,\"x\"\r\n");
}

TEST(BuildEventLine, WholeLine) {
    // SYSTEMTIME lists year, month, day of week, day, hour, minute, second and milliseconds: the 0
    // after 12 is the day of week and 3 is the day, giving 03-12-2026.
    SYSTEMTIME now{2026, 12, 0, 3, 7, 5, 9, 0};
    std::string line = BuildEventLine(now, 2, 1, -7, {"", "Disk, full\r\n\"C:\"", "ann", "PC-1"});
    // The second text holds both a line break and double quotes, so it is escaped and set between
    // apostrophes in the same pass, with its comma kept.
    EXPECT_EQ(line,
              "\"03-12-2026\",\"07:05:09\",2,1,-7,,'Disk, full\\n\"C:\"',\"ann\",\"PC-1\"\r\n");
}

}  // namespace
}  // namespace Brenmoor::EventLog
