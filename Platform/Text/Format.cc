/*
 * Expands printf-style formats into UTF-16 or narrow strings, with the size prefixes and the %s
 * and %S rules of Windows. The variadic functions go through the V functions, which copy the
 * argument list and run one Formatter. Plain characters go straight to the output; a directive is
 * parsed whole, then Convert picks the routine that takes its value and appends the text. These
 * steps share the format position, the argument list and the output, so arguments must be read in
 * the order star width, star precision, value. A bad directive throws FormatError and no partial
 * text is returned.
 */
#include "Platform/Text/Format.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "Platform/Text/Text.h"

namespace Brenmoor::Platform {
namespace {

// Default and Long32 both read an int, because a Windows long has 32 bits; Pointer follows the
// size of a pointer.
enum class Size { Default, Char, Short, Long32, Long64, Pointer };
enum class Width { Default, Narrow, Wide };  // explicit width of %c and %s

// One conversion directive of a format (after its %): flags, width, precision, size and
// conversion.
struct Directive {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    // Not negative once parsed, which Emit relies on when it converts it to an unsigned size.
    int width = 0;
    int precision = -1;  // -1: none
    Size size = Size::Default;
    // Default leaves the choice to the letter: %s and %c take the output's own width, %S and %C
    // the other one.
    Width charWidth = Width::Default;
    char conversion = 0;
};

template <typename Char>
class Formatter {
public:
    Formatter(const Char* format, va_list* args) : p_(format), args_(args) {}

    // Works once per Formatter, as it uses up the format and moves the output away. A null format
    // gives an empty string.
    std::basic_string<Char> Run() {
        if (p_ == nullptr) return out_;
        while (*p_ != 0) {
            if (*p_ != '%') {
                out_.push_back(*p_++);
                continue;
            }
            ++p_;
            if (*p_ == '%') {
                out_.push_back(*p_++);
                continue;
            }
            Directive directive = ParseDirective();
            Convert(directive);
        }
        return std::move(out_);
    }

private:
    [[noreturn]] static void Fail(const char* why) { throw FormatError(why); }

    // Without digits the result is 0, so "%.f" has precision 0 and not the default. A star takes
    // an int argument, which may be negative; ParseDirective deals with that.
    int ReadNumberOrStar() {
        if (*p_ == '*') {
            ++p_;
            return va_arg(*args_, int);
        }
        int n = 0;
        while (*p_ >= '0' && *p_ <= '9') {
            // Tested before the multiplication: the largest n let through is 100,000,000, which
            // gives at most 1,000,000,009 and still fits an int.
            if (n > 100'000'000) Fail("format: width or precision too large");
            n = n * 10 + (*p_++ - '0');
        }
        return n;
    }

    // Runs before the width is read, so in "%05d" the 0 becomes the flag and only the 5 is the
    // width.
    void ParseFlags(Directive& s) {
        for (;; ++p_) {
            switch (*p_) {
                case '-':
                    s.left = true;
                    break;
                case '+':
                    s.plus = true;
                    break;
                case ' ':
                    s.space = true;
                    break;
                case '#':
                    s.alt = true;
                    break;
                case '0':
                    s.zero = true;
                    break;
                default:
                    return;
            }
        }
    }

    bool Match(const char* text) {
        std::size_t n = std::strlen(text);
        // The terminator of the format differs from any character of text, so the comparison stops
        // there and does not read past the end.
        for (std::size_t i = 0; i < n; ++i)
            if (p_[i] != static_cast<Char>(text[i])) return false;
        p_ += n;
        return true;
    }

