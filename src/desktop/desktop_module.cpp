// The desktop module: everything of start-up that needs GTK and WebKitGTK, loaded by the
// program with dlopen after the steps that need no display (see main/desktop_host.hpp).
//  10 application context on a thread with an 8 MiB stack
//  11 the shell built             12 main window, setup hook, event loop
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <exception>

#include <fmt/format.h>

#include "base/log.hpp"
#include "main/desktop_host.hpp"
#include "platform/shell/context.hpp"
#include "platform/shell/desktop_theme.hpp"
#include "platform/shell/embedded_assets.hpp"
#include "platform/shell/instance_args.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/shell_app.hpp"
#include "platform/shell/single_instance.hpp"

namespace kl {
namespace {

constexpr int kStartupFailedStatus = 101;

// The shell as the window hooks' ShellWindows.
class ShellWindowsAdapter final : public ShellWindows {
 public:
  explicit ShellWindowsAdapter(shell::Shell& shell) : shell_(shell) {}
  bool has_window(const std::string& label) const override { return shell_.has_window(label); }
  std::vector<std::string> labels() const override { return shell_.labels(); }
  void show(const std::string& label) override { shell_.show(label); }
  void destroy(const std::string& label) override { shell_.destroy(label); }
  void apply_theme(const std::string& label, bool dark) override { shell_.apply_theme(label, dark); }
  bool system_prefers_dark() const override { return shell::system_prefers_dark(); }
  void restore_geometry(const std::string& label, const shell::WindowState& s) override {
    shell_.restore_geometry(label, s);
  }
  void emit(std::string_view event, std::string payload_json) override {
    shell_.emit(event, std::move(payload_json));
  }
  void exit(int code) override {
    shell::run_on_main([&shell = shell_, code] { shell.quit(code); });
  }

 private:
  shell::Shell& shell_;
};

gboolean quit_on_signal(gpointer shell) {
  static_cast<shell::Shell*>(shell)->quit(0);
  return G_SOURCE_REMOVE;
}

int run_desktop(const DesktopHost& host) {
  DesktopHooks& hooks = *host.hooks;
  // The display was found by the runtime check; GTK opens it here. Losing it in between ends
  // the start-up like any other failure before the first window.
  if (!gtk_init_check(nullptr, nullptr)) {
    log_diag("Kestrolane 启动失败: {}", "the display could not be opened");
    return kStartupFailedStatus;
  }
  shell::trace_startup("display open");

  // 10. The application context on its own thread with a large stack.
  shell::AppContext ctx;
  bool built = false;
  if (auto r = shell::run_with_stack(shell::kContextStackBytes,
                                     [&] {
                                       // An exception must not leave the thread: it would
                                       // abort the process instead of ending it with a status.
                                       try {
                                         ctx = shell::build_context(shell::embedded_assets());
                                         built = true;
                                       } catch (const std::exception& e) {
                                         log_diag("{}", e.what());
                                       }
                                     });
      !r) {
    log_diag("unable to create thread with 8MiB stack: {}", r.error());
    return kStartupFailedStatus;
  }
  if (!built) {
    log_diag("the generated application context failed during its creation");
    return kStartupFailedStatus;
  }

  // 11. The shell.
  shell::ShellConfig cfg;
  cfg.automation = host.automation;
  cfg.policy = ctx.policy;
  if (std::string media = hooks.media_origin(); !media.empty())
    cfg.policy = shell::content_security_policy(media);
  cfg.assets = ctx.assets.get();
  cfg.commands = host.commands;
  auto app = std::make_unique<shell::Shell>(std::move(cfg));
  shell::Shell& sh = *app;
  ShellWindowsAdapter windows(sh);
  hooks.attach_events(&sh);
  // Scheme routes, answered on the shell's bounded worker pool: tl serves the reader core's
  // pages and parts, asset the files of allowed folders, smpreview remote pictures.
  sh.set_route("tl", [&hooks](const shell::SchemeRequest& r) { return hooks.reader_route(r); });
  sh.set_route("asset", [&hooks](const shell::SchemeRequest& r) { return hooks.asset_route(r); });
  sh.set_route("smpreview",
               [&hooks](const shell::SchemeRequest& r) { return hooks.image_proxy_route(r); });
  sh.set_window_event_handler([&hooks, &windows](const std::string& label, shell::WindowEvent e) {
    hooks.on_window_event(windows, label,
                          e == shell::WindowEvent::CloseRequested ? WindowEventKind::CloseRequested
                                                                  : WindowEventKind::Destroyed);
  });

  auto setup = [&]() -> bool {
    if (auto r = hooks.setup_main_window(windows); !r) {
      log_diag("Kestrolane 启动失败: {}", r.error());
      return false;
    }
    return true;
  };
  // A later launch re-creating "main" hands it its files as the new launch files.
  auto reopen = [&](const std::vector<std::string>& files) {
    if (sh.has_window("main")) return;
    hooks.set_launch_files(files);
    if (!sh.create_window(ctx.main_window)) {
      log_diag("重新打开主窗口失败：{}", "the window could not be created");
      return;
    }
    // The user asked for the program: the re-created window takes the focus.
    if (setup()) gtk_window_present(sh.gtk_window("main"));
  };
  std::unique_ptr<shell::SingleInstance>& instance = *host.instance;
  if (instance) {
    instance->start([&](shell::HandOver h) {
      shell::run_on_main([&, h = std::move(h)] {
        shell::default_second_instance(sh, shell::forwarded_files(h.args, h.cwd), reopen);
      });
    });
  }
  g_unix_signal_add(SIGTERM, quit_on_signal, &sh);
  g_unix_signal_add(SIGINT, quit_on_signal, &sh);

  // 12. The main window, hidden until the setup hook has themed, shown and placed it.
  sh.create_window(ctx.main_window);
  int code = kStartupFailedStatus;
  if (setup()) {
    shell::trace_startup("main window shown");
    if (*host.store_warning) {
      // Progress and bookmarks will not be kept this run: the user is told once, without
      // blocking the window.
      sh.dialogs().notice(sh.gtk_window("main"), "Kestrolane", **host.store_warning,
                          shell::MessageKind::Warning);
    }
    code = sh.run();
  }

  instance.reset();            // no more hand-overs while the windows go
  hooks.attach_events(nullptr);  // tasks still finishing emit to no page
  app.reset();
  return code;
}

}  // namespace
}  // namespace kl

extern "C" __attribute__((visibility("default"))) int kl_desktop_run(const kl::DesktopHost* host) {
  if (!host || host->abi_version != kl::kDesktopAbiVersion || !host->hooks || !host->commands ||
      !host->instance || !host->store_warning) {
    kl::log_diag("Kestrolane 启动失败: {}", "the desktop module does not match the program");
    return kl::kStartupFailedStatus;
  }
  return kl::run_desktop(*host);
}
