#include "platform/shell/speech.hpp"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/shell/speech_plan.hpp"

namespace kl::shell {

struct Speech::Run {
  std::string label;
  double id = 0;
  GPid pid = 0;            // while the process runs
  guint watch = 0;         // its child watch
  guint timer = 0;         // test mode: the playing time after the WAV was written
  std::string wav;
  gint64 wait_ms = 0;      // test mode: playing time left
  gint64 wait_from = 0;    // when the timer started (monotonic microseconds)
  bool paused = false;
  bool waiting = false;    // test mode: the file is written, its playing time runs
};

namespace {
std::string find_espeak() {
  gchar* p = g_find_program_in_path("espeak-ng");
  std::string out = p ? p : "";
  g_free(p);
  return out;
}

// Starts the program with `in_fd` as its standard input, its output and errors to /dev/null and
// no other descriptor of ours. posix_spawn shares the memory until the exec instead of copying
// the page tables of this large process as a fork would, so a sentence starts sooner.
std::optional<std::string> spawn_reading(const std::vector<char*>& argv, int in_fd, pid_t& pid) {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&fa, in_fd, STDIN_FILENO);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&fa, STDERR_FILENO + 1);
  // default signal handling and no blocked signals in the child, whatever this process set
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return std::string("cannot start espeak-ng: ") + g_strerror(rc);
  return std::nullopt;
}

void write_all(int fd, std::string_view text) {
  // The text is at most kSpeechMaxBytes, well within a pipe's buffer; a failed write only
  // leaves the sentence silent.
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}
}  // namespace

Speech::Speech(EndFn on_end) : on_end_(std::move(on_end)) {
  if (const char* d = std::getenv("KL_TEST_SPEECH_DIR"); d && *d) test_dir_ = d;
}

Speech::~Speech() { cancel(); }

bool Speech::available() const { return !find_espeak().empty(); }

std::optional<std::string> Speech::speak(const std::string& label, double id, const std::string& text,
                                         double rate) {
  cancel();
  const std::string program = find_espeak();
  if (program.empty()) return std::string("espeak-ng is not on the PATH");
  const std::string_view body = speech_text(text);
  std::string wav;
  if (!test_dir_.empty()) {
    g_mkdir_with_parents(test_dir_.c_str(), 0700);
    char name[32];
    std::snprintf(name, sizeof name, "speech-%05u.wav", ++counter_);
    wav = test_dir_ + "/" + name;
  }
  std::vector<std::string> args = espeak_argv(program, body, rate, wav);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::string("cannot start espeak-ng: ") + g_strerror(errno);
  pid_t pid = 0;
  auto err = spawn_reading(argv, fds[0], pid);
  ::close(fds[0]);
  if (err) {
    ::close(fds[1]);
    return err;
  }
  const int in_fd = fds[1];
  // A reader that died early must not end the program with SIGPIPE.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  write_all(in_fd, body);
  ::close(in_fd);
  sigaction(SIGPIPE, &old, nullptr);
  run_ = new Run{label, id, pid, 0, 0, wav};
  run_->watch = g_child_watch_add(pid, reinterpret_cast<GChildWatchFunc>(+[](GPid p, gint status, gpointer self) {
                                    on_exit(p, status, self);
                                  }),
                                  this);
  return std::nullopt;
}

void Speech::on_exit(int pid, int status, void* self_) {
  auto* self = static_cast<Speech*>(self_);
  g_spawn_close_pid(pid);
  Run* r = self->run_;
  if (!r || r->pid != pid) return;  // a cancelled run
  r->pid = 0;
  r->watch = 0;
  const bool ok = g_spawn_check_wait_status(status, nullptr);
  if (!ok || r->wav.empty()) return self->finish(ok);
  // Test mode: the sentence lasts as long as its file would play.
  struct stat st {};
  std::ifstream in(r->wav, std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  if (::stat(r->wav.c_str(), &st) != 0) return self->finish(false);
  auto ms = wav_duration_ms(head, static_cast<std::uint64_t>(st.st_size));
  if (!ms) return self->finish(false);
  r->wait_ms = *ms;
  r->waiting = true;
  if (!r->paused) self->start_wait();
}

void Speech::start_wait() {
  run_->wait_from = g_get_monotonic_time();
  run_->timer = g_timeout_add(static_cast<guint>(std::max<gint64>(1, run_->wait_ms)),
                              reinterpret_cast<GSourceFunc>(+[](gpointer self) -> gboolean {
                                return on_timer(self);
                              }),
                              this);
}

int Speech::on_timer(void* self_) {
  auto* self = static_cast<Speech*>(self_);
  if (self->run_) {
    self->run_->timer = 0;
    self->finish(true);
  }
  return G_SOURCE_REMOVE;
}

void Speech::finish(bool spoken) {
  std::unique_ptr<Run> r(run_);
  run_ = nullptr;
  if (r && on_end_) on_end_(r->label, r->id, spoken);
}

void Speech::pause() {
  if (!run_ || run_->paused) return;
  run_->paused = true;
  if (run_->pid) ::kill(run_->pid, SIGSTOP);
  if (run_->timer) {
    g_source_remove(run_->timer);
    run_->timer = 0;
    run_->wait_ms = std::max<gint64>(0, run_->wait_ms - (g_get_monotonic_time() - run_->wait_from) / 1000);
  }
}

void Speech::resume() {
  if (!run_ || !run_->paused) return;
  run_->paused = false;
  if (run_->pid) ::kill(run_->pid, SIGCONT);
  if (run_->waiting && !run_->timer) start_wait();
}

void Speech::cancel() {
  std::unique_ptr<Run> r(run_);
  run_ = nullptr;
  if (!r) return;
  if (r->timer) g_source_remove(r->timer);
  if (r->pid) {
    // SIGKILL ends a stopped process too; the watch still reaps it.
    ::kill(r->pid, SIGKILL);
    if (r->watch) g_source_remove(r->watch);
    GPid pid = r->pid;
    g_child_watch_add(pid, +[](GPid p, gint, gpointer) { g_spawn_close_pid(p); }, nullptr);
  }
}

}  // namespace kl::shell
