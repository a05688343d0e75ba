// Helpers shared by the fuzz targets of this folder: reading the input, and checks that
// stop the run.
//
// A target's input is hostile by design: whatever it holds, the code under test must
// answer with a clear error, never a crash, a hang or unbounded memory. FUZZ_CHECK
// states what a header promises; when it does not hold, the run stops with a message
// (abort), which libFuzzer reports as a crash and the seed replay as a failed test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_CHECK(condition, what)                                                        \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "%s:%d: promise broken: %s\n", __FILE__, __LINE__, what); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

namespace Brenmoor::Fuzz {

inline std::string_view Bytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input as UTF-16 text: UTF-8 read leniently, so that every code unit can be
// reached (a three-byte form of a surrogate gives that lone surrogate, and a byte that
// starts no valid sequence stands for the character of the same value), while the
// dictionaries' ASCII words stay words.
std::u16string WideText(std::string_view bytes);

// Whether a text is made of characters XML can carry: no control character but tab and
// line ends, no lone surrogate, neither U+FFFE nor U+FFFF.
bool IsXmlText(std::u16string_view text);

// An input read as a stream of small choices and byte strings, for targets that drive
// a sequence of calls. Past the end every read gives 0 or an empty string.
class InputReader {
public:
    explicit InputReader(std::string_view bytes) : rest_(bytes) {}
    bool AtEnd() const { return rest_.empty(); }
    std::uint8_t Byte();
    // One length byte, then up to that many bytes.
    std::string_view Chunk();

private:
    std::string_view rest_;
};

}  // namespace Brenmoor::Fuzz
