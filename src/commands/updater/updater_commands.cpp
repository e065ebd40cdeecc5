/*
 * Gives the pages the steps of a program update: checking, downloading, cancelling, applying, and
 * reporting afterwards how the last one went. The command bodies adapt the application state to
 * the shared update routines and turn what comes back into a reply. Checks and the download
 * receive a runner that moves slow work to the blocking pool and waits for it. One UpdateState,
 * kept alive by the registered lambdas, is shared by the commands that need it, while cancelling
 * goes through a separate process-wide flag. A successful apply ends the process shortly after its
 * reply.
 */
#include "commands/updater/updater_commands.hpp"

#include <chrono>
#include <csignal>
#include <exception>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>
#include <future>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/command.hpp"
#include "app/data_dir.hpp"
#include "base/app_version.hpp"
#include "base/exe_path.hpp"
#include "updater/repair_helpers.hpp"
#include "updater/update_apply.hpp"
#include "updater/update_check.hpp"
#include "updater/update_download.hpp"
#include "updater/update_markers.hpp"
#include "updater/update_state.hpp"

namespace kl {

namespace fs = std::filesystem;

namespace {

// Network reads, the download and the extraction run on the blocking pool; the command's
// task only waits for them.
BlockingRunner blocking_runner(AppState& app) {
  // The runner holds the application by reference and must not outlive it. It returns only once
  // the job has ended, so a job may refer to its caller's locals.
  return [&app](std::function<void()> job) -> std::expected<void, std::string> {
    auto done = app.blocking().submit(std::move(job));
    try {
      done.get();
      return {};
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    } catch (...) {
      // A thrown object that is not a std::exception carries no text to pass on; it still has to
      // become an error value here.
      return std::unexpected(std::string("unknown exception"));
    }
  };
}

CommandOutcome answer(const std::expected<UpdateCheckResult, std::string>& r) {
  if (!r) return fail_text(r.error());
  return reply_json(check_result_to_json(*r));
}

}  // namespace

CommandOutcome update_state_cmd(CommandCall&, UpdateState& state) {
  auto status = update_status_json(state);
  if (!status) return fail_text(status.error());
  return reply_raw(std::move(*status));
}

CommandOutcome cancel_update_cmd(CommandCall&) {
  // Raises the flag and answers at once, so the reply does not mean that a running download has
  // already stopped.
  update_cancel_flag.store(true);
  return reply_null();
}

CommandOutcome check_update_cmd(CommandCall& call, UpdateState& state) {
  return answer(run_check_update(state, CheckEnv{blocking_runner(call.state), {}}));
}

CommandOutcome auto_check_update_cmd(CommandCall& call, UpdateState& state) {
  std::optional<bool> wanted;
  // The lock lasts only for this statement and is released before the check below starts. If it
  // cannot be taken, `wanted` stays empty, which is distinct from a setting of false.
  if (auto s = call.state.settings_store.lock()) wanted = (*s)->settings.autoUpdate;
  auto r = run_auto_check_update(wanted, call.state.data_dir().path, state,
                                 CheckEnv{blocking_runner(call.state), {}});
  if (!r) return fail_text(r.error());
  // Two layers: the outer one is a failed check, the inner one a check with nothing to tell, which
  // is answered as null.
  if (!*r) return reply_null();
  return reply_json(check_result_to_json(**r));
}

CommandOutcome download_update_cmd(CommandCall& call, UpdateState& state) {
  DownloadEnv env;
  EventSink& events = call.state.events();
  env.emit = [&events](std::string payload) {
    events.emit(kUpdateProgressEvent, std::move(payload));
  };
  auto r = run_download_update(state, update_dir(call.state.data_dir().path), env,
                               blocking_runner(call.state));
  if (!r) return fail_text(r.error());
  return reply_null();
}

CommandOutcome apply_update_cmd(CommandCall& call, UpdateState& state) {
  ApplyEnv env;
  env.exe = current_exe_path().value_or(fs::path());
  env.update_dir = update_dir(call.state.data_dir().path);
  env.is_system_folder = is_system_folder;
  // Starts as a failure, so that a job which never assigns a result cannot pass for a success.
  std::expected<void, std::string> r =
      std::unexpected(std::string("启动更新助手失败: 任务没有结果"));
  // The job writes to `r` and reads `env` on this stack frame; the wait below must stay before
  // either goes out of scope.
  auto done = call.state.blocking().submit([&] { r = run_apply_update(state, env); });
  try {
    done.get();
  } catch (const std::exception& e) {
    r = std::unexpected(fmt::format("启动更新助手失败: {}", e.what()));
  }
  if (!r) return fail_text(r.error());
  // The reply goes out first; then the program ends the way a SIGTERM ends it (the shell
  // quits its loop with code 0), and the helper, waiting on this process, takes over.
  std::thread([] {
    // The thread captures nothing, because the call and its locals may be gone when it wakes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(::getpid(), SIGTERM);
  }).detach();
  return reply_null();
}

CommandOutcome core_mark_ready(CommandCall& call) {
  // Without an update folder no marker is written, and the page still gets null.
  if (auto dir = update_dir(call.state.data_dir().path)) write_ok_marker(*dir, app_version());
  return reply_null();
}

CommandOutcome take_update_failure_cmd(CommandCall& call) {
  auto dir = update_dir(call.state.data_dir().path);
  if (!dir) return reply_null();
  auto text = take_update_failure(*dir);
  if (!text) return reply_null();
  return reply_json(nlohmann::json(*text));
}

void register_updater_commands(CommandRegistry& registry, std::shared_ptr<UpdateState> state) {
  // Each lambda copies this pointer, so they work on the same state and it lives as long as the
  // registrations.
  if (!state) state = std::make_shared<UpdateState>();
  registry.add("update_state_cmd", [state](CommandCall& c) { return update_state_cmd(c, *state); });
  registry.add("cancel_update_cmd", cancel_update_cmd);
  registry.add("check_update_cmd", [state](CommandCall& c) { return check_update_cmd(c, *state); });
  registry.add("auto_check_update_cmd",
               [state](CommandCall& c) { return auto_check_update_cmd(c, *state); });
  registry.add("download_update_cmd",
               [state](CommandCall& c) { return download_update_cmd(c, *state); });
  registry.add("apply_update_cmd", [state](CommandCall& c) { return apply_update_cmd(c, *state); });
  registry.add("core_mark_ready", core_mark_ready);
  registry.add("take_update_failure_cmd", take_update_failure_cmd);
}

}  // namespace kl
