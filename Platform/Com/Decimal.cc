// DECIMAL arithmetic on a 384-bit working integer: wide enough for a 96-bit
// magnitude scaled by 10^86, the most a quotient or an aligned sum needs before
// it is rounded back to 96 bits.
#include "Platform/Com/Decimal.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "Platform/Com/DecimalText.h"
#include "Platform/Com/Variant.h"

namespace {

// An unsigned integer of fixed width, stored as 32-bit limbs with the least significant first.
// Signs and scales are kept outside, in Number. Small limbs let each step be computed in 64 bits
// with its carry.
class Wide {
public:
    static constexpr int kLimbs = 12;

    static Wide FromDecimal(const DECIMAL& d) {
        Wide w;
        w.limb_[0] = d.Lo32;
        w.limb_[1] = d.Mid32;
        w.limb_[2] = d.Hi32;
        return w;
    }
    static Wide FromU64(std::uint64_t v) {
        Wide w;
        w.limb_[0] = static_cast<std::uint32_t>(v);
        w.limb_[1] = static_cast<std::uint32_t>(v >> 32);
        return w;
    }

    std::uint32_t Limb(int i) const { return limb_[i]; }
    bool IsZero() const { return HighestLimb() < 0; }
    // With n = 3 this asks whether the value is below 2^96, with n = 2 whether it is below 2^64.
    // Zero has highest limb -1 and fits any n.
    bool FitsLimbs(int n) const { return HighestLimb() < n; }
    bool IsOdd() const { return (limb_[0] & 1) != 0; }
    std::uint64_t Low64() const { return limb_[0] | static_cast<std::uint64_t>(limb_[1]) << 32; }