    // Longer prefixes are tried before their own beginnings: "ll" before "l", "hh" before "h",
    // "I64" and "I32" before "I". Otherwise "%I64d" would take "I" as the size and stop at the 6.
    // Prefixes may repeat, and a later one replaces the size set earlier.
    void ParseSize(Directive& s) {
        for (;;) {
            if (Match("I64") || Match("ll")) {
                s.size = Size::Long64;
            } else if (*p_ == 'j' || *p_ == 'q') {
                ++p_, s.size = Size::Long64;
            } else if (Match("I32")) {
                s.size = Size::Long32;
            } else if (*p_ == 'I' || *p_ == 'z' || *p_ == 't') {
                ++p_, s.size = Size::Pointer;
            } else if (Match("hh")) {
                s.size = Size::Char, s.charWidth = Width::Narrow;
            } else if (*p_ == 'h') {
                ++p_, s.size = Size::Short, s.charWidth = Width::Narrow;
            } else if (*p_ == 'l' || *p_ == 'w') {
                ++p_, s.size = Size::Long32, s.charWidth = Width::Wide;
            } else if (*p_ == 'L' || *p_ == 'F' || *p_ == 'N') {
                ++p_;  // accepted and ignored
            } else {
                return;
            }
        }
    }

    Directive ParseDirective() {
        Directive s;
        ParseFlags(s);
        s.width = ReadNumberOrStar();
        // A negative star width means left alignment: -6 for "%*d" acts as "%-6d".
        if (s.width < 0) s.left = true, s.width = -s.width;
        if (*p_ == '.') {
            ++p_;
            s.precision = ReadNumberOrStar();
            // A negative star precision counts as none given, so the zero flag keeps its effect on
            // integers.
            if (s.precision < 0) s.precision = -1;
        }
        ParseSize(s);
        if (*p_ == 0) Fail("format: ends inside a conversion");
        // Without the range test a wide character could be cut down to a valid letter: U+0164 has
        // the low byte 0x64, which is "d".
        s.conversion = static_cast<char>(*p_ < 128 ? *p_ : '?');
        ++p_;
        return s;
    }

    void Convert(const Directive& s) {
        switch (s.conversion) {
            case 'd':
            case 'i':
                return Integer(s, true, 10, false);
            case 'u':
                return Integer(s, false, 10, false);
            case 'o':
                return Integer(s, false, 8, false);
            case 'x':
                return Integer(s, false, 16, false);
            case 'X':
                return Integer(s, false, 16, true);
            case 'p':
                return Pointer(s);
            case 'e':
            case 'E':
            case 'f':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                return Floating(s);
            case 'c':
                return Character(s, s.charWidth == Width::Default ? OwnWidth() : s.charWidth);
            case 'C':
                return Character(s, s.charWidth == Width::Default ? OtherWidth() : s.charWidth);
            case 's':
                return String(s, s.charWidth == Width::Default ? OwnWidth() : s.charWidth);
            case 'S':
                return String(s, s.charWidth == Width::Default ? OtherWidth() : s.charWidth);
            case '%':
                // Reached when something stands between the two percent signs, as in "%5%"; Run
                // handles the plain pair itself.
                return Emit(s, "", std::basic_string<Char>(1, '%'), false);
            case 'n':
                Fail("format: %n is not supported");
            default:
                Fail("format: unknown conversion");
        }
    }

    // In a UTF-16 format %s therefore takes WCHAR text and in a narrow one char text, while %hs
    // and %ls mean narrow and wide in both.
    static constexpr Width OwnWidth() { return sizeof(Char) == 1 ? Width::Narrow : Width::Wide; }
    static constexpr Width OtherWidth() { return sizeof(Char) == 1 ? Width::Wide : Width::Narrow; }

    // Appends `body` (already in output characters) padded to the width. `prefix`
    // (sign, "0x") goes before zero padding.
    void Emit(const Directive& s, std::string_view prefix, const std::basic_string<Char>& body,
              bool zeroPad) {
        // With width 6, prefix "-" and body "42" the length is 3 and the padding 3: "-00042" with
        // zeros, "   -42" with spaces. Left alignment overrides zero padding, since zeros after
        // the digits would change the number.
        const std::size_t len = prefix.size() + body.size();
        const std::size_t pad = static_cast<std::size_t>(s.width) > len ? s.width - len : 0;
        if (!s.left && !zeroPad) out_.append(pad, ' ');
        for (char c : prefix) out_.push_back(static_cast<Char>(c));
        if (!s.left && zeroPad) out_.append(pad, '0');
        out_ += body;
        if (s.left) out_.append(pad, ' ');
    }

    static std::basic_string<Char> FromAscii(std::string_view text) {
        return std::basic_string<Char>(text.begin(), text.end());
    }

