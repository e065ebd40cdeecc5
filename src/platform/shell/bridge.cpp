/*
 * Copies of a Reply share one done flag: the first atomic exchange wins the right to answer, and
 * releasing the last copy sends the internal error if none did.
 */
#include "platform/shell/bridge.hpp"

#include <atomic>

namespace kl::shell {

struct Reply::State {
  Fn fn;
  std::atomic<bool> done{false};
  explicit State(Fn f) : fn(std::move(f)) {}
  ~State() {
    if (!done.exchange(true) && fn) {
      fn(false, R"({"kind":"internal","message":"命令没有返回结果","detail":null})");
    }
  }
};

Reply::Reply(Fn fn) : state_(std::make_shared<State>(std::move(fn))) {}

void Reply::operator()(bool ok, std::string json) const {
  // A default-constructed Reply has no state and ignores calls.
  if (!state_ || state_->done.exchange(true)) return;
  if (state_->fn) state_->fn(ok, std::move(json));
}

bool Reply::answered() const { return !state_ || state_->done.load(); }

}  // namespace kl::shell