    // false when the product no longer fits (the value is then unusable).
    bool MulSmall(std::uint32_t m) {
        std::uint64_t carry = 0;
        for (auto& l : limb_) {
            // Cannot overflow: (2^32 - 1)^2 plus a carry below 2^32 stays under 2^64.
            const std::uint64_t t = static_cast<std::uint64_t>(l) * m + carry;
            l = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        return carry == 0;
    }
    // Divides in place and returns the remainder, so DivSmall(10) takes off the last decimal
    // digit. d must not be zero.
    std::uint32_t DivSmall(std::uint32_t d) {
        std::uint64_t rem = 0;
        for (int i = kLimbs - 1; i >= 0; --i) {
            // Runs from the top limb down, as in written division. rem is below d, so each partial
            // quotient fits its 32-bit limb.
            const std::uint64_t t = rem << 32 | limb_[i];
            limb_[i] = static_cast<std::uint32_t>(t / d);
            rem = t % d;
        }
        return static_cast<std::uint32_t>(rem);
    }
    bool Add(const Wide& o) {
        std::uint64_t carry = 0;
        for (int i = 0; i < kLimbs; ++i) {
            const std::uint64_t t = static_cast<std::uint64_t>(limb_[i]) + o.limb_[i] + carry;
            limb_[i] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        return carry == 0;
    }
    // Requires: *this >= o.
    void Sub(const Wide& o) {
        // A negative difference borrows 2^32 from the next limb: 0 - 1 gives t = -1, stores
        // 0xFFFFFFFF and passes on a borrow of 1.
        std::int64_t borrow = 0;
        for (int i = 0; i < kLimbs; ++i) {
            std::int64_t t = static_cast<std::int64_t>(limb_[i]) - o.limb_[i] - borrow;
            borrow = t < 0 ? 1 : 0;
            limb_[i] = static_cast<std::uint32_t>(t + (borrow << 32));
        }
    }
    int Compare(const Wide& o) const {
        // The highest limb that differs decides.
        for (int i = kLimbs - 1; i >= 0; --i) {
            if (limb_[i] != o.limb_[i]) return limb_[i] < o.limb_[i] ? -1 : 1;
        }
        return 0;
    }
    // Requires: the operands' limbs together fit (96-bit operands here).
    Wide Mul(const Wide& o) const {
        Wide r;
        for (int i = 0; i < kLimbs; ++i) {
            std::uint64_t carry = 0;
            for (int j = 0; i + j < kLimbs; ++j) {
                // The product, the limb already there and the carry add up to at most 2^64 - 1, so
                // t cannot overflow. Columns past the last limb are left out, which is why the
                // operands must be small enough.
                const std::uint64_t t =
                    static_cast<std::uint64_t>(limb_[i]) * o.limb_[j] + r.limb_[i + j] + carry;
                r.limb_[i + j] = static_cast<std::uint32_t>(t);
                carry = t >> 32;
            }
        }
        return r;
    }
    // Shift-subtract long division; the operands have at most 384 bits.
    static void DivMod(const Wide& n, const Wide& d, Wide* q, Wide* r) {
        *q = Wide();
        *r = Wide();
        // Brings down one bit of n at a time and subtracts d where it fits, so r is below d after
        // each round. For 7 / 2, r goes 1, 3 - 2 = 1, 3 - 2 = 1 and the quotient bits are 0, 1, 1:
        // q = 3, r = 1. d must not be zero, and q and r must not be the operands, as they are
        // cleared first.
        for (int bit = kLimbs * 32 - 1; bit >= 0; --bit) {
            r->ShiftLeft1();
            r->limb_[0] |= (n.limb_[bit / 32] >> (bit % 32)) & 1;
            if (r->Compare(d) >= 0) {
                r->Sub(d);
                q->limb_[bit / 32] |= 1u << (bit % 32);
            }
        }
    }

private:
    int HighestLimb() const {
        for (int i = kLimbs - 1; i >= 0; --i) {
            if (limb_[i] != 0) return i;
        }
        return -1;
    }
    void ShiftLeft1() {
        // Goes from the top down because each limb needs the old top bit of the one below it.
        for (int i = kLimbs - 1; i > 0; --i) limb_[i] = limb_[i] << 1 | limb_[i - 1] >> 31;
        limb_[0] <<= 1;
    }

    std::array<std::uint32_t, kLimbs> limb_{};
};

// A value under work: magnitude * 10^-scale, scale possibly outside 0..28.
struct Number {
    Wide mant;
    int scale = 0;
    bool negative = false;
    bool sticky = false;  // digits already dropped were not all zero
};

// A zero with its sign bit set becomes a plain zero here, so that -0 compares equal to 0 and does
// not pass its sign on.
Number FromDecimal(const DECIMAL& d) {
    return {Wide::FromDecimal(d), d.scale,
            (d.sign & DECIMAL_NEG) != 0 && !Wide::FromDecimal(d).IsZero(), false};
}

// Multiplies by 10^by. On false the product has outgrown the working integer and m is unusable. A
// by of zero or less changes nothing.
bool ScaleUp(Wide& m, int by) {
    for (int i = 0; i < by; ++i) {
        if (!m.MulSmall(10)) return false;
    }
    return true;
}

// Drops `count` decimal digits, rounding half to even.
void DropDigits(Wide& m, int count, bool sticky) {
    if (count <= 0) return;
    if (count > 130) {  // more digits than the working integer holds
        m = Wide();
        return;
    }
    // last is the digit removed most recently, and sticky collects whether any digit before it was
    // nonzero. Dropping 2 digits of 12250 ends with last = 5, sticky false and m = 122, even, so
    // it stays 122. With 12251 the 1 sets sticky, the value is above the tie, and the result is
    // 123.
    std::uint32_t last = 0;
    for (int i = 0; i < count; ++i) {
        sticky |= last != 0;
        last = m.DivSmall(10);
    }
    if (last > 5 || (last == 5 && (sticky || m.IsOdd()))) m.Add(Wide::FromU64(1));
}

// How many digits must go so that the magnitude fits 96 bits at scale <= 28.
int DigitsToDrop(Wide m, int scale) {
    // m is a private copy and is cut without rounding, because only the count matters. Pack then
    // rounds the untouched magnitude once; rounding digit by digit could turn 0.49 into 0.5 and
    // then into 1.
    int drop = scale > DECIMAL_MAX_SCALE ? scale - DECIMAL_MAX_SCALE : 0;
    // Spares the loop for scales such as 100000 from a text exponent; DropDigits turns these into
    // zero.
    if (drop > 130) return drop;
    for (int i = 0; i < drop; ++i) m.DivSmall(10);
    // A magnitude of exactly 2^96 has 29 digits and needs one more digit dropped.
    while (!m.FitsLimbs(3)) {
        m.DivSmall(10);
        ++drop;
    }
    return drop;
}

// The way back from a Number to a DECIMAL: brings the scale into 0..28 and the magnitude under
// 2^96, with one rounding for the digits lost. *out is written at the very end, so it stays
// unchanged on overflow and may be one of the caller's operands.
HRESULT Pack(Number n, DECIMAL* out) {
    // A negative scale stands for zeros to append: 12 at scale -3 becomes 12000 at scale 0. There
    // is no fraction to give up, so a magnitude that does not fit is an overflow.
    if (n.scale < 0) {
        if (!ScaleUp(n.mant, -n.scale) || !n.mant.FitsLimbs(3)) return DISP_E_OVERFLOW;
        n.scale = 0;
    }
    const int drop = DigitsToDrop(n.mant, n.scale);
    // Only digits after the point may go. Needing more than there are means that the whole part
    // exceeds 96 bits.
    if (drop > n.scale) return DISP_E_OVERFLOW;
    DropDigits(n.mant, drop, n.sticky);
    n.scale -= drop;
    // At scale 0 no digit is left to trade. Otherwise 79228162514264337593543950336 becomes
    // 7922816251426433759354395034 at one scale less.
    if (!n.mant.FitsLimbs(3)) {  // rounded up to exactly 2^96
        if (n.scale == 0) return DISP_E_OVERFLOW;
        DropDigits(n.mant, 1, false);
        --n.scale;
    }
    DECIMAL d{};
    d.scale = static_cast<BYTE>(n.scale);
    // Tested after rounding, so a tiny negative value that became zero has no sign.
    d.sign = n.negative && !n.mant.IsZero() ? DECIMAL_NEG : 0;
    d.Lo32 = n.mant.Limb(0);
    d.Mid32 = n.mant.Limb(1);
    d.Hi32 = n.mant.Limb(2);
    *out = d;
    return S_OK;
}

// Lowers the scale while the last digit is zero: 1500 at scale 3 becomes 15 at scale 1. It stops
// at scale 0, so the zeros of a whole 100 remain, and a zero value ends with scale 0.
void StripTrailingZeros(DECIMAL* d) {
    if (d->Hi32 == 0) {  // most amounts: native division
        std::uint64_t m = d->Lo64;
        int scale = d->scale;
        for (; scale > 0 && m % 10 == 0; --scale) m /= 10;
        d->scale = static_cast<BYTE>(scale);
        d->Lo64 = m;
        return;
    }
    Wide m = Wide::FromDecimal(*d);
    int scale = d->scale;
    while (scale > 0) {
        // DivSmall changes its object, so the division is tried on a copy and kept only when the
        // remainder is zero.
        Wide next = m;
        if (next.DivSmall(10) != 0) break;
        m = next;
        --scale;
    }
    d->scale = static_cast<BYTE>(scale);
    d->Lo32 = m.Limb(0);
    d->Mid32 = m.Limb(1);
    d->Hi32 = m.Limb(2);
}

// Brings both to the larger scale (at most 28 apart, so 96 + 94 bits).
void Align(Number& a, Number& b) {
    // The value with fewer places gets zeros appended: 1.5 and 0.25 become 150 and 25, both at
    // scale 2. The results of ScaleUp are not needed, as 190 bits fit the working integer.
    if (a.scale < b.scale) {
        ScaleUp(a.mant, b.scale - a.scale);
        a.scale = b.scale;
    } else {
        ScaleUp(b.mant, a.scale - b.scale);
        b.scale = a.scale;
    }
}

// Takes copies, since Align rewrites both numbers.
int CompareMagnitude(Number a, Number b) {
    Align(a, b);
    return a.mant.Compare(b.mant);
}

HRESULT CmpResult(int c) { return c < 0 ? VARCMP_LT : c > 0 ? VARCMP_GT : VARCMP_EQ; }

// The integer nearest to the value (half to even); its magnitude.
Wide RoundedMagnitude(const DECIMAL& d) {
    // Half to even treats both signs alike, so callers can round the magnitude first and apply the
    // sign afterwards.
    Wide m = Wide::FromDecimal(d);
    DropDigits(m, d.scale, false);
    return m;
}

// The magnitude without its fraction; *fraction tells whether one was cut.
Wide Truncate(const DECIMAL& d, bool* fraction) {
    Wide m = Wide::FromDecimal(d);
    *fraction = false;
    // The compound |= evaluates its right side in each round. A short-circuiting || would stop
    // dividing after the first nonzero digit and leave part of the fraction in m.
    for (int i = 0; i < d.scale; ++i) *fraction |= m.DivSmall(10) != 0;
    return m;
}

HRESULT SignedFromMagnitude(const Wide& m, bool negative, std::uint64_t maxPositive,
                            std::int64_t* out) {
    // More than 64 bits must be ruled out first, because Low64 ignores the higher limbs.
    if (!m.FitsLimbs(2)) return DISP_E_OVERFLOW;
    const std::uint64_t v = m.Low64();
    // The negative side reaches one further: with INT64_MAX as the limit, 2^63 is accepted when
    // negative. Negating in unsigned arithmetic then yields INT64_MIN without overflow.
    if (negative ? v > maxPositive + 1 : v > maxPositive) return DISP_E_OVERFLOW;
    *out = negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
    return S_OK;
}

// [blanks][sign]digits[.digits][(e|E)[sign]digits][blanks], ".5" and "5." included.
template <class Char>
HRESULT ParseNumberText(std::basic_string_view<Char> text, Number* n) {
    // Requires a freshly made Number, as the digits are added to its magnitude and scale.
    std::size_t i = 0;
    const auto blank = [&](std::size_t at) {
        return at < text.size() && (text[at] == ' ' || text[at] == '\t');
    };
    while (blank(i)) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) n->negative = text[i++] == '-';
    // digits counts every digit seen and shows that there was one at all; kept counts those
    // stored, from the first nonzero digit on.
    int digits = 0, kept = 0, exponent = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        const Char c = text[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') break;
        ++digits;
        const auto digit = static_cast<std::uint32_t>(c - '0');
        // Leading zeros take no room, but after the point they still move the scale: ".05" gives
        // magnitude 5 at scale 2.
        if (kept == 0 && digit == 0) {
            if (point) ++n->scale;
        } else if (kept < 100) {  // beyond 100 digits only the rounding matters
            // Neither step can overflow, since 100 digits need about 333 of the 384 bits.
            n->mant.MulSmall(10);
            n->mant.Add(Wide::FromU64(digit));
            ++kept;
            if (point) ++n->scale;
        } else {
            // The digit is not stored, only whether it was nonzero. One before the point also
            // makes the stored value ten times too small, which the lower scale makes up for.
            n->sticky |= digit != 0;
            if (!point) --n->scale;
        }
    }
    // Text such as "-" or "." has no digit and is not a number.
    if (digits == 0) return DISP_E_TYPEMISMATCH;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            negativeExponent = text[i++] == '-';
        const std::size_t start = i;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            // Stops growing at six digits, so exponent cannot overflow, while the loop still
            // consumes the remaining ones. Values that large lie far outside the range anyway.
            if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
        }
        // An "e" without digits, as in "1e" or "1e+", is refused.
        if (i == start) return DISP_E_TYPEMISMATCH;
        // "12.5e3" has magnitude 125 and scale 1, which becomes 1 - 3 = -2, that is 12500.
        n->scale += negativeExponent ? exponent : -exponent;
    }
    while (blank(i)) ++i;
    // Anything left over, such as a second point or a blank between digits, is a mismatch.
    return i == text.size() ? S_OK : DISP_E_TYPEMISMATCH;
}

