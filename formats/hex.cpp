#include "formats/hex.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace formats::hex {

bool g_wide_scans = true;

void Writer::put(const uint8_t* bytes, size_t n, std::string& out) {
    const size_t at = out.size();
    out.resize(at + max_text(n));
    out.resize(at + put(bytes, n, out.data() + at));
}

size_t Writer::put(const uint8_t* bytes, size_t n, char* out) {
    char* p = out;
    for (size_t i = 0; i < n; ++i) p += group_text(bytes[i], line_groups_, p);
    return size_t(p - out);
}

// ---- the scans ------------------------------------------------------------------

namespace {

#define SCANFN inline
#if defined(__x86_64__)
namespace sse2 {  // every x86-64 processor
inline uint64_t MASKEQ(const unsigned char* p, unsigned char c) {
    const __m128i v = _mm_set1_epi8(static_cast<char>(c));
    uint64_t m = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        m |= uint64_t(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, v)))) << (16 * k);
    }
    return m;
}
inline uint64_t MASKABOVE(const unsigned char* p, unsigned char c) {
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i v = _mm_set1_epi8(static_cast<char>(c ^ 0x80));
    uint64_t m = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)), bias);
        m |= uint64_t(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(x, v)))) << (16 * k);
    }
    return m;
}
inline uint64_t COUNTBITS(uint64_t m) {  // no popcnt instruction before x86-64-v2
    m = m - ((m >> 1) & 0x5555555555555555ull);
    m = (m & 0x3333333333333333ull) + ((m >> 2) & 0x3333333333333333ull);
    m = (m + (m >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return (m * 0x0101010101010101ull) >> 56;
}
#include "formats/hex_scan.inc"
}  // namespace sse2

#undef SCANFN
#define SCANFN [[gnu::target("avx2,popcnt")]] inline
namespace avx2 {
SCANFN uint64_t MASKEQ(const unsigned char* p, unsigned char c) {
    const __m256i v = _mm256_set1_epi8(static_cast<char>(c));
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    return uint64_t(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, v)))) |
           uint64_t(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, v)))) << 32;
}
SCANFN uint64_t MASKABOVE(const unsigned char* p, unsigned char c) {
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i v = _mm256_set1_epi8(static_cast<char>(c ^ 0x80));
    const __m256i lo = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), bias);
    const __m256i hi = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), bias);
    return uint64_t(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(lo, v)))) |
           uint64_t(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(hi, v)))) << 32;
}
SCANFN uint64_t COUNTBITS(uint64_t m) { return static_cast<uint64_t>(__builtin_popcountll(m)); }
#include "formats/hex_scan.inc"
}  // namespace avx2
#else
namespace plain {  // any other processor
inline uint64_t MASKEQ(const unsigned char* p, unsigned char c) {
    uint64_t m = 0;
    for (int i = 0; i < 64; ++i) m |= uint64_t(p[i] == c) << i;
    return m;
}
inline uint64_t MASKABOVE(const unsigned char* p, unsigned char c) {
    uint64_t m = 0;
    for (int i = 0; i < 64; ++i) m |= uint64_t(p[i] > c) << i;
    return m;
}
inline uint64_t COUNTBITS(uint64_t m) { return static_cast<uint64_t>(__builtin_popcountll(m)); }
#include "formats/hex_scan.inc"
}  // namespace plain
#endif
#undef SCANFN

#if defined(__x86_64__)
bool wide() {
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    return avx2 && g_wide_scans;
}
#endif

}  // namespace

size_t scan_lines(const unsigned char* p, size_t n, uint64_t& crs, uint64_t mark, ScanStop& why) {
#if defined(__x86_64__)
    return wide() ? avx2::SCANLINES(p, n, crs, mark, why) : sse2::SCANLINES(p, n, crs, mark, why);
#else
    return plain::SCANLINES(p, n, crs, mark, why);
#endif
}

int64_t count_groups(const unsigned char* p, size_t n, unsigned& inside) {
#if defined(__x86_64__)
    return wide() ? avx2::COUNTGROUPS(p, n, inside) : sse2::COUNTGROUPS(p, n, inside);
#else
    return plain::COUNTGROUPS(p, n, inside);
#endif
}

// ---- HEX text from outside ------------------------------------------------------

std::string shown(unsigned char c) {
    if (c >= 0x20 && c < 0x7F) return std::string(1, char(c));
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    return std::string("\\x") + kHexDigits[c >> 4] + kHexDigits[c & 15];
}

namespace {

bool is_digit(unsigned char c) { return kDigits.v[c] != 0xFF && c != ' '; }
// What the reading rule skips and a HEX text file may hold between groups.
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

std::string place(uint64_t line, uint64_t column) {
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

bool StrictReader::fault(const std::string& what, std::string& error) {
    error = what;
    return false;
}

void StrictReader::step(unsigned char c) {
    if (c == '\r') {
        ++line_;
        column_ = 1;
        after_cr_ = true;
        return;
    }
    if (c == '\n') {
        if (!after_cr_) {
            ++line_;
            column_ = 1;
        }
        after_cr_ = false;
        return;
    }
    after_cr_ = false;
    ++column_;
}

bool StrictReader::feed(const uint8_t* text, size_t n, std::vector<uint8_t>& bytes, std::string& error) {
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = text[i];
        if (ended_) {
            if (c != 0x1A)
                return fault(place(end_line_, end_column_) +
                                 ": an end-of-file mark (\\x1A) before the end of the text (what follows it would be "
                                 "left out)",
                             error);
            step(c);
            continue;
        }
        if (have_ == 1) {
            if (!is_digit(c)) {
                const std::string got = shown(first_) + (c == 0x1A || is_space(c) ? "" : shown(c));
                return fault(place(first_line_, first_column_) + ": \"" + got +
                                 "\" is not a byte of two hexadecimal digits (is it a HEX text file?)",
                             error);
            }
            bytes.push_back(static_cast<uint8_t>(kDigits.v[first_] * 16 + kDigits.v[c]));
            ++groups_;
            have_ = 0;
            step(c);
            continue;
        }
        if (c == 0x1A) {
            ended_ = true;
            end_line_ = line_;
            end_column_ = column_;
            step(c);
            continue;
        }
        if (is_space(c)) {
            step(c);
            continue;
        }
        if (!is_digit(c))
            return fault(place(line_, column_) + ": \"" + shown(c) +
                             "\" is not HEX text (two hexadecimal digits a byte; is it a HEX text file?)",
                         error);
        have_ = 1;
        first_ = c;
        first_line_ = line_;
        first_column_ = column_;
        step(c);
    }
    return true;
}

bool StrictReader::finish(std::string& error) {
    if (have_ == 1)
        return fault(place(first_line_, first_column_) + ": \"" + shown(first_) +
                         "\" is not a byte of two hexadecimal digits (the text ends after it)",
                     error);
    if (groups_ == 0) return fault("no HEX text in it (not a byte of two hexadecimal digits)", error);
    return true;
}

}  // namespace formats::hex
