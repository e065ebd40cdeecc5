#include "text/literal_find.hpp"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kl {

namespace {

// How common a byte is in text, higher is more common: spaces, lower-case letters, digits and
// punctuation of logs and code first; bytes of CJK and continuation bytes are common in UTF-8
// text; upper-case letters and the lead bytes of other scripts are rarer.
int byte_rank(unsigned char c) {
  if (c == ' ') return 255;
  static constexpr std::string_view kCommon = "etaoinsrhldcumfpgwybvkxjqz";
  if (const auto at = kCommon.find(static_cast<char>(c)); at != std::string_view::npos)
    return 250 - static_cast<int>(at) * 2;
  if (c >= '0' && c <= '9') return 200;
  if (c == '\n' || c == '\t' || c == '\r') return 190;
  if (c >= 0x80 && c <= 0xBF) return 185;  // continuation bytes
  if (c >= 0xE4 && c <= 0xE9) return 180;  // CJK lead bytes
  if (c >= 0x21 && c <= 0x2F) return 170;  // punctuation
  if (c >= 0x3A && c <= 0x40) return 165;
  if (c >= 'A' && c <= 'Z') return 120;
  if (c < 0x20) return 20;
  return 60;
}

std::size_t find_scalar(std::string_view hay, std::size_t from, const std::string& needle) {
  if (from > hay.size()) return std::string_view::npos;
  const void* hit = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - hay.data())
             : std::string_view::npos;
}

#if defined(__x86_64__)
bool literal_have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

__attribute__((target("avx2,bmi"))) std::size_t find_avx2(std::string_view hay, std::size_t from,
                                                          const std::string& needle,
                                                          std::size_t r1, std::size_t r2) {
  const std::size_t n = needle.size();
  const char* p = hay.data();
  const std::size_t size = hay.size();
  const __m256i b1 = _mm256_set1_epi8(needle[r1]);
  const __m256i b2 = _mm256_set1_epi8(needle[r2]);
  std::size_t i = from;
  // Candidate starts i .. i + 31; the loads read bytes up to i + 31 + r2, inside the buffer.
  while (i + r2 + 32 <= size) {
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + r1));
    const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + r2));
    auto mask = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(v1, b1), _mm256_cmpeq_epi8(v2, b2))));
    while (mask != 0) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (at + n <= size && std::memcmp(p + at, needle.data(), n) == 0) return at;
      mask &= mask - 1;
    }
    i += 32;
  }
  return find_scalar(hay, i, needle);
}
#endif

}  // namespace

LiteralFinder::LiteralFinder(std::string needle) : needle_(std::move(needle)) {
  if (needle_.size() < 2) return;
  // The rarest byte, then the rarest at another offset.
  std::size_t a = 0;
  for (std::size_t i = 1; i < needle_.size(); ++i)
    if (byte_rank(static_cast<unsigned char>(needle_[i])) <
        byte_rank(static_cast<unsigned char>(needle_[a])))
      a = i;
  std::size_t b = a == 0 ? 1 : 0;
  for (std::size_t i = 0; i < needle_.size(); ++i)
    if (i != a && byte_rank(static_cast<unsigned char>(needle_[i])) <
                      byte_rank(static_cast<unsigned char>(needle_[b])))
      b = i;
  rare1_ = std::min(a, b);
  rare2_ = std::max(a, b);
}

std::size_t LiteralFinder::find(std::string_view hay, std::size_t from) const {
  if (from > hay.size()) return std::string_view::npos;
  if (needle_.empty()) return from;
  if (needle_.size() == 1) {
    const void* hit = std::memchr(hay.data() + from, needle_[0], hay.size() - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - hay.data())
               : std::string_view::npos;
  }
#if defined(__x86_64__)
  if (literal_have_avx2()) return find_avx2(hay, from, needle_, rare1_, rare2_);
#endif
  return find_scalar(hay, from, needle_);
}

}  // namespace kl