    void Integer(const Directive& s, bool isSigned, unsigned base, bool upper) {
        unsigned long long magnitude;
        bool negative = false;
        if (isSigned) {
            long long v;
            switch (s.size) {
                case Size::Char:
                    // Small types arrive promoted to int, so they are read as int and then cut
                    // down: 200 under %hhd gives -56, and 300 under %hhu gives 44.
                    v = static_cast<signed char>(va_arg(*args_, int));
                    break;
                case Size::Short:
                    v = static_cast<short>(va_arg(*args_, int));
                    break;
                case Size::Long64:
                    v = va_arg(*args_, long long);
                    break;
                case Size::Pointer:
                    v = static_cast<long long>(va_arg(*args_, std::intptr_t));
                    break;
                default:
                    v = va_arg(*args_, int);
                    break;
            }
            negative = v < 0;
            // Subtracting in unsigned arithmetic also works for the smallest long long, whose
            // positive value would not fit the signed type.
            magnitude = negative ? 0ull - static_cast<unsigned long long>(v)
                                 : static_cast<unsigned long long>(v);
        } else {
            switch (s.size) {
                case Size::Char:
                    magnitude = static_cast<unsigned char>(va_arg(*args_, unsigned));
                    break;
                case Size::Short:
                    magnitude = static_cast<unsigned short>(va_arg(*args_, unsigned));
                    break;
                case Size::Long64:
                    magnitude = va_arg(*args_, unsigned long long);
                    break;
                case Size::Pointer:
                    magnitude = va_arg(*args_, std::uintptr_t);
                    break;
                default:
                    magnitude = va_arg(*args_, unsigned);
                    break;
            }
        }
        std::string digits;
        const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        // Zero leaves digits empty. The minimum of one digit below turns that into "0", but an
        // explicit precision of 0 prints no digit at all.
        for (unsigned long long m = magnitude; m != 0; m /= base)
            digits.insert(digits.begin(), set[m % base]);
        const std::size_t minDigits = s.precision >= 0 ? static_cast<std::size_t>(s.precision) : 1;
        if (digits.size() < minDigits) digits.insert(0, minDigits - digits.size(), '0');
        std::string prefix;
        if (negative)
            prefix = "-";
        else if (isSigned && s.plus)
            prefix = "+";
        else if (isSigned && s.space)
            prefix = " ";
        // The prefix is kept apart from the digits so that zeros go between them: 255 under
        // "%#06x" gives "0x00ff".
        if (s.alt && base == 16 && magnitude != 0) prefix += upper ? "0X" : "0x";
        // Octal needs just one leading zero, so none is added when the precision has already
        // supplied it; 0 under "%#.0o" still prints "0".
        if (s.alt && base == 8 && (digits.empty() || digits[0] != '0')) digits.insert(0, "0");
        // A given precision switches the zero flag off: 42 under "%06.4d" is padded with spaces to
        // "  0042".
        Emit(s, prefix, FromAscii(digits), s.zero && s.precision < 0);
    }

    // Prints upper-case hex digits at the full pointer size without "0x": 0x1234 gives
    // 0000000000001234 with 8-byte pointers. Precision and the zero flag have no effect; width and
    // left alignment do.
    void Pointer(const Directive& s) {
        const auto value = reinterpret_cast<std::uintptr_t>(va_arg(*args_, void*));
        char digits[2 * sizeof(void*) + 1];
        std::snprintf(digits, sizeof digits, "%0*llX", static_cast<int>(2 * sizeof(void*)),
                      static_cast<unsigned long long>(value));
        Emit(s, "", FromAscii(digits), false);
    }

