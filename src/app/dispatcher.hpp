// The single door of the back end: every page call (through the shell's bridge) and
// every headless call (klctl, tests) goes through Dispatcher::call.
//
//   Dispatcher d(state);                 // the table of all 128 commands
//   register_all_commands(d.registry()); // each area plugs its bodies in by name
//   d.call("load_settings", Payload::json("{}"), {"main"}, [](Reply r) { ... });
//
// Sync commands are decoded, run and answered on the calling thread before call()
// returns; task commands are answered later from the task pool. The reply function is
// called exactly once, from whichever thread finishes the command. Bodies are registered
// at start-up, before the first call. The AppState must outlive the dispatcher; its pools
// run every queued task to the end when the state is destroyed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kl {

class AppState;
class CommandRegistry;

struct Payload {
  enum class Kind { Json, Bytes };
  Kind kind = Kind::Json;
  std::string data;  // JSON text of the argument object, or the raw byte body
  // A long text argument that came as raw UTF-8 bytes beside the JSON (a page's request body):
  // the text argument named `body_key` takes `body`, and the JSON must not carry it too.
  std::string body_key;
  std::string body;

  static Payload json(std::string text) { return Payload{Kind::Json, std::move(text), {}, {}}; }
  static Payload bytes(std::string body) { return Payload{Kind::Bytes, std::move(body), {}, {}}; }
  static Payload json_with_body(std::string text, std::string key, std::string body) {
    return Payload{Kind::Json, std::move(text), std::move(key), std::move(body)};
  }
};

struct CallContext {
  std::string window_label;  // "main", "snapbar", "popout-<id>"; known from the view, never the page
};

// ok: `json` is the result value; !ok: `json` is the error value (an AppError or
// ReaderError object, or a JSON string). Both are compact JSON text.
struct Reply {
  bool ok = false;
  std::string json;
};
using ReplyFn = std::move_only_function<void(Reply)>;

class Dispatcher {
 public:
  explicit Dispatcher(AppState& state);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // True when `name` is one of the commands; the call is then answered exactly once.
  // False when it is none: nothing is decoded and `reply` is not called.
  bool invoke(std::string_view name, Payload payload, CallContext ctx, ReplyFn reply);

  // invoke(), answering an unknown name with the refusal "Command {} not found".
  void call(std::string_view name, Payload payload, CallContext ctx, ReplyFn reply);

  CommandRegistry& registry();
  AppState& state();

  // The JSON string answered for a name that matches no command.
  static std::string not_found_reply(std::string_view name);

 private:
  struct Impl;
  // Shared with queued tasks, so a task still waiting in the pool keeps the table alive.
  std::shared_ptr<Impl> impl_;
};

}  // namespace kl
