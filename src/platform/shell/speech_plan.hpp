// How one sentence of read-aloud becomes an espeak-ng run: the voice by script, the speed by
// rate, the argument list (the text itself goes on standard input, never into the arguments)
// and, for the test mode that writes WAV files instead of playing, the length of a WAV.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kl::shell {

// The most text one run takes; longer text is cut at a character boundary.
inline constexpr std::size_t kSpeechMaxBytes = 4096;
// espeak-ng's words per minute at rate 1.
inline constexpr int kSpeechBaseWpm = 175;

// True when the UTF-8 text holds a CJK ideograph, kana, hangul or CJK punctuation.
bool has_cjk(std::string_view utf8);
// "cmn" for text with CJK characters, else "en".
std::string speech_voice(std::string_view utf8);
// 175 x rate (rate clamped to 0.5..2, 1 when not finite), rounded.
int speech_wpm(double rate);
// The text cut to kSpeechMaxBytes at a UTF-8 character boundary.
std::string_view speech_text(std::string_view utf8);
// The arguments of one run (argv[0] is `program`); with a WAV path the run writes that file.
std::vector<std::string> espeak_argv(const std::string& program, std::string_view text, double rate,
                                     const std::string& wav_path = {});
// Playing time of a PCM WAV file in milliseconds from its bytes (the header and, to bound a
// data size left unfinished, the file's length); none when the bytes are no WAV.
std::optional<std::int64_t> wav_duration_ms(std::string_view bytes, std::uint64_t file_size);

}  // namespace kl::shell
