// Sorting a result text by one key (CSAXSort: what a sorted selection runs on its read's
// result) against SQLite ordering the same element texts by the same key, in one run:
// 10,000, 100,000 and 1,000,000 elements whose keys are already sorted, reversed, all
// equal, or random.
//
// Ours: one pass of the event reader over the text, the sort, each element's text copied
// into a writer. SQLite: an in-memory table (key REAL, element TEXT) loaded untimed, then
// SELECT element ORDER BY key with each text appended to a buffer. Besides both times
// and their ratio, each line prints the time of the ordering step alone (CQuickSort over
// the elements' typed keys, as CSAXSort runs it) and that time / (n log2 n) relative to
// the 10,000-element figure of the same shape: about 1 when the sort grows as n log n (a
// sort that is quadratic on that shape would print about 10 and 100). The whole sort
// also reads and copies every element's text, which is linear but memory-bound.
//
// Usage: bench_CWDALSort [largest [shape]]   (default 1000000; a shape runs when its
// name holds the given text)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "CWDAL/CQuickSort.h"
#include "CWDAL/CSAXSort.h"
#include "CWDAL/CVariantTypedValue.h"
#include "Platform/Text/Text.h"
#include "Plinth/CForwardOnlyString.h"
#include "bench/CWCache/BenchSupport.h"

namespace {

using namespace Brenmoor::Bench;
using Brenmoor::CoreLibrary::CForwardOnlyString;
using Brenmoor::CoreLibrary::CForwardOnlyXML;
using Brenmoor::Strata::CQuickSort;
using Brenmoor::Strata::CSAXSort;
using Brenmoor::Strata::CVariantTypedValue;

struct Shape {
    const char* name;
    double (*key)(long i, long n, std::mt19937& random);
};

const Shape kShapes[] = {
    {"presorted", [](long i, long, std::mt19937&) { return i + 0.25; }},
    {"reversed", [](long i, long n, std::mt19937&) { return n - i + 0.25; }},
    {"all equal", [](long, long, std::mt19937&) { return 7.5; }},
    {"random", [](long, long, std::mt19937& random) { return (random() % 1000000) / 4.0; }},
};

struct Elements {
    std::u16string xml;  // the result text: a root around the elements
    std::vector<std::pair<double, std::string>> rows;  // key and element text (UTF-8)
};

Elements MakeElements(const Shape& shape, long n) {
    std::mt19937 random(20260101);
    Elements e;
    e.xml = u"<Items xmlns:das=\"urn:1\" das:state=\"5\">\r\n";
    char text[160];
    for (long i = 1; i <= n; ++i) {
        const double key = shape.key(i, n, random);
        std::snprintf(text, sizeof text,
                      "<Item xmlns:das=\"urn:1\" das:state=\"5\" ItemID=\"%ld\" Price=\"%.2f\"/>",
                      i, key);
        e.xml += u" " + Brenmoor::Platform::Utf8ToWide(text) + u"\r\n";
        e.rows.emplace_back(key, text);
    }
    e.xml += u"</Items>\r\n";
    return e;
}

bool SortOurs(const std::u16string& xml, unsigned& sink) {
    CForwardOnlyString buffer(65536);
    CForwardOnlyXML top;
    top.SetBuffer(&buffer);
    CForwardOnlyXML* root = top.InsertNode(u"Items");
    CSAXSort sort;
    sort.AddColumn(u"Price", VT_R8, CSAXSort::ascending);
    if (!sort.sort(xml.c_str(), u"Item", {}, root)) return false;
    root->CloseNode();
    sink += buffer.Length();
    return true;
}

// The ordering step alone: the median of three sorts of the element numbers by their
// typed keys (after a cold one), in milliseconds.
double OrderStep(const Elements& e) {
    std::vector<CVariantTypedValue> keys;
    keys.reserve(e.rows.size());
    for (const auto& [key, element] : e.rows) {
        const std::u16string text = Brenmoor::Platform::Utf8ToWide(std::to_string(key));
        keys.emplace_back(VT_R8, text.c_str(), static_cast<int>(text.size()));
    }
    const auto compare = [](LONG a, LONG b, void* context) {
        const auto& k = *static_cast<const std::vector<CVariantTypedValue>*>(context);
        return k[static_cast<size_t>(a)].Compare(k[static_cast<size_t>(b)]);
    };
    std::vector<LONG> order(keys.size());
    const auto unsorted = [&] {
        for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<LONG>(i);
        return true;
    };
    const auto sort = [&] {
        CQuickSort::sort(order.data(), 0, static_cast<LONG>(order.size()) - 1, compare, &keys);
        return true;
    };
    return *MedianOfRuns(3, sort, unsorted);
}

void LoadSqlite(Database& db, const Elements& e) {
    db.Exec("DROP TABLE IF EXISTS items; CREATE TABLE items(key REAL, element TEXT);");
    db.Exec("BEGIN");
    {
        Statement insert(db, "INSERT INTO items(key, element) VALUES (?, ?)");
        for (const auto& [key, element] : e.rows) insert.Bind(1, key).Bind(2, element).Run();
    }
    db.Exec("COMMIT");
}

}  // namespace

int main(int argc, char** argv) {
    const long largest = argc > 1 ? std::atol(argv[1]) : 1000000;
    if (argc > 2) OperationFilter() = argv[2];
    std::printf("%-24s %10s %10s %7s %12s %14s\n", "elements sorted by one key", "ours", "SQLite",
                "ratio", "order step", "n log n ratio");
    unsigned sink = 0;
    for (const Shape& shape : kShapes) {
        if (!Selected(shape.name)) continue;
        double base = 0;  // our time per n log2 n at the smallest size
        for (long n = 10000; n <= largest; n *= 10) {
            const Elements elements = MakeElements(shape, n);
            Database db(":memory:");
            LoadSqlite(db, elements);
            Statement ordered(db, "SELECT element FROM items ORDER BY key");
            const Timings t = MeasurePair(
                [&] { return SortOurs(elements.xml, sink); }, {},
                [&] {
                    std::string out;
                    ordered.Run([&](sqlite3_stmt* row) {
                        out.append(reinterpret_cast<const char*>(sqlite3_column_text(row, 0)),
                                   static_cast<size_t>(sqlite3_column_bytes(row, 0)));
                    });
                    sink += static_cast<unsigned>(out.size());
                    return true;
                });
            if (!t.ours) {
                std::printf("%s: our sort failed\n", shape.name);
                return 1;
            }
            const double order = OrderStep(elements);
            const double perNLogN = order / (static_cast<double>(n) * std::log2(n));
            if (base == 0) base = perNLogN;
            char name[64];
            std::snprintf(name, sizeof name, "%s, %ld", shape.name, n);
            std::printf("%-24s %10s %10s %6.2fx %12s %14.2f\n", name, FormatTime(*t.ours).c_str(),
                        FormatTime(t.theirs).c_str(), *t.ours / t.theirs, FormatTime(order).c_str(),
                        perNLogN / base);
            std::fflush(stdout);
        }
    }
    return sink == 0 ? 1 : 0;
}
