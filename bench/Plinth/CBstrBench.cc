// CBstr against std::u16string on the string work of the system: appends, copies that
// are then changed (or not), and find/replace over 1 MB of text. Each figure is the best
// of several runs; the ratio is CBstr's time over the peer's (below 1: CBstr is faster).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Plinth/CBstr.h"

using Brenmoor::CoreLibrary::CBstr;

namespace {

// In UTF-16 code units, not bytes: 524288 units of 2 bytes each make 1 MB.
constexpr int kMegabyteChars = 512 * 1024;  // 1 MB of UTF-16
// Each piece of work stores its result here. A volatile write has to happen, so the compiler
// cannot drop the work as unused.
volatile std::size_t g_sink;

// Keeps the minimum, so a run slowed by other load on the machine does not count. The whole of
// work() is timed, including building and destroying its strings. With runs below 1 the result
// stays 1e300.
double BestMilliseconds(const std::function<void()>& work, int runs = 7) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

void Report(const char* name, const std::function<void()>& ours,
            const std::function<void()>& peer) {
    // All runs of ours finish before the peer's first one; the two do not alternate.
    double a = BestMilliseconds(ours), b = BestMilliseconds(peer);
    std::printf("%-44s CBstr %9.3f ms   std::u16string %9.3f ms   ratio %8.4f\n", name, a, b,
                a / b);
}

std::u16string Corpus() {
    std::u16string text;
    const std::u16string words[] = {u"alpha ",  u"beta ",  u"gamma ",
                                    u"needle ", u"delta ", u"epsilon "};
    // 7 % 6 is 1, so the index is simply i % 6 and the words repeat in the order listed, 38
    // characters a cycle. "needle " is therefore always followed by "delta ", which the search for
    // a missing text relies on.
    for (std::size_t i = 0; text.size() < kMegabyteChars; ++i) text += words[(i * 7) % 6];
    // Cuts the overshoot of the last word: 13797 full cycles give 524286 characters, and "al"
    // fills the last two.
    text.resize(kMegabyteChars);
    return text;
}

// The linear peer of CBstr::Replace: one pass into a new string.
std::size_t ReplaceAll(std::u16string& text, const std::u16string& from, const std::u16string& to) {
    std::u16string out;
    // Enough when the replacement is no longer than the match; a longer one makes the string grow
    // on the way.
    out.reserve(text.size());
    std::size_t done = 0, count = 0;
    // The search resumes behind the match in the source, so inserted text is never searched again:
    // "alpha" with a to aa gives "aa", then "lph" and "aa". from must not be empty, or done would
    // never advance.
    for (std::size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, done)) {
        out.append(text, done, at - done).append(to);
        done = at + from.size();
        ++count;
    }
    // The tail after the last match, or the whole text if there was none.
    out.append(text, done);
    text.swap(out);
    return count;
}

}  // namespace

int main() {
    std::printf("CBstr against std::u16string (best of 7 runs; ratio = CBstr / peer)\n");

    Report(
        "append 1 MB one character at a time",
        [] {
            CBstr s;
            for (int i = 0; i < kMegabyteChars; ++i) s += u'x';
            g_sink = s.Length();
        },
        [] {
            std::u16string s;
            for (int i = 0; i < kMegabyteChars; ++i) s += u'x';
            g_sink = s.size();
        });

    Report(
        "append 1 MB in 16-character pieces",
        [] {
            CBstr s;
            for (int i = 0; i < kMegabyteChars / 16; ++i) s += u"0123456789abcdef";
            g_sink = s.Length();
        },
        [] {
            std::u16string s;
            for (int i = 0; i < kMegabyteChars / 16; ++i) s += u"0123456789abcdef";
            g_sink = s.size();
        });

    const std::u16string corpus = Corpus();
    const CBstr big(corpus.c_str());

    Report(
        "copy a 1 MB string 1000 times (read only)",
        [&] {
            for (int i = 0; i < 1000; ++i) {
                CBstr copy(big);
                g_sink = copy.Length();
            }
        },
        [&] {
            for (int i = 0; i < 1000; ++i) {
                std::u16string copy(corpus);
                g_sink = copy.size();
            }
        });

    Report(
        "copy a 1 MB string 100 times, then change it",
        [&] {
            for (int i = 0; i < 100; ++i) {
                CBstr copy(big);
                // big must keep its text through this write, as the later reports read it again.
                copy.SetAt(0, u'A');
                g_sink = copy.Length();
            }
        },
        [&] {
            for (int i = 0; i < 100; ++i) {
                std::u16string copy(corpus);
                copy[0] = u'A';
                g_sink = copy.size();
            }
        });

    Report(
        "find a missing text in 1 MB (10 times)",
        [&] {
            // Every "needle " matches seven characters and then fails on the "d" of "delta", so no
            // search can end early with a hit.
            for (int i = 0; i < 10; ++i) g_sink = big.Find(u"needle alpha");
        },
        [&] {
            for (int i = 0; i < 10; ++i) g_sink = corpus.find(u"needle alpha");
        });

    Report(
        "replace every 'needle' by 'pin' in 1 MB",
        [&] {
            // Replace changes its string, so each run starts from a new copy; the peer's side pays
            // for one too.
            CBstr s(big);
            g_sink = s.Replace(u"needle", u"pin");
        },
        [&] {
            std::u16string s(corpus);
            g_sink = ReplaceAll(s, u"needle", u"pin");
        });

    Report(
        "replace every 'a' by 'aa' in 1 MB",
        [&] {
            // The growing case: 82783 matches lengthen the text from 524288 to 607071 characters,
            // past what the peer reserves.
            CBstr s(big);
            g_sink = s.Replace(u"a", u"aa");
        },
        [&] {
            std::u16string s(corpus);
            g_sink = ReplaceAll(s, u"a", u"aa");
        });
    return 0;
}
