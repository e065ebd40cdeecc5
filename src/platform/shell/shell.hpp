// The desktop shell: GTK 3 windows hosting WebKitGTK views, the page bridge, events, the custom
// URI schemes and the single-instance hand-over. Everything here runs on the main thread unless
// a function says otherwise.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/assets.hpp"
#include "platform/shell/bridge.hpp"
#include "platform/shell/context.hpp"
#include "platform/shell/dialogs.hpp"
#include "platform/shell/geometry.hpp"
#include "platform/shell/scheme.hpp"
#include "platform/shell/trace.hpp"
#include "base/task_pool.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace kl::shell {

// Queues `fn` to the main loop (runs it at once when called on the main thread).
void run_on_main(std::function<void()> fn);

enum class WindowEvent { CloseRequested, Destroyed };
using WindowEventHandler = std::function<void(const std::string& label, WindowEvent)>;

struct ShellConfig {
  bool automation = false;     // views controlled by WebDriver; scripted dialog answers allowed
  std::string policy;          // content-security policy of the pages
  const AssetProvider* assets = nullptr;
  CommandHandler* commands = nullptr;
  size_t scheme_threads = 4;   // workers answering tl/smpreview/asset/app requests
  size_t scheme_queue = 256;   // requests waiting beyond that are answered 503 at once
};

class Shell final : public EventEmitter {
 public:
  explicit Shell(ShellConfig cfg);  // after gtk_init
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Routes of the schemes "tl", "smpreview", "asset"; until set, they answer 404.
  void set_route(const std::string& scheme, SchemeRoute route);
  void set_window_event_handler(WindowEventHandler h) { window_events_ = std::move(h); }
  void set_command_handler(CommandHandler* h) { cfg_.commands = h; }

  // Windows. create_window returns false when the label is taken.
  bool create_window(const WindowOptions& opts);
  bool has_window(const std::string& label) const;
  std::vector<std::string> labels() const;
  GtkWindow* gtk_window(const std::string& label) const;
  WebKitWebView* web_view(const std::string& label) const;
  void show(const std::string& label);
  void destroy(const std::string& label);
  void set_title(const std::string& label, const std::string& title);
  void apply_theme(const std::string& label, bool dark);
  void bring_to_front(const std::string& label);
  void ensure_on_screen(const std::string& label);
  void restore_geometry(const std::string& label, const WindowState& state);

  // Events to pages (EventEmitter); any thread.
  void emit(std::string_view event, std::string payload_json) override;
  void emit_to(std::string_view label, std::string_view event, std::string payload_json) override;

  Dialogs& dialogs() { return dialogs_; }
  bool automation() const { return cfg_.automation; }

  // Runs the main loop until quit(); returns the exit code.
  int run();
  void quit(int code);

 private:
  struct Window;
  static void on_scheme_request(void* request, void* self);
  static void on_automation_started(void* ctx, void* session, void* self);
  static int on_ipc_message(void* ucm, void* value, void* reply, void* self);
  void deliver(WebKitWebView* view, std::string_view event, const std::string& payload);
  void handle_ipc(const std::string& label, const std::string& cmd, const std::string& payload,
                  Reply reply);
  void handle_plugin(const std::string& label, const std::string& cmd,
                     const std::string& payload, Reply reply);
  void on_destroyed(const std::string& label);

  ShellConfig cfg_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>> windows_;
  std::map<std::string, SchemeRoute> routes_;
  WindowEventHandler window_events_;
  Dialogs dialogs_;
  TaskPool pool_;
  int exit_code_ = 0;
  bool quitting_ = false;
};

}  // namespace kl::shell