template <class Char>
HRESULT ParseDecimal(std::basic_string_view<Char> text, DECIMAL* out) {
    Number n;
    const HRESULT hr = ParseNumberText(text, &n);
    return FAILED(hr) ? hr : Pack(n, out);
}

// The decimal of scientific text "[-]d.ddd...e(+|-)xx" whose digits fit 64 bits and
// whose scale lies within 0..28; false for any other (the general parse takes it).
bool DecFromScientific(std::string_view text, DECIMAL* out) {
    // The quick path for text from to_chars. The digits go straight into 64 bits, and *out is
    // written only when the whole text was accepted.
    std::size_t i = 0;
    const bool negative = i < text.size() && text[i] == '-';
    if (negative) ++i;
    std::uint64_t m = 0;
    int digits = 0;
    for (; i < text.size() && text[i] != 'e'; ++i) {
        if (text[i] == '.') continue;
        // 19 digits are the most that fit 64 bits whatever their values: 9999999999999999999 is
        // below 2^64.
        if (text[i] < '0' || text[i] > '9' || ++digits > 19) return false;
        m = m * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    // Requires the "e", a sign and at least one exponent digit, so that text[i + 1] and the loop
    // below stay inside the text.
    if (digits == 0 || i + 2 >= text.size()) return false;
    const bool negativeExponent = text[i + 1] == '-';
    int exponent = 0;
    for (i += 2; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9' || exponent > 1000) return false;
        exponent = exponent * 10 + (text[i] - '0');
    }
    // digits - 1 of them stand after the point. "1.23e-02" has 3 digits and gives scale 2 + 2 = 4:
    // 123 at scale 4 is 0.0123.
    const int scale = digits - 1 + (negativeExponent ? exponent : -exponent);
    if (scale < 0 || scale > DECIMAL_MAX_SCALE) return false;
    DECIMAL d{};
    d.scale = static_cast<BYTE>(scale);
    d.sign = negative && m != 0 ? DECIMAL_NEG : 0;
    d.Lo64 = m;
    *out = d;
    return true;
}

HRESULT DecFromDouble(double v, int digits, DECIMAL* out) {
    // Infinity and NaN have no digits to convert, and to_chars would write them as words.
    if (!std::isfinite(v)) return DISP_E_OVERFLOW;
    char buffer[64];
    // The precision counts digits after the point, and one stands before it, hence digits - 1.
    const auto r =
        std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific, digits - 1);
    const std::string_view text(buffer, r.ptr - buffer);
    DECIMAL d;
    // Large and tiny values take the general parse. With 15 digits, 1e20 would need scale 14 - 20
    // = -6, which Pack turns into appended zeros.
    if (!DecFromScientific(text, &d)) {
        const HRESULT hr = ParseDecimal(text, &d);
        if (FAILED(hr)) return hr;
    }
    // to_chars pads to the full precision: 1.5 arrives as 150000000000000 at scale 14 and leaves
    // as 15 at scale 1.
    StripTrailingZeros(&d);
    *out = d;
    return S_OK;
}

}  // namespace

