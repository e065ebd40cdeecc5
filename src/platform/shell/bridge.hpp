// The two small interfaces between the desktop shell and the rest of the program:
// the handler of application commands called by pages, and the sender of events to pages.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kl::shell {

// One-shot answer to a page call. `ok` true resolves the page's promise with the JSON value
// `json`; false rejects it with that JSON value (an error record or a plain JSON string).
// May be called from any thread; the shell finishes the call on the main loop. Only the first
// call counts. A reply dropped without being called answers the page with an "internal" error,
// so a page never waits forever on a forgotten call.
class Reply {
 public:
  using Fn = std::function<void(bool ok, std::string json)>;
  Reply() = default;
  explicit Reply(Fn fn);
  void operator()(bool ok, std::string json) const;
  void resolve(std::string json) const { (*this)(true, std::move(json)); }
  void reject(std::string json) const { (*this)(false, std::move(json)); }
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// What the shell calls for every application command (every name not beginning with
// "plugin:"). Runs on the main thread; `payload_json` is the page's argument record as the
// page sent it (JSON text, "{}" when the page sent none); `window_label` is the label of the
// view the call came from, known from the view's own content manager, never from the page.
// The handler answers through `reply`, at once or later from any thread.
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  virtual void invoke(std::string_view name, std::string payload_json,
                      const std::string& window_label, Reply reply) = 0;
  // The same, with the text argument `body_key` given as raw UTF-8 bytes (a page's request
  // body) instead of inside `payload_json`. Called from a worker thread, never the main one.
  virtual void invoke_with_body(std::string_view name, std::string payload_json, std::string body_key,
                                std::string body, const std::string& window_label, Reply reply) {
    (void)name, (void)payload_json, (void)body_key, (void)body, (void)window_label;
    reply.reject("\"this program takes no request bodies\"");
  }
};

// Events pushed by the back end to the pages. Thread-safe: calls from other threads are
// queued to the main loop in the order issued. `payload_json` must be one JSON value.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // To every page of every window.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // To the pages of the window `label` only; nothing when no such window exists.
  virtual void emit_to(std::string_view label, std::string_view event,
                       std::string payload_json) = 0;
};

}  // namespace kl::shell
