// The desktop shell: GTK 3 windows hosting WebKitGTK views, the page bridge, events, the custom
// URI schemes and the single-instance hand-over. It is the program's WindowHost: the registry
// queries, events and the loop's tasks may come from any thread; everything else runs on the
// main thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/assets.hpp"
#include "platform/shell/bridge.hpp"
#include "platform/shell/context.hpp"
#include "platform/shell/dialogs.hpp"
#include "platform/shell/scheme.hpp"
#include "platform/shell/speech.hpp"
#include "platform/shell/trace.hpp"
#include "platform/window_host.hpp"
#include "base/task_pool.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace kl::shell {

// Queues `fn` to the main loop; runs it at once when called on the main thread inside the loop.
// From any other thread it never runs on the caller, not even while no loop runs.
void run_on_main(std::function<void()> fn);

enum class WindowEvent { CloseRequested, Destroyed };
using DragHandler = std::function<void(const DragReport&)>;
using WindowEventHandler = std::function<void(const std::string& label, WindowEvent)>;

// The event a page listens to for its window's close request. While the page listens, the
// shell holds every close request of its window and hands it to the page, which closes the
// window itself (finish_shutdown, force_close_window, its own destroy); a page that never
// listened, or whose document has gone, lets its window close.
inline constexpr std::string_view kCloseRequestedEvent = "close-requested";

// The event a page gets when its window's position changed, {x, y} in screen pixels.
inline constexpr std::string_view kMovedEvent = "moved";

// The event a page gets when a sentence it asked to speak ended by itself, {id, spoken}.
inline constexpr std::string_view kSpeechEndEvent = "sm://speech-end";

struct ShellConfig {
  bool automation = false;     // views controlled by WebDriver; scripted dialog answers allowed
  std::string policy;          // content-security policy of the pages
  const AssetProvider* assets = nullptr;
  CommandHandler* commands = nullptr;
  size_t scheme_threads = 4;   // workers answering tl/smpreview/asset/app requests
  size_t scheme_queue = 256;   // requests waiting beyond that are answered 503 at once
  // Where the views keep their website data (local storage, caches) across runs; empty:
  // WebKit's own default folders.
  std::string website_data_dir;
};

class Shell final : public EventEmitter, public WindowHost {
 public:
  explicit Shell(ShellConfig cfg);  // after gtk_init
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Routes of the schemes "tl", "smpreview", "asset"; until set, they answer 404.
  void set_route(const std::string& scheme, SchemeRoute route);
  void set_window_event_handler(WindowEventHandler h) { window_events_ = std::move(h); }
  // Receives the file drags of every window's web view (main thread).
  void set_drag_handler(DragHandler h) { drag_handler_ = std::move(h); }
  void set_command_handler(CommandHandler* h) { cfg_.commands = h; }

  GtkWindow* gtk_window(const std::string& label) const;
  WebKitWebView* web_view(const std::string& label) const;
  void set_title(const std::string& label, const std::string& title);
  // True while the window's page listens to its close request.
  bool holds_close_requests(const std::string& label) const;

  // WindowHost.
  bool has_window(const std::string& label) const override;
  std::vector<WindowSummary> windows() const override;
  std::optional<std::string> title(const std::string& label) const override;
  WindowResult create_window(const WindowOptions& options) override;
  void show(const std::string& label) override;
  void destroy(const std::string& label) override;
  void unminimize(const std::string& label) override;
  void minimize(const std::string& label) override;
  void maximize(const std::string& label) override;
  void focus(const std::string& label) override;
  void raise(const std::string& label) override;
  WindowResult set_always_on_top(const std::string& label, bool on) override;
  void set_theme(const std::string& label, bool dark) override;
  void set_visible_region(const std::string& label, std::optional<ScreenRect> region) override;
  int install_drop_target(const std::string& label) override;
  std::optional<double> scale_factor(const std::string& label) const override;
  std::optional<bool> is_minimized(const std::string& label) const override;
  std::optional<bool> is_maximized(const std::string& label) const override;
  std::optional<WindowPoint> outer_position(const std::string& label) const override;
  std::optional<WindowSize> outer_size(const std::string& label) const override;
  std::optional<WindowSize> inner_size(const std::string& label) const override;
  std::optional<ScreenRect> normal_rect(const std::string& label) const override;
  WindowResult set_position(const std::string& label, std::int32_t x, std::int32_t y) override;
  WindowResult set_inner_size(const std::string& label, double width, double height,
                              bool logical) override;
  std::vector<MonitorInfo> monitors() const override;
  std::optional<MonitorInfo> primary_monitor() const override;
  std::optional<MonitorInfo> current_monitor(const std::string& label) const override;
  bool system_prefers_dark() const override;
  void run_on_main(std::function<void()> fn) override { shell::run_on_main(std::move(fn)); }
  void exit(int code) override;
  bool exit_started() const override { return quitting_.load(); }

  // Events to pages (EventEmitter and WindowHost); any thread.
  void emit(std::string_view event, std::string payload_json) override;
  void emit_to(std::string_view label, std::string_view event, std::string payload_json) override;

  Dialogs& dialogs() { return dialogs_; }
  bool automation() const { return cfg_.automation; }

  // Runs the main loop until quit(); returns the exit code.
  int run();
  void quit(int code);

 // The drag a window's drop target follows, and its phases handed to the drag handler
  // (position in the window's logical pixels). Main thread (drop_target.cpp).
  struct DropState;
  void report_drag(const std::string& label, DragPhase phase, std::vector<std::string> paths,
                   int x, int y);

 private:
  struct Window;
  static void on_scheme_request(void* request, void* self);
  static void on_automation_started(void* ctx, void* session, void* self);
  static int on_ipc_message(void* ucm, void* value, void* reply, void* self);
  static int on_delete_event(void* widget, void* event, void* self);
  void deliver(WebKitWebView* view, std::string_view event, const std::string& payload);
  void handle_ipc(const std::string& label, const std::string& cmd, std::string payload,
                  Reply reply);
  void handle_plugin(const std::string& label, const std::string& cmd,
                     const std::string& payload, Reply reply);
  // kSchemeTextCommand: a scheme URL's whole UTF-8 text answer as one string
  // (WebKitScriptMessageReply*, JSCContext*; both referenced, released here).
  void answer_text(const std::string& label, const std::string& payload, void* reply, void* ctx);
  // A page's command call whose long text argument is the request's body (a POST to
  // kBodyCallPath of the page origin): the body is read and the command run off the main thread.
  // (WebKitURISchemeRequest*, referenced; released here.)
  void answer_body_call(void* request, SchemeRequest req);
  void on_destroyed(const std::string& label);
  // Drop target (drop_target.cpp).
  void connect_drop_target(Window& w);
  Window* find(const std::string& label) const;
  int scale_of(const std::string& label) const;

  ShellConfig cfg_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>> windows_;  // main thread
  // Labels and titles, for the queries that come from other threads.
  mutable std::mutex registry_mu_;
  std::map<std::string, std::string> registry_;
  std::map<std::string, SchemeRoute> routes_;
  WindowEventHandler window_events_;
  DragHandler drag_handler_;
  Dialogs dialogs_;
  TaskPool pool_;
  // Read-aloud ("plugin:speech|speak" and "plugin:speech|control"); its end event is kSpeechEndEvent.
  Speech speech_;
  int exit_code_ = 0;
  std::atomic<bool> quitting_{false};
};

}  // namespace kl::shell
