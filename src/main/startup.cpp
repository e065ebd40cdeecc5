#include "main/startup.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "base/exe_path.hpp"
#include "base/log.hpp"
#include "core/reader_protocol/reader_protocol.hpp"
#include "main/launch_args.hpp"
#include "main/window_hooks.hpp"
#include "main/wiring.hpp"
#include "platform/linux/gio_shell_open.hpp"
#include "platform/shell/instance_args.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/shell_app.hpp"
#include "platform/shell/single_instance.hpp"
#include "platform/shell/webview_runtime.hpp"
#include "reader/engines/builtin_engines.hpp"
#include "updater/startup_repair.hpp"

namespace kl {

namespace fs = std::filesystem;

std::expected<PreparedState, StartupFailure> prepare_state(std::span<const std::string> args) {
  PreparedState s;
  // 2. The first request of the data folder resolves (and probes) it.
  s.data_dir = app_data_dir();
  const fs::path data = s.data_dir.path;

  // 3, 4. Leftovers of an interrupted update; neither fails.
  repair_program_files(current_exe_path(), data);
  clean_update_folder(data);

  // 5. Settings: defaults when config.json is missing or undecodable; nothing is written.
  s.settings = load_settings_store(data);

  // 6.
  s.launch_files = collect_launch_files(args);

  // 7. A reader.db of the older location moves into data/ (its companions after it).
  move_older_reader_db(data);

  // 8. The store (in memory, with a warning, when the file cannot be used) and the engines.
  auto opened = open_store_at_startup(reader_db_path(data));
  if (!opened) return std::unexpected(StartupFailure{"内存库初始化失败: " + opened.error()});
  s.store = std::move(opened->store);
  s.store_warning = std::move(opened->warning);
  auto core = builtin_engines(s.store);
  if (!core) return std::unexpected(StartupFailure{"Kestrolane 启动失败: " + core.error()});
  s.reader = std::move(*core);
  return s;
}

namespace {

// Milliseconds since the kernel started this process (its start time in /proc against the
// boot clock), so a measurement includes loading the program itself.
double ms_since_process_start() {
  unsigned long long ticks = 0;
  if (FILE* f = std::fopen("/proc/self/stat", "r")) {
    char buf[1024];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    buf[n] = 0;
    std::fclose(f);
    const char* p = std::strrchr(buf, ')');
    for (int field = 2; p && *p && field < 22; ++p)
      if (*p == ' ') ++field;
    if (p) ticks = std::strtoull(p, nullptr, 10);
  }
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6 - ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

std::string dump(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

int run_headless_startup(std::span<const std::string> args) {
  const auto steps_began = std::chrono::steady_clock::now();
  auto prepared = prepare_state(args);
  if (!prepared) {
    log_diag("{}", prepared.error().message);
    return prepared.error().status;
  }
  const double ms = ms_since_process_start();
  const double steps_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - steps_began).count();
  nlohmann::ordered_json r = nlohmann::ordered_json::object();
  r["dataDir"] = prepared->data_dir.path.string();
  r["writable"] = prepared->data_dir.writable;
  r["fallback"] = prepared->data_dir.fallback;
  r["theme"] = prepared->settings.settings.theme;
  r["launchFiles"] = prepared->launch_files;
  r["store"] = prepared->store->in_memory() ? "memory" : "file";
  r["warning"] = prepared->store_warning ? nlohmann::ordered_json(*prepared->store_warning)
                                         : nlohmann::ordered_json(nullptr);
  r["engines"] = prepared->reader->engines.size();
  r["msToEngineRegistry"] = ms;  // since the kernel started the process
  r["msInStartupSteps"] = steps_ms;  // steps 2 to 8 alone, after loading and static set-up
  std::string line = dump(r) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return 0;
}

namespace {

gboolean quit_on_signal(gpointer shell) {
  static_cast<shell::Shell*>(shell)->quit(0);
  return G_SOURCE_REMOVE;
}

}  // namespace

int run(std::span<const std::string> args, std::unique_ptr<shell::SingleInstance> instance,
        std::span<const shell::EmbeddedAsset> assets) {
  // 1. Without a usable WebKitGTK nothing else runs: no data folder, no file touched.
  if (!shell::check_webview_runtime().available) {
    shell::show_runtime_missing_dialog();
    return kRuntimeMissingStatus;
  }
  shell::trace_startup("display open");

  // 2 to 8.
  auto prepared = prepare_state(args);
  if (!prepared) {
    log_diag("{}", prepared.error().message);
    return prepared.error().status;
  }
  shell::trace_startup("reader core built");

  // 9. Registrations. The sink reaches the pages once the shell exists (step 11).
  ShellEventSink events;
  GioShellOpen shell_open;
  auto state = std::make_unique<AppState>(prepared->data_dir, std::move(prepared->settings),
                                          std::move(prepared->launch_files),
                                          AppServices{&events, &shell_open});
  state->reader = prepared->reader;
  auto dispatcher = std::make_unique<Dispatcher>(*state);
  register_commands(dispatcher->registry());
  DispatcherCommands commands(*dispatcher);
  // The update state joins here with the updater's commands.

  // 10. The application context on its own thread with a large stack.
  shell::AppContext ctx;
  if (auto r = shell::run_with_stack(shell::kContextStackBytes, [&] { ctx = shell::build_context(assets); });
      !r) {
    log_diag("unable to create thread with 8MiB stack: {}", r.error());
    return kStartupFailedStatus;
  }

  // 11. The shell.
  shell::ShellConfig cfg;
  cfg.automation = has_switch(args, "--automation");
  cfg.policy = ctx.policy;
  cfg.assets = ctx.assets.get();
  cfg.commands = &commands;
  auto app = std::make_unique<shell::Shell>(std::move(cfg));
  shell::Shell& sh = *app;
  ShellWindowsAdapter windows(sh);
  events.attach(&sh);
  // Scheme routes, answered on the shell's bounded worker pool: tl serves the reader core's
  // pages and parts; smpreview (the image proxy) answers 404 until its route is set here.
  sh.set_route("tl", [core = prepared->reader](const shell::SchemeRequest& r) {
    ReaderResponse res = route_reader_request(*core, reader_request_from_uri(r.uri, r.headers));
    return shell::SchemeResponse{res.status, std::move(res.headers),
                                 std::string(res.body.begin(), res.body.end())};
  });
  sh.set_window_event_handler([&state, &windows](const std::string& label, shell::WindowEvent e) {
    on_window_event(*state, windows,
                    label, e == shell::WindowEvent::CloseRequested ? WindowEventKind::CloseRequested
                                                                   : WindowEventKind::Destroyed);
  });

  auto setup = [&]() -> bool {
    if (auto r = setup_main_window(*state, windows); !r) {
      log_diag("Kestrolane 启动失败: {}", r.error());
      return false;
    }
    return true;
  };
  // A later launch re-creating "main" hands it its files as the new launch files.
  auto reopen = [&](const std::vector<std::string>& files) {
    if (sh.has_window("main")) return;
    (void)state->launch_files.with([&](std::vector<std::string>& v) { v = files; });
    if (!sh.create_window(ctx.main_window)) {
      log_diag("重新打开主窗口失败：{}", "the window could not be created");
      return;
    }
    setup();
  };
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
  if (!setup()) return kStartupFailedStatus;
  shell::trace_startup("main window shown");
  if (prepared->store_warning) {
    // Progress and bookmarks will not be kept this run: the user is told once, without
    // blocking the window.
    sh.dialogs().notice(sh.gtk_window("main"), "Kestrolane", *prepared->store_warning,
                        shell::MessageKind::Warning);
  }
  int code = sh.run();

  instance.reset();  // no more hand-overs while the windows go
  events.detach();   // tasks still finishing emit to no page
  app.reset();
  dispatcher.reset();
  state.reset();  // the pools finish their queued work here
  return code;
}

}  // namespace kl
