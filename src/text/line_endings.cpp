/*
 * Counts LF, CR and CR LF endings, lists the lines that deviate from the dominant kind, and
 * rewrites breaks to one kind. Counting goes through raw_counts, which picks an AVX2 or a scalar
 * loop at run time; both must give the same numbers. eol_profile counts first, because it needs
 * the dominant kind before it can tell which lines deviate, and walks the text a second time only
 * when the endings are mixed.
 */
#include "text/line_endings.hpp"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kl {

namespace {

constexpr char kLf = '\n';
constexpr char kCr = '\r';

struct RawCounts {
  std::uint64_t lf = 0;    // every LF byte
  std::uint64_t cr = 0;    // every CR byte
  std::uint64_t crlf = 0;  // CR immediately followed by LF
};

// Starting at a later offset needs no look back: a pair is counted at its CR, so an LF at from
// whose CR lies before it adds to lf alone.
void count_scalar(const unsigned char* p, std::size_t from, std::size_t n, RawCounts& c) {
  for (std::size_t i = from; i < n; ++i) {
    if (p[i] == kLf) ++c.lf;
    else if (p[i] == kCr) {
      ++c.cr;
      if (i + 1 < n && p[i + 1] == kLf) ++c.crlf;
    }
  }
}

std::uint64_t count_byte_scalar(const unsigned char* p, std::size_t from, std::size_t n, unsigned char b) {
  std::uint64_t c = 0;
  for (std::size_t i = from; i < n; ++i) c += p[i] == b;
  return c;
}

#if defined(__x86_64__)
// Byte counters in a vector overflow after 255 steps: fold them into 64-bit sums before.
__attribute__((target("avx2"))) std::uint64_t fold(__m256i acc) {
  // Summing differences from zero adds each group of eight byte counters into one of four 64-bit
  // lanes.
  __m256i sums = _mm256_sad_epu8(acc, _mm256_setzero_si256());
  return static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 0)) +
         static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 1)) +
         static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 2)) +
         static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 3));
}

// The target attribute allows AVX2 instructions in this function alone, so it may be called only
// after have_avx2() has returned true.
__attribute__((target("avx2"))) std::uint64_t count_byte_avx2(const unsigned char* p, std::size_t n,
                                                              unsigned char b) {
  const __m256i needle = _mm256_set1_epi8(static_cast<char>(b));
  std::uint64_t total = 0;
  std::size_t i = 0;
  while (i + 128 <= n) {
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    // Each step adds at most 1 to a byte counter, so 255 steps fill it exactly and one more would
    // wrap it to 0. With 300 bytes, two steps cover 256 and the scalar loop takes the last 44.
    for (int k = 0; k < 255 && i + 128 <= n; ++k, i += 128) {
      const auto* v = reinterpret_cast<const __m256i*>(p + i);
      // A matching byte compares as 0xFF, which is -1, so subtracting the result adds one.
      a0 = _mm256_sub_epi8(a0, _mm256_cmpeq_epi8(_mm256_loadu_si256(v), needle));
      a1 = _mm256_sub_epi8(a1, _mm256_cmpeq_epi8(_mm256_loadu_si256(v + 1), needle));
      a2 = _mm256_sub_epi8(a2, _mm256_cmpeq_epi8(_mm256_loadu_si256(v + 2), needle));
      a3 = _mm256_sub_epi8(a3, _mm256_cmpeq_epi8(_mm256_loadu_si256(v + 3), needle));
    }
    total += fold(a0) + fold(a1) + fold(a2) + fold(a3);
  }
  return total + count_byte_scalar(p, i, n, b);
}

__attribute__((target("avx2"))) void count_avx2(const unsigned char* p, std::size_t n, RawCounts& c) {
  const __m256i lf = _mm256_set1_epi8(kLf);
  const __m256i cr = _mm256_set1_epi8(kCr);
  std::size_t i = 0;
  // The second load reads one byte ahead, so stop 33 bytes before the end.
  while (i + 33 <= n) {
    __m256i alf = _mm256_setzero_si256(), acr = alf, apair = alf;
    for (int k = 0; k < 255 && i + 33 <= n; ++k, i += 32) {
      __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
      // The same 32 positions shifted by one: each byte of v1 is the successor of the byte in v0,
      // which finds pairs that straddle two blocks as well.
      __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
      __m256i is_cr = _mm256_cmpeq_epi8(v0, cr);
      alf = _mm256_sub_epi8(alf, _mm256_cmpeq_epi8(v0, lf));
      acr = _mm256_sub_epi8(acr, is_cr);
      apair = _mm256_sub_epi8(apair, _mm256_and_si256(is_cr, _mm256_cmpeq_epi8(v1, lf)));
    }
    c.lf += fold(alf);
    c.cr += fold(acr);
    c.crlf += fold(apair);
  }
  // With 33 bytes, one step covers 0 to 31 and leaves byte 32 to this call. If those last two are
  // CR and LF, the step has counted the CR and the pair, and only the LF is added here.
  count_scalar(p, i, n, c);
}

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

RawCounts raw_counts(std::string_view text) {
  RawCounts c;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
#if defined(__x86_64__)
  if (have_avx2()) {
    count_avx2(p, text.size(), c);
    return c;
  }
#endif
  count_scalar(p, 0, text.size(), c);
  return c;
}

}  // namespace

