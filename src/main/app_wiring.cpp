/*
 * Connects the shell to the application in both directions. A page's command enters through invoke
 * and goes to the dispatcher, whose reply is passed back to the shell; events raised by the
 * application leave through ShellEvents. Both the dispatcher and the tl route work on the reader
 * core held in the application state. Without a core the handler is still built, but the route is
 * not registered.
 */
#include "app_wiring.hpp"

#include <cstdio>

#include "app/app_commands.hpp"
#include "app/app_state.hpp"
#include "app/data_dir.hpp"
#include "app/dispatcher.hpp"
#include "base/log.hpp"
#include "commands/reader/reader_commands.hpp"
#include "core/reader_protocol/reader_protocol.hpp"
#include "models/settings_store.hpp"
#include "platform/linux/gio_shell_open.hpp"
#include "reader/engines/builtin_engines.hpp"
#include "reader/store/reading_store.hpp"

namespace kl {
namespace {

class ShellEvents final : public EventSink {
 public:
  explicit ShellEvents(shell::Shell& s) : shell_(s) {}
  void emit(std::string_view name, std::string payload_json,
            std::optional<std::string> target) override {
    // An empty string is not valid JSON, so an event without data carries null.
    if (payload_json.empty()) payload_json = "null";
    if (target)
      shell_.emit_to(*target, name, std::move(payload_json));
    else
      shell_.emit(name, std::move(payload_json));
  }

 private:
  shell::Shell& shell_;
};

// Null when the store cannot be opened or the engines cannot be built; each failure is logged and
// construction of the handler goes on.
ReaderCorePtr build_reader_core(const std::filesystem::path& data_dir) {
  move_older_reader_db(data_dir);
  auto opened = open_store_at_startup(reader_db_path(data_dir));
  if (!opened) {
    log_diag("reading store unavailable");
    return nullptr;
  }
  auto core = builtin_engines(opened->store);
  if (!core) {
    log_diag("{}", core.error());
    return nullptr;
  }
  return *core;
}

class AppCommands final : public shell::CommandHandler {
 public:
  AppCommands(shell::Shell& s, std::vector<std::string> launch_files)
      : events_(s),
        dir_(app_data_dir()),
        state_(dir_, load_settings_store(dir_.path), std::move(launch_files),
               AppServices{&events_, &shell_open_}),
        dispatcher_(state_) {
    state_.reader = build_reader_core(dir_.path);
    register_app_commands(dispatcher_.registry());
    register_reader_commands(dispatcher_.registry());
    // The route captures its own copy of core and nothing of this object, so a worker does not
    // reach into state_.
    if (auto core = state_.reader) {
      // Answered on a worker of the shell's bounded scheme pool.
      s.set_route("tl", [core](const shell::SchemeRequest& r) {
        ReaderResponse res = route_reader_request(*core, reader_request_from_uri(r.uri, r.headers));
        return shell::SchemeResponse{res.status, std::move(res.headers),
                                     std::string(res.body.begin(), res.body.end())};
      });
    }
  }

  void invoke(std::string_view name, const std::string& payload_json,
              const std::string& window_label, shell::Reply reply) override {
    if (name == "core_mark_ready") shell::trace_startup("first paint");
    dispatcher_.call(name, Payload::json(payload_json), CallContext{window_label},
                     [reply](Reply r) { reply(r.ok, std::move(r.json)); });
  }

 private:
  // The order matters: state_ takes the addresses of events_ and shell_open_ and uses dir_, and
  // dispatcher_ takes state_. Members are built from top to bottom and destroyed in reverse.
  ShellEvents events_;
  GioShellOpen shell_open_;
  DataDir dir_;
  AppState state_;
  Dispatcher dispatcher_;
};

}  // namespace

std::unique_ptr<shell::CommandHandler> make_app_commands(shell::Shell& shell,
                                                         std::vector<std::string> launch_files) {
  // Must come first, since the constructor reads app_data_dir() in its initialisers.
  init_app_data_dir();
  return std::make_unique<AppCommands>(shell, std::move(launch_files));
}

}  // namespace kl
