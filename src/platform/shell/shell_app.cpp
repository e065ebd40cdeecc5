#include "platform/shell/shell_app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "platform/shell/instance_args.hpp"

namespace kl::shell {

std::expected<void, std::string> run_with_stack(size_t stack_bytes, std::function<void()> fn) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return std::unexpected(std::strerror(e));
  int e = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t th;
  auto* heap = new std::function<void()>(std::move(fn));
  if (e == 0) {
    e = pthread_create(
        &th, &attr,
        +[](void* p) -> void* {
          auto* f = static_cast<std::function<void()>*>(p);
          (*f)();
          delete f;
          return nullptr;
        },
        heap);
  }
  pthread_attr_destroy(&attr);
  if (e != 0) {
    delete heap;
    return std::unexpected(std::strerror(e));
  }
  pthread_join(th, nullptr);
  return {};
}

AppContext build_context(std::span<const EmbeddedAsset> table) {
  AppContext c;
  c.main_window = main_window_options();
  c.policy = content_security_policy();
  c.assets = std::make_unique<AssetProvider>(table);
  return c;
}

void default_second_instance(Shell& shell, const std::vector<std::string>& files,
                             const std::function<void(const std::vector<std::string>&)>& reopen) {
  if (!shell.has_window("main")) {
    reopen(files);
    return;
  }
  shell.bring_to_front("main");
  if (!files.empty()) shell.emit("sm://open-files", nlohmann::json(files).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool automation_requested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) return true;
  return false;
}

int shell_main(int argc, char** argv, std::span<const EmbeddedAsset> assets, ShellHooks hooks) {
  trace_startup("entry");
  // Hand over to a running instance before anything heavier happens.
  HandOver me;
  for (int i = 0; i < argc; ++i) me.args.emplace_back(argv[i]);
  std::error_code ec;
  me.cwd = std::filesystem::current_path(ec).string();
  std::unique_ptr<SingleInstance> instance;
  if (auto path = instance_socket_path()) {
    auto outcome = SingleInstance::acquire(*path, me, &instance);
    if (outcome && *outcome == SingleInstance::Outcome::HandedOver) return 0;
    if (!outcome) log_diag("single instance unavailable: {}", outcome.error());
  } else {
    log_diag("single instance unavailable: {}", path.error());
  }

  if (!gtk_init_check(&argc, &argv)) {
    log_diag("Kestrolane 启动失败: no usable display");
    return 101;
  }

  trace_startup("display open");
  AppContext ctx;
  if (auto r = run_with_stack(kContextStackBytes, [&] { ctx = build_context(assets); }); !r) {
    log_diag("unable to create thread with 8MiB stack: {}", r.error());
    return 101;
  }

  ShellConfig cfg;
  cfg.automation = automation_requested(argc, argv);
  cfg.policy = ctx.policy;
  cfg.assets = ctx.assets.get();
  Shell shell(std::move(cfg));
  std::unique_ptr<CommandHandler> commands;
  if (hooks.make_commands) commands = hooks.make_commands(shell);
  shell.set_command_handler(commands.get());
  shell.set_window_event_handler(hooks.on_window_event);

  auto setup = [&] {
    if (hooks.setup_main_window) return hooks.setup_main_window(shell);
    shell.apply_theme("main", false);
    shell.show("main");
  };
  auto reopen = [&](const std::vector<std::string>&) {
    if (shell.create_window(ctx.main_window)) setup();
  };
  if (instance) {
    instance->start([&](HandOver h) {
      run_on_main([&, h = std::move(h)] {
        auto files = forwarded_files(h.args, h.cwd);
        if (hooks.on_second_instance) hooks.on_second_instance(shell, std::move(files));
        else default_second_instance(shell, files, reopen);
      });
    });
  }
  g_unix_signal_add(SIGTERM, +[](gpointer s) -> gboolean {
    static_cast<Shell*>(s)->quit(0);
    return G_SOURCE_REMOVE;
  }, &shell);
  g_unix_signal_add(SIGINT, +[](gpointer s) -> gboolean {
    static_cast<Shell*>(s)->quit(0);
    return G_SOURCE_REMOVE;
  }, &shell);

  shell.create_window(ctx.main_window);
  setup();
  trace_startup("main window shown");
  int code = shell.run();
  instance.reset();  // stop taking hand-overs before the windows go
  return code;
}

}  // namespace kl::shell