    void Floating(const Directive& s) {
        // Taken from the list once and kept, because the value is formatted twice below. It is a
        // double even after the L prefix.
        const double value = va_arg(*args_, double);
        std::string directiveText = "%";
        if (s.left) directiveText += '-';
        if (s.plus) directiveText += '+';
        if (s.space) directiveText += ' ';
        if (s.alt) directiveText += '#';
        if (s.zero) directiveText += '0';
        // Width and precision are passed as arguments, so "%8.2f" becomes "%*.*f" with 8 and 2.
        // snprintf does the padding, and the text is appended without Emit.
        directiveText += "*.*";
        directiveText += s.conversion;
        const int precision = s.precision;  // -1 means the default for snprintf's "*"
        const int n = std::snprintf(nullptr, 0, directiveText.c_str(), s.width, precision, value);
        if (n < 0) Fail("format: floating-point conversion failed");
        // The first call only measures. The extra character is for the terminator that the second
        // call writes, and the resize removes it again.
        std::string text(static_cast<std::size_t>(n) + 1, '\0');
        std::snprintf(text.data(), text.size(), directiveText.c_str(), s.width, precision, value);
        text.resize(static_cast<std::size_t>(n));
        out_ += FromAscii(text);
    }

    static Char FromNarrowChar(unsigned char c) {
        if constexpr (sizeof(Char) == 1)
            return static_cast<Char>(c);
        else
            return AnsiByteToWide(c);
    }
    static Char FromWideChar(char16_t c) {
        if constexpr (sizeof(Char) == 2) {
            return c;
        } else {
            unsigned char b;
            // A character without a byte in the ANSI code page becomes "?", so the output keeps
            // its length.
            return static_cast<Char>(WideToAnsiByte(c, &b) ? b : '?');
        }
    }

    void Character(const Directive& s, Width width) {
        const int raw = va_arg(*args_, int);
        const Char c = width == Width::Narrow ? FromNarrowChar(static_cast<unsigned char>(raw))
                                              : FromWideChar(static_cast<char16_t>(raw));
        // The string is built by count, so a character of value 0 is also output as one character.
        Emit(s, "", std::basic_string<Char>(1, c), false);
    }

    void String(const Directive& s, Width width) {
        std::basic_string<Char> body;
        // The limit counts units of the argument before conversion, not output characters. It also
        // bounds the reading: under "%.3s" a buffer of three characters needs no terminator, and a
        // null pointer prints "(nu".
        const std::size_t limit =
            s.precision >= 0 ? static_cast<std::size_t>(s.precision) : std::string::npos;
        if (width == Width::Narrow) {
            const char* text = va_arg(*args_, const char*);
            if (text == nullptr) text = "(null)";
            std::string_view view(text, strnlen(text, limit));
            if constexpr (sizeof(Char) == 1)
                body.assign(view);
            else
                body = NarrowToWide(view, CP_ACP);
        } else {
            const WCHAR* text = va_arg(*args_, const WCHAR*);
            if (text == nullptr) text = u"(null)";
            std::size_t n = 0;
            while (n < limit && text[n] != 0) ++n;
            std::u16string_view view(text, n);
            if constexpr (sizeof(Char) == 2)
                body.assign(view);
            else
                body = WideToNarrow(view, CP_ACP);
        }
        Emit(s, "", body, false);
    }

    const Char* p_;
    va_list* args_;
    std::basic_string<Char> out_;
};

}  // namespace

std::u16string FormatV(const WCHAR* format, va_list args) {
    va_list copy;
    // The copy leaves the caller's list where it was, so it can be used again. It also gives a
    // true va_list object to point to; as a parameter, args may have decayed from an array to a
    // pointer.
    va_copy(copy, args);
    try {
        std::u16string result = Formatter<char16_t>(format, &copy).Run();
        va_end(copy);
        return result;
    } catch (...) {
        // Formatting can throw, and va_end must follow va_copy in this same function on that path
        // too.
        va_end(copy);
        throw;
    }
}

std::u16string Format(const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    try {
        std::u16string result = FormatV(format, args);
        va_end(args);
        return result;
    } catch (...) {
        va_end(args);
        throw;
    }
}

// The narrow twin of FormatV: here %s takes char text, and %S takes WCHAR text that is converted
// to the ANSI code page.
std::string FormatNarrowV(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    try {
        std::string result = Formatter<char>(format, &copy).Run();
        va_end(copy);
        return result;
    } catch (...) {
        va_end(copy);
        throw;
    }
}

std::string FormatNarrow(const char* format, ...) {
    va_list args;
    va_start(args, format);
    try {
        std::string result = FormatNarrowV(format, args);
        va_end(args);
        return result;
    } catch (...) {
        va_end(args);
        throw;
    }
}

}  // namespace Brenmoor::Platform
