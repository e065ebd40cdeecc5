// Read-aloud on Linux: one espeak-ng process per sentence, the text on its standard input.
// Pausing stops the process (SIGSTOP) and resuming continues it (SIGCONT); cancelling ends it.
// With KL_TEST_SPEECH_DIR set, each sentence is written there as a WAV file instead of played,
// and the sentence lasts as long as that file would play. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kl::shell {

class Speech {
 public:
  // Called when a sentence ended by itself: the window that asked, its id, and whether it
  // was spoken (false when the speaker failed).
  using EndFn = std::function<void(const std::string& label, double id, bool spoken)>;
  explicit Speech(EndFn on_end);
  ~Speech();
  Speech(const Speech&) = delete;
  Speech& operator=(const Speech&) = delete;

  // Whether espeak-ng can be found on the PATH.
  bool available() const;
  // Starts speaking (ending any sentence in progress); an error text when it cannot start.
  std::optional<std::string> speak(const std::string& label, double id, const std::string& text,
                                   double rate);
  void pause();
  void resume();
  void cancel();

 private:
  struct Run;
  static void on_exit(int pid, int status, void* self);
  static int on_timer(void* self);
  void finish(bool spoken);
  void start_wait();

  EndFn on_end_;
  std::string test_dir_;
  unsigned counter_ = 0;
  Run* run_ = nullptr;
};

}  // namespace kl::shell
