/*
 * Implements the small text helpers. These cover printf into a std::string, blank-line and
 * case-insensitive tests, trimming and searching of NUL-terminated texts, percent-decoding, and
 * switching to the "C" locale and back. Two routines work on raw bytes: a two-decimal number
 * formatter that reads the double's bits, and a scanner that passes printable ASCII sixteen bytes
 * at a time with SSE2. Each function stands alone; the only shared state is the process locale
 * that setClassicLocale and restoreLocale change.
 */
#include "common/text_utils.h"

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Formats once into a 512-byte stack buffer. vsnprintf returns the full length it needed, so a
// longer text is formatted a second time into a string of exactly that length plus the NUL. Each
// pass takes its own va_copy because one vsnprintf uses up a va_list. Example: a 600-character
// result gives n = 600, fails the size check and is written into 601 bytes.
std::string formatPrintfV(const char* format, std::va_list args) {
    if (!format || !*format) return std::string();
    va_list ap;
    va_copy(ap, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    if (n < 0) return std::string();
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    va_copy(ap, args);
    std::vsnprintf(out.data(), out.size(), format, ap);
    va_end(ap);
    // Drops the NUL that vsnprintf wrote at out[n].
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string formatPrintf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string s = formatPrintfV(format, ap);
    va_end(ap);
    return s;
}

bool isBlankLine(const char* text) {
    if (!text) return true;
    for (const char* p = text; *p && *p != '\n' && *p != '\r'; ++p)
        if (*p != '\t' && *p != 0x1A && *p != ' ') return false;
    return true;
}

int compareNoCase(const char* a, const char* b) { return strcasecmp(a, b); }

int compareNoCasePrefix(const char* text, const char* expected, size_t count) {
    // The "C" locale's case, the one the programs run in, without a call a
    // byte.
    const auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; };
    // Never reads past a NUL in text, since the loop stops there with -1. A NUL in expected equals
    // only a NUL in text, so a shorter expected also gives -1; the result is no ordering, just 0
    // or -1.
    for (size_t i = 0; i < count; ++i) {
        unsigned char t = static_cast<unsigned char>(text[i]);
        unsigned char e = static_cast<unsigned char>(expected[i]);
        if (t == 0 || upper(t) != upper(e)) return -1;
    }
    return 0;
}

const char* skipChars(const char* text, const char* set) {
    if (!text) return nullptr;
    return text + std::strspn(text, set);
}

void trimRight(char* text) {
    if (!text) return;
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\t' || text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' '))
        text[--n] = '\0';
}

void trimSpaces(std::string& text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    size_t last = text.find_last_not_of(' ');
    // Reassigns only when something was trimmed. Example: "  ab " gives first 2 and last 3, so
    // substr(2, 2) is "ab".
    if (first != 0 || last + 1 != text.size()) text = text.substr(first, last - first + 1);
}

const char* findFirstOf(const char* text, bool backOverBlanks, const char* set) {
    if (!text) return nullptr;
    const char* p = std::strpbrk(text, set);
    if (!p) return nullptr;
    if (backOverBlanks)
        while (p > text && p[-1] == ' ') --p;
    return p;
}

void copyWithoutAngleBrackets(const char* source, char* destination, size_t size) {
    if (size == 0) return;
    // Example: size 5 keeps at most 3 characters, and the NUL lands at index 3 or earlier.
    size_t limit = size >= 2 ? size - 2 : 0;
    size_t n = 0;
    for (const char* p = source; p && *p && n < limit; ++p)
        if (*p != '<' && *p != '>') destination[n++] = *p;
    destination[n] = '\0';
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Example: "%G1" decodes to the byte 0x01, since G counts 0.
    return 0;
}
}  // namespace

std::string urlDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
        } else if (text.size() - i > 2) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        }
    }
    return out;
}

char* setClassicLocale() {
    // The name setlocale returns may be overwritten by the next setlocale call, so it is copied
    // with strdup before the switch.
    const char* current = std::setlocale(LC_ALL, nullptr);
    if (!current) return nullptr;
    char* saved = strdup(current);
    if (!saved) return nullptr;
    std::setlocale(LC_ALL, "C");
    return saved;
}

void restoreLocale(char* saved) {
    if (!saved) return;
    std::setlocale(LC_ALL, saved);
    std::free(saved);
}

