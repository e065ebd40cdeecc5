/*
 * Lets one launch per user own a Unix socket while later launches pass it their folder and
 * arguments. A launch calls acquire, which first tries to deliver its message and binds the socket
 * only when nobody listens. The winner gets a SingleInstance, whose start runs serve on a thread;
 * connections made before that wait in the listen backlog. Each exchange is one message, ended by
 * the sender closing its writing side, and one short reply. Both ends compare the peer's user id
 * with their own before any data moves.
 */
#include "platform/shell/single_instance.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/path_text.hpp"

namespace kl::shell {

namespace {

constexpr std::string_view kMagic = "KLSI1\n";
constexpr size_t kMaxMessage = 1 << 20;
constexpr int kIoTimeoutMs = 2000;
constexpr std::string_view kTaken = "ok\n";
constexpr std::string_view kClosing = "closing\n";
// How long a launch waits for a closing instance to give up the socket.
constexpr int kClosingWaitSteps = 50;
constexpr auto kClosingWaitStep = std::chrono::milliseconds(100);

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// False when the path does not fit with its closing NUL: on Linux sun_path holds 108 bytes, so 107
// is the longest path accepted.
bool fill_addr(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The kernel supplies these credentials, so the peer cannot forge them; a failed query counts as a
// different user.
bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

// The limit of 2000 ms becomes 2 s and 0 µs. It bounds each single recv or send, not the whole
// exchange.
void set_timeouts(int fd) {
  timeval tv{kIoTimeoutMs / 1000, (kIoTimeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return; a plain send would raise SIGPIPE
    // and by default end the process. A short send is normal, so the loop goes on with the rest.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until the peer closes its side; false on timeout, error or an oversized message.
bool read_all(int fd, std::string& out, size_t limit) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
    // Tested after the append, so `out` may pass the limit by up to one buffer before the read
    // fails; a message of exactly `limit` bytes is accepted.
    if (out.size() > limit) return false;
  }
}

// Only NoListener lets acquire try to bind, and only Closing makes it wait; Failed ends the
// launch's attempt with the error text.
enum class ConnectResult { Delivered, NoListener, Closing, Failed };

ConnectResult try_hand_over(const std::string& path, const HandOver& msg, std::string& err) {
  sockaddr_un addr;
  if (!fill_addr(path, addr)) {
    err = "socket path too long";
    return ConnectResult::Failed;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = errno_text("socket");
    return ConnectResult::Failed;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // close may overwrite errno, so the connect error is kept first. A missing socket file
    // (ENOENT) and one without a listener (ECONNREFUSED) both mean that the place is free.
    int e = errno;
    ::close(fd);
    if (e == ENOENT || e == ECONNREFUSED) return ConnectResult::NoListener;
    errno = e;
    err = errno_text("connect");
    return ConnectResult::Failed;
  }
  // Never hand our file names to another user's listener.
  if (!peer_is_same_user(fd)) {
    ::close(fd);
    err = "the instance socket belongs to another user";
    return ConnectResult::Failed;
  }
  set_timeouts(fd);
  std::string reply;
  // The order matters: the receiver reads until end of stream, so without the shutdown it would
  // wait for more and time out, and no reply would come. The reply is read the same way, up to 64
  // bytes.
  bool ok = write_all(fd, std::string(kMagic) + encode_handover(msg)) &&
            ::shutdown(fd, SHUT_WR) == 0 && read_all(fd, reply, 64);
  ::close(fd);
  if (ok && reply == kClosing) return ConnectResult::Closing;
  if (!ok || reply != kTaken) {
    err = "the running instance did not take the hand-over";
    return ConnectResult::Failed;
  }
  return ConnectResult::Delivered;
}

}  // namespace

std::string encode_handover(const HandOver& h) {
  // Arguments are operating-system strings: one that is not UTF-8 (a file name from an old
  // archive) travels in its escaped path text and comes back byte for byte.
  std::vector<std::string> args;
  args.reserve(h.args.size());
  for (const auto& a : h.args) args.push_back(path_to_text(a));
  nlohmann::json j = {{"cwd", path_to_text(h.cwd)}, {"args", std::move(args)}};
  return j.dump();
}

// Parses without exceptions: bad JSON yields a discarded value and so an error. Both keys must be
// present with the right types, and one argument that is not a string rejects the whole message.
// An empty argument list is valid, and other keys are ignored.
std::expected<HandOver, std::string> decode_handover(const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::unexpected("malformed hand-over");
  auto cwd = j.find("cwd");
  auto args = j.find("args");
  if (cwd == j.end() || !cwd->is_string() || args == j.end() || !args->is_array()) {
    return std::unexpected("malformed hand-over");
  }
  HandOver h;
  h.cwd = path_from_text(cwd->get<std::string>());
  for (const auto& a : *args) {
    if (!a.is_string()) return std::unexpected("malformed hand-over");
    h.args.push_back(path_from_text(a.get<std::string>()));
  }
  return h;
}

std::expected<std::string, std::string> instance_socket_path() {
  const char* rt = std::getenv("XDG_RUNTIME_DIR");
  std::string dir;
  // An empty variable counts as unset. The fallback folder may exist from an earlier run, so
  // EEXIST passes here and the checks below decide. lstat does not follow a symbolic link, which
  // therefore fails the directory test.
  if (rt && *rt) {
    dir = rt;
  } else {
    dir = "/tmp/kestrolane-" + std::to_string(getuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text(dir));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(errno_text(dir));
  // The socket's folder must be a private folder of this user, or anyone could stand in.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
    return std::unexpected(dir + ": not a private folder of this user");
  }
  return dir + "/kestrolane.sock";
}

// On Primary, `primary` holds the listening instance; on HandedOver or an error it is left
// untouched. The three attempts cover losing the bind to another launch.
std::expected<SingleInstance::Outcome, std::string> SingleInstance::acquire(
    const std::string& path, const HandOver& message, std::unique_ptr<SingleInstance>* primary) {
  int closing_waits = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string err;
    switch (try_hand_over(path, message, err)) {
      case ConnectResult::Delivered: return Outcome::HandedOver;
      case ConnectResult::Failed: return std::unexpected(err);
      case ConnectResult::Closing:
        // The running instance is closing: once its socket is gone this launch takes over.
        if (++closing_waits > kClosingWaitSteps) return std::unexpected("the running instance is closing");
        std::this_thread::sleep_for(kClosingWaitStep);
        // Cancels the loop's increment, so waiting uses up no attempt. The waits have their own
        // limit: 50 steps of 100 ms, about 5 s, and the 51st closing reply gives the error.
        --attempt;
        continue;
      case ConnectResult::NoListener: break;
    }
    sockaddr_un addr;
    if (!fill_addr(path, addr)) return std::unexpected("socket path too long");
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno_text("socket"));
    // A socket file nobody listens on is left from a crashed instance.
    struct stat st {};
    // Only a socket is removed. Any other file at this path stays, bind then reports EADDRINUSE,
    // and the launch fails rather than deleting it.
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::listen(fd, 16) == 0) {
      // The descriptor now belongs to the instance, whose destructor closes it and removes the
      // socket file.
      primary->reset(new SingleInstance(fd, path));
      return Outcome::Primary;
    }
    int e = errno;
    ::close(fd);
    if (e != EADDRINUSE) {
      errno = e;
      return std::unexpected(errno_text("bind " + path));
    }
    // Another launch became primary between our connect and bind: hand over to it.
  }
  return std::unexpected("could not reach or become the running instance");
}

