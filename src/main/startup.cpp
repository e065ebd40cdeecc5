#include "main/startup.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "services/highlight_plugins.hpp"
#include "app/dispatcher.hpp"
#include "base/exe_path.hpp"
#include "base/file_helpers.hpp"
#include "base/log.hpp"
#include "main/desktop_host.hpp"
#include "main/desktop_loader.hpp"
#include "main/launch_args.hpp"
#include "main/window_hooks.hpp"
#include "main/close_prompt.hpp"
#include "commands/window/main_window.hpp"
#include "commands/window/snap_bar.hpp"
#include "commands/window/window_commands.hpp"
#include "services/shutdown_watchdog.hpp"
#include "platform/window_host.hpp"
#include "main/wiring.hpp"
#include "platform/linux/fontconfig_font_sources.hpp"
#include "platform/linux/gio_shell_open.hpp"
#include "platform/shell/single_instance.hpp"
#include "platform/shell/trace.hpp"
#include "platform/shell/webview_runtime.hpp"
#include "reader/builtin/builtin_engines.hpp"
#include "reader/engine/pdf/pdf_engine.hpp"
#include "services/image_proxy.hpp"
#include "services/media_server/media_server.hpp"
#include "services/reader_protocol/asset_route.hpp"
#include "services/reader_protocol/reader_protocol.hpp"
#include "updater/startup_repair.hpp"

namespace kl {

namespace fs = std::filesystem;

namespace {

// Temporaries of the atomic writer that a killed run left behind, in the folders this program
// writes its own files to. Only files older than this process and not locked by a writer go:
// another instance may be saving into the same folder right now.
void remove_stale_temporaries(const fs::path& data, std::chrono::system_clock::time_point started) {
  std::size_t removed = 0;
  for (const fs::path& folder : {data, data / "data", session_manifest_path(data).parent_path(), plugin_folder(data)})
    removed += remove_stale_atomic_temps(folder, started);
  if (removed > 0) log_diag("已清理 {} 个中断写入留下的临时文件", removed);
}

}  // namespace

std::expected<PreparedState, StartupFailure> prepare_state(std::span<const std::string> args) {
  const auto started = std::chrono::system_clock::now();
  PreparedState s;
  // 2. The first request of the data folder resolves (and probes) it.
  s.data_dir = app_data_dir();
  const fs::path data = s.data_dir.path;
  remove_stale_temporaries(data, started);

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
  const double ms = shell::ms_since_process_start();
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

// A streamed `tl` body as the shell pulls it: exactly its length, an entry that ends early is
// an error (the view sees a cut transfer, never a short body taken for whole).
class StreamedBody final : public shell::BodyPull {
 public:
  explicit StreamedBody(std::shared_ptr<BodyStream> s) : s_(std::move(s)), left_(s_->length) {}
  std::uint64_t length() const override { return s_->length; }
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> out) override {
    if (left_ == 0) return 0;
    auto got = s_->source->read(out.first(std::size_t(std::min<std::uint64_t>(out.size(), left_))));
    if (!got) return std::unexpected(got.error().message);
    if (*got == 0) return std::unexpected(std::string("entry ended before its declared size"));
    left_ -= *got;
    return *got;
  }

 private:
  std::shared_ptr<BodyStream> s_;
  std::uint64_t left_;
};

shell::SchemeResponse scheme_response(ReaderResponse res) {
  std::shared_ptr<shell::BodyPull> pull;
  if (res.stream) pull = std::make_shared<StreamedBody>(std::move(res.stream));
  return shell::SchemeResponse{res.status, std::move(res.headers),
                               std::string(res.body.begin(), res.body.end()), std::move(pull)};
}

// A handed-over text for the view that asked for it: the bytes moved out of the store, not
// copied; never cached, since the handle is good once.
shell::SchemeResponse text_handoff_response(TextHandoff& store, const shell::SchemeRequest& r) {
  TextHandoffReply reply = serve_text_handoff(store, r.path, r.window_label);
  shell::HeaderList headers{{"Content-Type", reply.status == 200 ? "text/plain; charset=utf-8" : "text/plain"},
                            {"Cache-Control", "no-store"},
                            {"Access-Control-Allow-Origin", "*"}};
  if (reply.status != 200) return shell::SchemeResponse{404, std::move(headers), "not found", nullptr};
  return shell::SchemeResponse{200, std::move(headers), std::move(reply.body), nullptr};
}

// The program's side of the desktop module's hooks: the state built by steps 2 to 9.
class Hooks final : public DesktopHooks {
 public:
  Hooks(AppState& state, ShellEventSink& events, ReaderCorePtr reader)
      : state_(state), events_(events), reader_(std::move(reader)) {}
  ~Hooks() override { attach(nullptr, nullptr); }

