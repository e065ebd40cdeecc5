/*
 * Turns one sentence into the settings of an espeak-ng run and measures the WAV that a test run
 * leaves behind. The text is decoded one code point at a time until a CJK character settles the
 * voice, which joins the clamped speed in the argument list. The functions keep no state. The text
 * must be cut before the arguments are built, so that the voice is chosen from the same bytes that
 * are spoken.
 */
#include "platform/shell/speech_plan.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kl::shell {

namespace {

// Decodes the code point at `i` (advancing it); malformed bytes count as one unit each.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

bool is_cjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) ||    // radicals, CJK punctuation, kana, ideographs
         (c >= 0xAC00 && c <= 0xD7AF) ||    // hangul
         (c >= 0xF900 && c <= 0xFAFF) ||    // compatibility ideographs
         (c >= 0xFF00 && c <= 0xFFEF) ||    // full-width forms
         (c >= 0x20000 && c <= 0x3134F);    // extension ideographs
}

// Reads from the highest byte down, so 44 AC 00 00 gives 0xAC44, or 44100. The caller must make
// sure that four bytes exist at the offset.
std::uint32_t le32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(b[at + k]);
  return v;
}

}  // namespace

bool has_cjk(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();)
    if (is_cjk(next_code_point(utf8, i))) return true;
  return false;
}

std::string speech_voice(std::string_view utf8) { return has_cjk(utf8) ? "cmn" : "en"; }

int speech_wpm(double rate) {
  // Clamping alone would let NaN through, hence the finite test first. A rate of 1.5 gives 262.5,
  // rounded to 263; a rate of 3 gives 350.
  double r = std::isfinite(rate) ? std::clamp(rate, 0.5, 2.0) : 1.0;
  return static_cast<int>(std::lround(kSpeechBaseWpm * r));
}

std::string_view speech_text(std::string_view utf8) {
  if (utf8.size() <= kSpeechMaxBytes) return utf8;
  // The byte at end is the first one dropped. If it continues a character, the cut moves back to
  // that character's lead byte: a three-byte character starting at 4095 is left out whole.
  std::size_t end = kSpeechMaxBytes;
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
  return utf8.substr(0, end);
}

std::vector<std::string> espeak_argv(const std::string& program, std::string_view text, double rate,
                                     const std::string& wav_path) {
  std::vector<std::string> argv = {program, "-v", speech_voice(text), "-s", std::to_string(speech_wpm(rate)),
                                   "-b", "1", "--stdin"};
  if (!wav_path.empty()) {
    argv.push_back("-w");
    argv.push_back(wav_path);
  }
  return argv;
}

std::optional<std::int64_t> wav_duration_ms(std::string_view b, std::uint64_t file_size) {
  if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return std::nullopt;
  std::uint32_t byte_rate = 0;
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    std::string_view id = b.substr(at, 4);
    std::uint32_t size = le32(b, at + 4);
    std::size_t body = at + 8;
    if (id == "fmt ") {
      if (size < 16 || body + 16 > b.size()) return std::nullopt;
      byte_rate = le32(b, body + 8);
    } else if (id == "data") {
      if (byte_rate == 0) return std::nullopt;
      // A writer that streams may leave a huge size in the header, so the bytes really in the file
      // set the limit. With 66150 bytes at 44100 per second the result is 1500 ms.
      std::uint64_t avail = file_size > body ? file_size - body : 0;
      std::uint64_t data = std::min<std::uint64_t>(size, avail);
      return static_cast<std::int64_t>(data * 1000 / byte_rate);
    }
    // RIFF chunks are padded to an even length: a body of 5 bytes takes 6.
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

}  // namespace kl::shell
