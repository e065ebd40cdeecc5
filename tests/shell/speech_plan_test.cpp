/*
 * Checks the steps from a text to a speech program's command line, and from a WAV header to a
 * playing time. Voice and speed are derived first and end up in the argument list, while the text
 * is only shortened and must not appear there. The WAV headers are built by hand, so no sound file
 * is needed.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/shell/speech_plan.hpp"

using namespace kl::shell;

TEST(SpeechPlan, VoiceByScript) {
  struct Case {
    const char* text;
    const char* voice;
  };
  const Case cases[] = {
      {"Hello there.", "en"},
      {"第一章 开始", "cmn"},
      {"Chapter 1：", "cmn"},  // a full-width colon is CJK punctuation
      {"こんにちは", "cmn"},
      {"", "en"},
      {"\xff\xfe broken", "en"},
  };
  for (const auto& c : cases) EXPECT_EQ(speech_voice(c.text), c.voice) << c.text;
}

TEST(SpeechPlan, WordsPerMinuteFollowTheRate) {
  EXPECT_EQ(speech_wpm(1), 175);
  // 175 × 1.5 = 262.5 rounds up to 263. The rate is held between 0.5 and 2, so 0.1 gives 87.5,
  // rounded to 88, and 9 gives 350.
  EXPECT_EQ(speech_wpm(1.5), 263);
  EXPECT_EQ(speech_wpm(0.1), 88);
  EXPECT_EQ(speech_wpm(9), 350);
  EXPECT_EQ(speech_wpm(std::numeric_limits<double>::quiet_NaN()), 175);
}

TEST(SpeechPlan, TextStaysOutOfTheArguments) {
  auto argv = espeak_argv("/usr/bin/espeak-ng", "你好。", 1.2);
  const std::vector<std::string> want = {"/usr/bin/espeak-ng", "-v", "cmn", "-s", "210", "-b", "1", "--stdin"};
  EXPECT_EQ(argv, want);
  // A text that looks like an option would be read as one if it reached the arguments.
  argv = espeak_argv("espeak-ng", "--help me", 1, "/tmp/x/speech-00001.wav");
  EXPECT_EQ(argv.back(), "/tmp/x/speech-00001.wav");
  EXPECT_EQ(argv[argv.size() - 2], "-w");
  for (const auto& a : argv) EXPECT_EQ(a.find("help"), std::string::npos);
}

TEST(SpeechPlan, LongTextIsCutAtACharacterBoundary) {
  std::string t;
  while (t.size() < kSpeechMaxBytes + 10) t += "字";
  auto cut = speech_text(t);
  EXPECT_LE(cut.size(), kSpeechMaxBytes);
  // Each character is three bytes in UTF-8, so a remainder would mean one was split.
  EXPECT_EQ(cut.size() % 3, 0u);
  EXPECT_EQ(speech_text("short"), "short");
}

namespace {
std::string wav(std::uint32_t byte_rate, std::uint32_t data_size) {
  auto le = [](std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  // The explicit lengths keep the zero bytes, at which a plain literal would end.
  std::string fmt = std::string("\x01\x00\x01\x00", 4) + le(byte_rate / 2) + le(byte_rate) + std::string("\x02\x00\x10\x00", 4);
  return "RIFF" + le(36 + data_size) + "WAVE" + "fmt " + le(16) + fmt + "data" + le(data_size);
}
}  // namespace

TEST(SpeechPlan, WavDuration) {
  const std::string h = wav(44100, 88200);  // 22050 Hz, 16-bit mono: two seconds
  EXPECT_EQ(wav_duration_ms(h, h.size() + 88200), 2000);
  // a data size the writer never finished is bounded by the file's length
  const std::string open = wav(44100, 0x7ffff000);
  EXPECT_EQ(wav_duration_ms(open, open.size() + 44100), 1000);
  EXPECT_FALSE(wav_duration_ms("RIFF....WAVX", 100));
  EXPECT_FALSE(wav_duration_ms("", 0));
  // The byte rate is the divisor, so zero gives no duration.
  EXPECT_FALSE(wav_duration_ms(wav(0, 10), 100));
}