  void attach(shell::EventEmitter* emitter, WindowHost* windows) override {
    events_.attach(emitter);
    // Large texts reach the pages by handle only while the pages run in our windows.
    state_.text_handoff.set_enabled(windows != nullptr);
    // Benchmarks compare both ways in one run by moving the cut-over.
    if (const char* v = std::getenv("KL_TEXT_HANDOFF_MIN_BYTES")) {
      if (auto n = parse_u64_decimal(v)) state_.text_handoff.set_min_bytes(*n);
    }
    if (!windows) {
      watchdogs_.reset();  // stops and joins the watchdogs while their windows still exist
      state_.attach_windows(nullptr);
      return;
    }
    state_.attach_windows(windows);
    WatchdogHooks w;
    w.window_exists = [windows](const std::string& l) { return windows->has_window(l); };
    w.window_title = [windows](const std::string& l) { return windows->title(l); };
    w.ask = ask_close_in_child;
    w.force_close = [windows](const std::string& l) { force_close(*windows, l); };
    w.exit_started = [windows] { return windows->exit_started(); };
    w.hard_exit = [] { ::_exit(0); };
    watchdogs_ = std::make_unique<ShutdownWatchdogs>(state_.shutdown,
                                                     std::make_shared<SteadyWatchClock>(), std::move(w));
  }
  std::expected<void, std::string> setup_main_window(WindowHost& windows) override {
    auto shown = kl::setup_main_window(state_, windows);
    // Loading the PDF library and warming its fonts takes longer than the window's own start;
    // doing it now, in the background, keeps the first opened PDF from paying for it.
    if (shown) pdf_engine_preload();
    return shown;
  }
  void on_window_event(WindowHost& windows, const std::string& label, WindowEventKind kind) override {
    kl::on_window_event(state_, windows, watchdogs_.get(), label, kind);
  }
  void on_drag(WindowHost& windows, const DragReport& report) override {
    kl::on_window_drag(state_, windows, report);
  }
  void on_second_instance(WindowHost& windows, const std::vector<std::string>& files) override {
    kl::on_second_instance(state_, windows, files);
  }
  shell::SchemeResponse reader_route(const shell::SchemeRequest& r) override {
    if (r.path.starts_with(kTextHandoffPath)) return text_handoff_response(state_.text_handoff, r);
    ReaderResponse res = route_reader_request(*reader_, reader_request_from_uri(r.uri, r.headers));
    return scheme_response(std::move(res));
  }
  shell::SchemeResponse asset_route(const shell::SchemeRequest& r) override {
    ReaderResponse res = serve_asset_request(
        reader_request_from_uri(r.uri, r.headers),
        [this](const std::filesystem::path& p) { return state_.asset_scope.permits(p); });
    return scheme_response(std::move(res));
  }
  shell::SchemeResponse image_proxy_route(const shell::SchemeRequest& r) override {
    ImageProxyOptions options;
    // Read for every request, so switching the setting takes effect at the next picture.
    options.remote_images_allowed = [this]() -> std::optional<bool> {
      auto v =
          state_.settings_store.with([](SettingsStore& s) { return s.settings.allowRemoteImages; });
      return v ? std::optional<bool>(*v) : std::nullopt;
    };
    ImageProxyResponse res = serve_image_proxy(reader_request_from_uri(r.uri, {}).path, options);
    return shell::SchemeResponse{res.status, std::move(res.headers), std::move(res.body), nullptr};
  }
  std::string media_origin() override {
    auto server = shared_media_server(reader_);
    if (!server) {
      log_diag("媒体服务启动失败：{}", server.error());
      return {};
    }
    return (*server)->origin();
  }

 private:
  AppState& state_;
  ShellEventSink& events_;
  ReaderCorePtr reader_;
  std::unique_ptr<ShutdownWatchdogs> watchdogs_;
};

}  // namespace

void end_reader_work(ReaderCore& core) {
  // The server first: it holds the core and draws for its requests.
  stop_shared_media_server();
  core.stop_background_work();
  pdf_engine_preload_wait();
}

int run(std::span<const std::string> args, std::unique_ptr<shell::SingleInstance> instance) {
  // 1. Without a usable WebKitGTK nothing else runs: no data folder, no file touched. The
  // check loads nothing heavy: a display answers, and the desktop module and WebKitGTK are
  // where the loader finds them.
  const auto module_path = desktop_module_path();
  if (!module_path || !shell::runtime_present(*module_path)) {
    shell::show_runtime_missing_dialog();
    return kRuntimeMissingStatus;
  }
  shell::trace_startup("runtime found");
  // The loader maps the module with GTK and WebKitGTK (most of a launch's time) while steps
  // 2 to 8 run.
  DesktopModuleLoad module_load(*module_path);

  // 2 to 8.
  auto prepared = prepare_state(args);
  if (!prepared) {
    log_diag("{}", prepared.error().message);
    return prepared.error().status;
  }
  shell::trace_startup("reader core built");

  // The module was found at step 1 but can still fail to load (a library of its tree missing
  // or of the wrong version). That is the runtime missing too: the same message and status
  // 1, only later; steps 2 to 8 have run by then (the data folder and the store are set up,
  // as in any launch, and stay as they are).
  auto module = module_load.take();
  if (!module) {
    log_diag("desktop module: {}", module.error());
    shell::show_runtime_missing_dialog();
    return kRuntimeMissingStatus;
  }
  shell::trace_startup("desktop module loaded");

  // 9. Registrations. The sink reaches the pages once the shell exists (step 11).
  ShellEventSink events;
  GioShellOpen shell_open;
  FontconfigFontSources fonts;
  auto state = std::make_unique<AppState>(prepared->data_dir, std::move(prepared->settings),
                                          std::move(prepared->launch_files),
                                          AppServices{&events, &shell_open, &fonts});
  state->reader = prepared->reader;
  auto dispatcher = std::make_unique<Dispatcher>(*state);
  register_commands(dispatcher->registry(), module->webkit_version);
  DispatcherCommands commands(*dispatcher);
  // The update state joins here with the updater's commands.

  // 10 to 12 and the event loop, in the module.
  Hooks hooks(*state, events, prepared->reader);
  DesktopHost host;
  host.automation = has_switch(args, "--automation");
  host.commands = &commands;
  host.hooks = &hooks;
  host.instance = &instance;
  host.store_warning = &prepared->store_warning;
  host.website_data_dir = (prepared->data_dir.path / "webview").string();
  int code = module->entry(&host);

  instance.reset();
  events.detach();
  dispatcher.reset();
  state.reset();  // the pools finish their queued work here
  end_reader_work(*prepared->reader);
  return code;
}

}  // namespace kl
