// The desktop module: everything of start-up that needs GTK and WebKitGTK, loaded by the
// program with dlopen after the steps that need no display (see main/desktop_host.hpp).
//  10 application context on a thread with an 8 MiB stack
//  11 the shell built             12 main window, setup hook, event loop
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "base/log.hpp"
#include "main/desktop_host.hpp"
#include "platform/shell/close_question.hpp"
#include "platform/shell/context.hpp"
#include "platform/shell/embedded_assets.hpp"
#include "platform/shell/instance_args.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/shell_app.hpp"
#include "platform/shell/single_instance.hpp"
#include "platform/shell/window_icon.hpp"

namespace kl {
namespace {

constexpr int kStartupFailedStatus = 101;

gboolean quit_on_signal(gpointer shell) {
  static_cast<shell::Shell*>(shell)->quit(0);
  return G_SOURCE_REMOVE;
}

// GTK's own text (tooltips, the close question, the file dialogs) is drawn in the desktop's
// font. Where that face has no Chinese, fontconfig's fallback may pick a calligraphic face, so the
// CJK sans face is named after the desktop's own, as the pages' font stacks do.
void prefer_cjk_sans_for_gtk_text() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-font-name", &name, nullptr);
  PangoFontDescription* desc = pango_font_description_from_string(name ? name : "Sans 10");
  g_free(name);
  const char* family = pango_font_description_get_family(desc);
  std::string families = family ? family : "Sans";
  if (families.find("CJK") == std::string::npos) {
    families += ",Noto Sans CJK SC";
    pango_font_description_set_family(desc, families.c_str());
    gchar* text = pango_font_description_to_string(desc);
    g_object_set(settings, "gtk-font-name", text, nullptr);
    g_free(text);
  }
  pango_font_description_free(desc);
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
  // Every window, the pop-outs and the snap bar included, shows the program's icon.
  shell::set_default_window_icon(shell::embedded_assets());
  // Pages get steady scroll bars. WebKit's overlay bars fade out over seconds and repaint in
  // every frame while they do, so each scroll of a large text (a key that moves the view, too)
  // kept the paint busy for seconds after it.
  g_object_set(gtk_settings_get_default(), "gtk-overlay-scrolling", FALSE, nullptr);
  prefer_cjk_sans_for_gtk_text();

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
  cfg.website_data_dir = host.website_data_dir;
  auto app = std::make_unique<shell::Shell>(std::move(cfg));
  shell::Shell& sh = *app;
  hooks.attach(&sh, &sh);
  // Scheme routes, answered on the shell's bounded worker pool: tl serves the reader core's
  // pages and parts, asset the files of allowed folders, smpreview remote pictures.
  sh.set_route("tl", [&hooks](const shell::SchemeRequest& r) { return hooks.reader_route(r); });
  sh.set_route("asset", [&hooks](const shell::SchemeRequest& r) { return hooks.asset_route(r); });
  sh.set_route("smpreview",
               [&hooks](const shell::SchemeRequest& r) { return hooks.image_proxy_route(r); });
  sh.set_window_event_handler([&hooks, &sh](const std::string& label, shell::WindowEvent e) {
    hooks.on_window_event(sh, label,
                          e == shell::WindowEvent::CloseRequested ? WindowEventKind::CloseRequested
                                                                  : WindowEventKind::Destroyed);
  });

  sh.set_drag_handler([&hooks, &sh](const DragReport& r) { hooks.on_drag(sh, r); });

  auto setup = [&]() -> bool {
    if (auto r = hooks.setup_main_window(sh); !r) {
      log_diag("Kestrolane 启动失败: {}", r.error());
      return false;
    }
    return true;
  };
  std::unique_ptr<shell::SingleInstance>& instance = *host.instance;
  if (instance) {
    instance->start([&](shell::HandOver h) {
      // Once the program has begun to end, the loop may never run the hand-over: the launch is
      // turned away and starts the program again itself.
      if (sh.exit_started()) return false;
      shell::run_on_main([&, h = std::move(h)] {
        hooks.on_second_instance(sh, shell::forwarded_files(h.args, h.cwd));
      });
      return true;
    });
  }
  g_unix_signal_add(SIGTERM, quit_on_signal, &sh);
  g_unix_signal_add(SIGINT, quit_on_signal, &sh);

  // 12. The main window, hidden until the setup hook has themed, shown and placed it.
  (void)sh.create_window(ctx.main_window);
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
  hooks.attach(nullptr, nullptr);  // tasks still finishing emit to no page, reach no window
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

extern "C" __attribute__((visibility("default"))) int kl_desktop_ask_close(const char* title) {
  if (!title || !gtk_init_check(nullptr, nullptr)) return 2;
  return kl::shell::ask_close_question(title) ? 0 : 1;
}