namespace Brenmoor::Platform {

HRESULT DecimalFromText(std::string_view text, DECIMAL* out) { return ParseDecimal(text, out); }
HRESULT DecimalFromText(std::u16string_view text, DECIMAL* out) { return ParseDecimal(text, out); }

HRESULT DoubleFromText(std::u16string_view text, double* out) {
    // This parse checks the syntax, and its magnitude and scale serve below to tell overflow from
    // underflow. The value itself comes from from_chars, which rounds correctly from the full
    // text.
    Number n;
    const HRESULT hr = ParseNumberText(text, &n);
    if (FAILED(hr)) return hr;
    // Checked above: the text is ASCII. from_chars takes neither blanks nor '+'.
    std::string narrow;
    for (char16_t c : text) {
        if (c != ' ' && c != '\t' && c != '+') narrow += static_cast<char>(c);
    }
    double v = 0;
    const auto r = std::from_chars(narrow.data(), narrow.data() + narrow.size(), v);
    // from_chars reports too large and too small with the same code. digits - scale tells where
    // the point lies: "1e400" gives 1 + 400 = 401, an overflow, and "1e-400" gives 1 - 400 = -399,
    // which becomes zero with its sign.
    if (r.ec == std::errc::result_out_of_range) {
        int digits = 0;
        for (Wide m = n.mant; !m.IsZero(); m.DivSmall(10)) ++digits;
        if (digits - n.scale > 0) return DISP_E_OVERFLOW;
        v = n.negative ? -0.0 : 0.0;  // too small for a double
    } else if (r.ec != std::errc() || r.ptr != narrow.data() + narrow.size()) {
        return DISP_E_TYPEMISMATCH;
    }
    *out = v;
    return S_OK;
}

// Writes the exact value without an exponent and keeps trailing zeros: 150 at scale 2 is "1.50". A
// zero gets no minus sign.
std::string DecimalToText(const DECIMAL& d) {
    Wide m = Wide::FromDecimal(d);
    const bool negative = (d.sign & DECIMAL_NEG) != 0 && !m.IsZero();
    // The digits, written from the end: at most 29 for 96 bits.
    char buffer[32];
    char* first = buffer + sizeof buffer;
    if (d.Hi32 == 0) {
        // Most amounts fit 64 bits: one division per digit in the processor's own width.
        std::uint64_t v = m.Low64();
        // The test comes after the first digit so that zero yields "0" and not an empty text.
        do {
            *--first = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
    } else {
        do {
            *--first = static_cast<char>('0' + m.DivSmall(10));
        } while (!m.IsZero());
    }
    std::string text;
    if (negative) text += '-';
    const std::size_t count = static_cast<std::size_t>(buffer + sizeof buffer - first);
    // Pads so that a digit stands before the point. For 5 at scale 3, count is 1 and 3 zeros go in
    // front: "0005", then "0.005".
    if (count <= d.scale) text.append(d.scale + 1 - count, '0');
    text.append(first, count);
    if (d.scale > 0) text.insert(text.size() - d.scale, 1, '.');
    return text;
}

}  // namespace Brenmoor::Platform

// ---- Conversions ---------------------------------------------------------------

HRESULT VarDecFromR8(double dblIn, DECIMAL* pdecOut) { return DecFromDouble(dblIn, 15, pdecOut); }
// Widening a float exposes digits it never held: 0.1f is about 0.100000001 as a double. Seven
// digits bring back 0.1.
HRESULT VarDecFromR4(float fltIn, DECIMAL* pdecOut) { return DecFromDouble(fltIn, 7, pdecOut); }
HRESULT VarDecFromI4(LONG lIn, DECIMAL* pdecOut) { return VarDecFromI8(lIn, pdecOut); }

HRESULT VarDecFromI8(LONGLONG i64In, DECIMAL* pdecOut) {
    const bool negative = i64In < 0;
    // The magnitude is negated in unsigned arithmetic, so INT64_MIN gives 2^63 instead of
    // overflowing.
    const HRESULT hr =
        VarDecFromUI8(negative ? 0 - static_cast<std::uint64_t>(i64In) : i64In, pdecOut);
    // Must follow VarDecFromUI8, which overwrites the whole DECIMAL and leaves the sign clear.
    if (negative) pdecOut->sign = DECIMAL_NEG;
    return hr;
}

HRESULT VarDecFromUI8(ULONGLONG ui64In, DECIMAL* pdecOut) {
    DECIMAL d{};
    d.Lo64 = ui64In;
    *pdecOut = d;
    return S_OK;
}

HRESULT VarDecFromCy(CY cyIn, DECIMAL* pdecOut) {
    VarDecFromI8(cyIn.int64, pdecOut);
    // Set last, because VarDecFromI8 resets the scale to 0. The count itself is unchanged: 25000
    // becomes 2.5000.
    pdecOut->scale = 4;
    return S_OK;
}

HRESULT VarR8FromDec(const DECIMAL* pdecIn, double* pdblOut) {
    // Through the exact text, so the double is the one nearest the value.
    const std::string text = Brenmoor::Platform::DecimalToText(*pdecIn);
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    *pdblOut = v;
    return S_OK;
}

HRESULT VarI8FromDec(const DECIMAL* pdecIn, LONGLONG* pi64Out) {
    // A local result keeps *pi64Out unchanged on overflow.
    std::int64_t v;
    const HRESULT hr = SignedFromMagnitude(RoundedMagnitude(*pdecIn), FromDecimal(*pdecIn).negative,
                                           INT64_MAX, &v);
    if (SUCCEEDED(hr)) *pi64Out = v;
    return hr;
}

HRESULT VarI4FromDec(const DECIMAL* pdecIn, LONG* plOut) {
    std::int64_t v;
    // The limit of 2^31 - 1 also admits -2147483648, through the extra step for negative values.
    const HRESULT hr = SignedFromMagnitude(RoundedMagnitude(*pdecIn), FromDecimal(*pdecIn).negative,
                                           INT32_MAX, &v);
    if (SUCCEEDED(hr)) *plOut = static_cast<LONG>(v);
    return hr;
}

HRESULT VarUI8FromDec(const DECIMAL* pdecIn, ULONGLONG* pi64Out) {
    const Wide m = RoundedMagnitude(*pdecIn);
    // The sign matters only after rounding: -0.4 becomes 0 and is accepted, -0.6 becomes 1 and
    // overflows.
    if (!m.FitsLimbs(2) || (FromDecimal(*pdecIn).negative && !m.IsZero())) return DISP_E_OVERFLOW;
    *pi64Out = m.Low64();
    return S_OK;
}

HRESULT VarCyFromDec(const DECIMAL* pdecIn, CY* pcyOut) {
    Wide m = Wide::FromDecimal(*pdecIn);
    // Brings the magnitude to exactly four places, the unit of a CY: 1.5 is 15 at scale 1 and
    // becomes 15000. Scaling up adds at most 14 bits to 96, so it cannot fail.
    if (pdecIn->scale > 4) {
        DropDigits(m, pdecIn->scale - 4, false);
    } else {
        ScaleUp(m, 4 - pdecIn->scale);
    }
    std::int64_t v;
    const HRESULT hr = SignedFromMagnitude(m, FromDecimal(*pdecIn).negative, INT64_MAX, &v);
    if (SUCCEEDED(hr)) pcyOut->int64 = v;
    return hr;
}

// ---- Arithmetic ----------------------------------------------------------------

HRESULT VarDecAdd(const DECIMAL* pdecLeft, const DECIMAL* pdecRight, DECIMAL* pdecResult) {
    Number a = FromDecimal(*pdecLeft), b = FromDecimal(*pdecRight);
    Align(a, b);
    // Equal signs add the magnitudes. Otherwise the smaller is taken from the larger, whose sign
    // wins: for 5 + -7, b holds the larger one, becomes -2 and replaces a. Equal magnitudes leave
    // zero, whose sign Pack clears.
    if (a.negative == b.negative) {
        a.mant.Add(b.mant);
    } else if (a.mant.Compare(b.mant) >= 0) {
        a.mant.Sub(b.mant);
    } else {
        b.mant.Sub(a.mant);
        a = b;
    }
    return Pack(a, pdecResult);
}

HRESULT VarDecSub(const DECIMAL* pdecLeft, const DECIMAL* pdecRight, DECIMAL* pdecResult) {
    // The negated operand goes into a local, so pdecResult may be the same object as either input.
    DECIMAL negated;
    VarDecNeg(pdecRight, &negated);
    return VarDecAdd(pdecLeft, &negated, pdecResult);
}

HRESULT VarDecMul(const DECIMAL* pdecLeft, const DECIMAL* pdecRight, DECIMAL* pdecResult) {
    const Number a = FromDecimal(*pdecLeft), b = FromDecimal(*pdecRight);
    // Magnitudes multiply and scales add, giving up to 192 bits at scale 56. Nothing is lost until
    // Pack rounds once.
    Number product{a.mant.Mul(b.mant), a.scale + b.scale, a.negative != b.negative, false};
    return Pack(product, pdecResult);
}

HRESULT VarDecDiv(const DECIMAL* pdecLeft, const DECIMAL* pdecRight, DECIMAL* pdecResult) {
    const Number a = FromDecimal(*pdecLeft), b = FromDecimal(*pdecRight);
    if (b.mant.IsZero()) return DISP_E_DIVBYZERO;
    // Widen the dividend until the quotient has at least 29 digits, more than
    // the 96 bits can hold, so rounding happens once, in Pack.
    Wide threshold = b.mant;
    ScaleUp(threshold, 29);
    Number n = a;
    // Each round multiplies the dividend by 10 and counts it in the scale. A zero dividend would
    // never reach the threshold, so it skips the loop. For 1 / 8 the loop stops at 10^30 with
    // scale 30, and the quotient is 125 * 10^27.
    while (!n.mant.IsZero() && n.mant.Compare(threshold) < 0) {
        n.mant.MulSmall(10);
        ++n.scale;
    }
    Wide quotient, remainder;
    Wide::DivMod(n.mant, b.mant, &quotient, &remainder);
    // A remainder means that the quotient goes on beyond its last digit; sticky tells Pack, so
    // that an apparent tie rounds up.
    Number q{quotient, n.scale - b.scale, a.negative != b.negative, !remainder.IsZero()};
    DECIMAL d;
    const HRESULT hr = Pack(q, &d);
    if (FAILED(hr)) return hr;
    // Removes the zeros that widening added: 1 / 8 comes out as 0.125 at scale 3.
    StripTrailingZeros(&d);
    *pdecResult = d;
    return S_OK;
}

HRESULT VarDecNeg(const DECIMAL* pdecIn, DECIMAL* pdecResult) {
    DECIMAL d = *pdecIn;
    // A zero gets its sign bit flipped too; FromDecimal disregards it there.
    d.sign ^= DECIMAL_NEG;
    *pdecResult = d;
    return S_OK;
}

HRESULT VarDecAbs(const DECIMAL* pdecIn, DECIMAL* pdecResult) {
    DECIMAL d = *pdecIn;
    d.sign &= static_cast<BYTE>(~DECIMAL_NEG);
    *pdecResult = d;
    return S_OK;
}

HRESULT VarDecFix(const DECIMAL* pdecIn, DECIMAL* pdecResult) {
    bool fraction;
    // The truncated magnitude has no places left, hence scale 0, and it is no larger than the
    // input, so Pack cannot overflow.
    const Number n{Truncate(*pdecIn, &fraction), 0, FromDecimal(*pdecIn).negative, false};
    return Pack(n, pdecResult);
}

HRESULT VarDecInt(const DECIMAL* pdecIn, DECIMAL* pdecResult) {
    bool fraction;
    Number n{Truncate(*pdecIn, &fraction), 0, FromDecimal(*pdecIn).negative, false};
    // Toward minus infinity means a larger magnitude for negative values: -2.5 is cut to 2 and
    // becomes -3, while -2.0 has no fraction and stays -2.
    if (n.negative && fraction) n.mant.Add(Wide::FromU64(1));
    return Pack(n, pdecResult);
}

HRESULT VarDecRound(const DECIMAL* pdecIn, int cDecimals, DECIMAL* pdecResult) {
    if (cDecimals < 0) return E_INVALIDARG;
    // Values with no more places than asked for are copied as they are; no zeros are appended.
    if (pdecIn->scale <= cDecimals) {
        *pdecResult = *pdecIn;
        return S_OK;
    }
    Number n = FromDecimal(*pdecIn);
    // Reads the old scale, so it must come before the scale is overwritten: 1.2350 to 2 places
    // drops 4 - 2 = 2 digits and gives 124 at scale 2.
    DropDigits(n.mant, n.scale - cDecimals, false);
    n.scale = cDecimals;
    return Pack(n, pdecResult);
}

HRESULT VarDecCmp(const DECIMAL* pdecLeft, const DECIMAL* pdecRight) {
    const Number a = FromDecimal(*pdecLeft), b = FromDecimal(*pdecRight);
    // Different signs settle the order without aligning. Both numbers come from FromDecimal, so a
    // negative zero does not end up here against a zero.
    if (a.negative != b.negative) return a.negative ? VARCMP_LT : VARCMP_GT;
    const int c = CompareMagnitude(a, b);
    // Of two negative values the one with the larger magnitude is the smaller, so the result is
    // turned round.
    return CmpResult(a.negative ? -c : c);
}