// The pipe lets the destructor interrupt a poll that has no timeout. If it cannot be made, both
// ends are -1 and serve polls the socket alone.
SingleInstance::SingleInstance(int fd, std::string path) : listen_fd_(fd), path_(std::move(path)) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

// The thread is joined before the descriptors close, since serve still polls them until it
// returns. An instance that was never started has no thread to wake.
SingleInstance::~SingleInstance() {
  if (thread_.joinable()) {
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    thread_.join();
  }
  ::close(listen_fd_);
  ::unlink(path_.c_str());
  if (wake_[0] >= 0) ::close(wake_[0]);
  if (wake_[1] >= 0) ::close(wake_[1]);
}

// The callback runs on the serving thread, not the caller's, so it must hand work for the main
// thread over itself. Call this once per instance: assigning over a running std::thread terminates
// the program.
void SingleInstance::start(std::function<bool(HandOver)> on_handover) {
  thread_ = std::thread([this, cb = std::move(on_handover)] { serve(cb); });
}

void SingleInstance::serve(const std::function<bool(HandOver)>& on_handover) {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int n = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    // The wake-up is tested before accept, so a stopping instance takes no further connection even
    // if one is waiting. Without the pipe the second entry is not polled and its revents stays 0.
    if (n < 0 || (fds[1].revents & POLLIN)) return;
    int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    if (!peer_is_same_user(c)) {
      log_diag("single instance: refused a hand-over from another user");
      ::close(c);
      continue;
    }
    // Connections are served one after another, so a silent peer would otherwise hold up every
    // later launch.
    set_timeouts(c);
    std::string text;
    bool ok = read_all(c, text, kMaxMessage) && text.starts_with(kMagic);
    std::expected<HandOver, std::string> h = std::unexpected("malformed hand-over");
    if (ok) h = decode_handover(text.substr(kMagic.size()));
    // The callback's answer picks the reply: true sends "ok", false sends "closing", which makes
    // the other launch wait and retry. A malformed message gets no reply, so its sender reads an
    // empty answer and reports failure.
    if (h) write_all(c, on_handover(std::move(*h)) ? kTaken : kClosing);
    else log_diag("single instance: {}", h.error());
    ::close(c);
  }
}

}  // namespace kl::shell