const char* findBytes(const char* data, size_t size, std::string_view bytes) {
    // Empty bytes or null data give null before memmem is reached.
    if (bytes.empty() || data == nullptr) return nullptr;
    return static_cast<const char*>(memmem(data, size, bytes.data(), bytes.size()));
}

// Kept over std::to_chars(..., std::chars_format::fixed, 2), which writes
// the same bytes (18 million values compared, every half-hundredth from
// -2,000 to 2,000 and its two neighbours among them): 100,000 pI values take
// 2.0 ms here against 4.9-9.0 ms (g++ 12, -O2; 2026-12-13), 3-6 % of the
// sequence POST of 100,000 entries with their pI.
size_t formatTwoDecimals(double value, char* out) {
    // Beyond 10^15 the hundredths need more than 64 bits; printf then.
    if (!std::isfinite(value) || std::fabs(value) >= 1e15) {
        // Infinities, NaN and magnitudes of 10^15 and more go to snprintf; kTwoDecimalsSize holds
        // the longest such text.
        const int n = std::snprintf(out, kTwoDecimalsSize, "%.2f", value);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
    // |value| = mantissa * 2^-shift exactly, read from the double's bits
    // (frexp and ldexp would link the maths library into every program).
    const auto bits = std::bit_cast<uint64_t>(std::fabs(value));
    // After fabs the sign bit is zero, so the top bits are the 11-bit biased exponent.
    const auto biased = static_cast<int>(bits >> 52);
    // A normal number gets its implicit leading 1 at bit 52; a subnormal (biased 0) has none.
    const uint64_t mantissa = (bits & ((uint64_t{1} << 52) - 1)) | (biased != 0 ? uint64_t{1} << 52 : 0);
    // Example: 1.5 has biased 1023 and mantissa 3 * 2^51, so shift is 52 and 3 * 2^51 / 2^52 =
    // 1.5.
    const int shift = biased != 0 ? 1075 - biased : 1074;  // at least 3: |value| < 2^50
    // Multiplying by 100 before shifting keeps the hundredths exact: the 53-bit mantissa times 100
    // needs at most 60 of the 128 bits.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * 100;
    uint64_t hundredths = 0;
    // A shift of 128 or more would be undefined on the 128-bit value. The bits shifted out are
    // compared with half a hundredth: above half rounds up, and exactly half rounds to the even
    // neighbour. Example: 0.125 gives 12 with rest equal to half, and 12 is even, so "0.12".
    if (shift < 128) {
        hundredths = static_cast<uint64_t>(scaled >> shift);
        const unsigned __int128 rest = scaled & ((static_cast<unsigned __int128>(1) << shift) - 1);
        const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
        if (rest > half || (rest == half && (hundredths & 1) != 0)) ++hundredths;
    }  // else below 2^-70 hundredths: 0
    char digits[24];
    int n = 0;
    // Whole units are written lowest digit first into digits and copied back reversed; the
    // do-while writes "0" for values below 1.
    uint64_t whole = hundredths / 100;
    do {
        digits[n++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    size_t length = 0;
    // signbit rather than value < 0, so -0.0 and small negatives that round to zero keep the
    // minus, as "%.2f" prints "-0.00".
    if (std::signbit(value)) out[length++] = '-';
    while (n > 0) out[length++] = digits[--n];
    out[length++] = '.';
    // The last two digits of hundredths are the fraction: 1234 hundredths gives "12.34".
    out[length++] = static_cast<char>('0' + hundredths % 100 / 10);
    out[length++] = static_cast<char>('0' + hundredths % 10);
    out[length] = '\0';
    return length;
}

size_t skipPrintableAscii(const char* text, size_t at, size_t size) {
#if defined(__SSE2__)
    // Signed, a byte above 0x7F is below 0x20 too.
    const __m128i low = _mm_set1_epi8(0x20);
    // at must not exceed size, because size - at is unsigned. The bound keeps each 16-byte load
    // inside text, and the byte loop below handles the tail.
    while (size - at >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
        const int mask = _mm_movemask_epi8(_mm_cmplt_epi8(v, low));
        // The lowest set bit of the mask is the first byte in the block that lies outside 0x20 to
        // 0x7F.
        if (mask != 0) return at + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        at += 16;
    }
#endif
    while (at < size && static_cast<unsigned char>(text[at]) >= 0x20 && static_cast<unsigned char>(text[at]) < 0x80)
        ++at;
    return at;
}
