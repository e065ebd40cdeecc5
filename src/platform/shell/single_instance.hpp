// One running instance per user: the first launch listens on a Unix-domain socket in
// $XDG_RUNTIME_DIR; a later launch hands its argument list and working folder over and ends.
// Both sides check the peer's credentials (SO_PEERCRED): only the same user is accepted.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kl::shell {

struct HandOver {
  std::vector<std::string> args;  // the second launch's arguments, its program path first
  std::string cwd;                // the second launch's working folder
};

// $XDG_RUNTIME_DIR/kestrolane.sock, or, without that variable, a private folder
// /tmp/kestrolane-<uid> (created 0700 and checked to be ours).
std::expected<std::string, std::string> instance_socket_path();

class SingleInstance {
 public:
  enum class Outcome { Primary, HandedOver };

  // Becomes the primary instance (listening on `path`), or hands `message` to the running
  // one. An error means neither worked (the caller runs on without the hand-over).
  static std::expected<Outcome, std::string> acquire(const std::string& path,
                                                     const HandOver& message,
                                                     std::unique_ptr<SingleInstance>* primary);
  ~SingleInstance();

  // Starts accepting hand-overs on a listener thread; `on_handover` runs on that thread, once
  // per launch, in arrival order, and answers whether it took the launch's files. A launch that
  // was not taken (the program is closing) waits for the socket to be free and becomes the
  // running instance itself.
  void start(std::function<bool(HandOver)> on_handover);

 private:
  SingleInstance(int fd, std::string path);
  void serve(const std::function<bool(HandOver)>& on_handover);
  int listen_fd_;
  int wake_[2] = {-1, -1};
  std::string path_;
  std::thread thread_;
};

// Encoding of the hand-over message (exposed for tests).
std::string encode_handover(const HandOver& h);
std::expected<HandOver, std::string> decode_handover(const std::string& text);

}  // namespace kl::shell