std::uint64_t count_byte(std::string_view text, char byte) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
#if defined(__x86_64__)
  if (have_avx2()) return count_byte_avx2(p, text.size(), static_cast<unsigned char>(byte));
#endif
  return count_byte_scalar(p, 0, text.size(), static_cast<unsigned char>(byte));
}

EolCounts count_line_endings(std::string_view text) {
  RawCounts c = raw_counts(text);
  // Each pair was counted once in lf and once in cr, so neither subtraction can go below zero.
  // "a\r\nb\n\r" has raw counts 2, 2 and 1 pair, which gives one ending of each kind.
  return EolCounts{c.lf - c.crlf, c.crlf, c.cr - c.crlf};
}

LineEnding dominant_of(const EolCounts& c) {
  // Has to come first: with all counts zero the CRLF test below would hold as 0 >= 0.
  if (c.lf + c.crlf + c.cr == 0) return LineEnding::Lf;
  if (c.crlf >= c.lf && c.crlf >= c.cr) return LineEnding::Crlf;
  return c.cr > c.lf ? LineEnding::Cr : LineEnding::Lf;
}

bool is_mixed(const EolCounts& c) { return (c.lf != 0) + (c.crlf != 0) + (c.cr != 0) >= 2; }

LineEnding dominant_line_ending(std::string_view text) { return dominant_of(count_line_endings(text)); }

EolProfile eol_profile(std::string_view text) {
  EolProfile p;
  p.counts = count_line_endings(text);
  p.dominant = dominant_of(p.counts);
  // With a single kind every ending is the dominant one, so the empty minority list is already
  // complete.
  if (!is_mixed(p.counts)) return p;

  const char* data = text.data();
  const std::size_t n = text.size();
  // Next CR and next LF at or after the cursor, each found by one byte search.
  auto find = [&](char b, std::size_t from) -> std::size_t {
    if (from >= n) return n;
    const void* hit = std::memchr(data + from, b, n - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data) : n;
  };
  std::size_t next_cr = find(kCr, 0);
  std::size_t next_lf = find(kLf, 0);
  std::size_t line_start = 0;
  std::uint64_t line = 0;
  while (true) {
    std::size_t at = std::min(next_cr, next_lf);
    if (at >= n) break;
    LineEnding kind;
    std::size_t after;
    if (at == next_cr) {
      bool pair = at + 1 < n && data[at + 1] == kLf;
      kind = pair ? LineEnding::Crlf : LineEnding::Cr;
      after = at + (pair ? 2 : 1);
    } else {
      kind = LineEnding::Lf;
      after = at + 1;
    }
    ++line;
    if (kind != p.dominant) {
      // Counted before the cap is checked, so the total stays exact when the list is full.
      ++p.minority_total;
      if (p.minority.size() < kMaxListedMinority)
        p.minority.push_back(MinorityLine{fnv1a64(text.substr(line_start, at - line_start)),
                                          static_cast<std::uint32_t>(line), kind});
    }
    line_start = after;
    // A position is searched anew only once the cursor has passed it, so the two searches together
    // read the text about twice, however the kinds alternate. A pair moves both.
    if (next_cr < after) next_cr = find(kCr, after);
    if (next_lf < after) next_lf = find(kLf, after);
  }
  return p;
}

EolProfileSummary summarize_eol_profile(const EolProfile& p) {
  EolProfileSummary s;
  s.dominant = p.dominant;
  s.counts = p.counts;
  s.minority_total = p.minority_total;
  s.mixed = is_mixed(p.counts);
  // Keeps the first entries in text order and drops their hashes; minority_total still tells how
  // many there are in all.
  std::size_t n = std::min(p.minority.size(), kMaxSummaryMinority);
  s.minority.reserve(n);
  for (std::size_t i = 0; i < n; ++i) s.minority.push_back(MinorityLineInfo{p.minority[i].line, p.minority[i].kind});
  return s;
}

std::uint64_t count_lines(std::string_view text) {
  if (text.empty()) return 0;
  std::uint64_t lf = count_byte(text, kLf);
  // "a\nb" and "a\nb\n" both give 2. The empty text has returned above, as back() needs at least
  // one byte.
  return lf + (text.back() != kLf ? 1 : 0);
}

std::string_view line_break_of(LineEnding eol) {
  return eol == LineEnding::Lf ? "\n" : eol == LineEnding::Crlf ? "\r\n" : "\r";
}

std::string convert_line_endings(std::string_view text, LineEnding eol) {
  const std::string_view brk = line_break_of(eol);
  std::string out;
  // Only CRLF can lengthen the text; the extra is a guess of one added byte in 32, and the string
  // grows if there are more.
  out.reserve(text.size() + (eol == LineEnding::Crlf ? text.size() / 32 : 0));
  append_with_breaks(text, brk, out);
  return out;
}

// A CR LF pair must not be split between two calls, or each half is written as a break of its own.
// The text must not point into out, which may reallocate.
void append_with_breaks(std::string_view text, std::string_view brk, std::string& out) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t hit = text.find_first_of("\r\n", i);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(start, hit - start));
    out.append(brk);
    // Skips both bytes of a pair, so "a\r\nb\rc" with "\n" as brk gives "a\nb\nc" and no empty
    // line.
    i = hit + ((text[hit] == '\r' && hit + 1 < text.size() && text[hit + 1] == '\n') ? 2 : 1);
    start = i;
  }
  out.append(text.substr(start));
}

}  // namespace kl
