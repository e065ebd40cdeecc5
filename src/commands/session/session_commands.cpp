// autosave_info, session_read and session_write over the recovery folder.
#include "commands/session/session_commands.hpp"

#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/blocking.hpp"
#include "base/strict_json.hpp"
#include "services/recovery_folder.hpp"

namespace kl {

namespace {

using OJson = nlohmann::ordered_json;

// Benchmarks compare typing with and without the recovery copies in the same program: started
// with KL_RECOVERY_COPIES=off, the pages are told of no recovery folder and write no copies.
// Nothing else reads the variable.
bool recovery_copies_off() {
  static const bool off = [] {
    const char* v = std::getenv("KL_RECOVERY_COPIES");
    return v != nullptr && std::string_view(v) == "off";
  }();
  return off;
}

CommandOutcome autosave_info(CommandCall& call) {
  auto data_dir = settings_data_dir(call.state);
  if (!data_dir) return fail_app(data_dir.error());
  OJson r = OJson::object();
  r["tmpDir"] = recovery_copies_off() ? std::string() : path_display_text(recovery_folder(*data_dir));
  r["saveDir"] = path_display_text(save_folder(*data_dir));
  return reply_json(r);
}

CommandOutcome session_read(CommandCall& call) {
  auto data_dir = settings_data_dir(call.state);
  if (!data_dir) return fail_app(data_dir.error());
  // One read of the manifest: the entries and `present` describe the same file.
  auto scan = run_blocking<RecoveryScan>(call.state, "读会话清单的任务失败：{}",
                                         [dir = *data_dir]() -> AppResult<RecoveryScan> { return scan_recovery_folder(dir); });
  if (!scan) return fail_app(scan.error());
  OJson r = OJson::object();
  r["entries"] = session_entries_json(scan->entries);
  r["present"] = scan->manifest_present;
  return reply_json(r);
}

CommandOutcome session_write(CommandCall& call) {
  // The dispatcher has checked every entry against the reading rules already.
  auto entries = sj::get_as<std::vector<SessionEntry>>(call.args.get<nlohmann::json>("entries"));
  if (!entries) return fail_app(app_error(AppErrorKind::Invalid, entries.error()));
  auto data_dir = settings_data_dir(call.state);
  if (!data_dir) return fail_app(data_dir.error());
  auto written = run_blocking<void>(call.state, "写会话清单的任务失败：{}",
                                    [dir = *data_dir, list = std::move(*entries)]() { return write_session_manifest(dir, list); });
  if (!written) return fail_app(written.error());
  return reply_null();
}

}  // namespace

void register_session_commands(CommandRegistry& r) {
  r.add_record_check("SessionEntry", [](const nlohmann::json& v) -> std::expected<void, std::string> {
    auto e = sj::get_as<SessionEntry>(v);
    if (!e) return std::unexpected(e.error());
    return {};
  });
  r.add("autosave_info", autosave_info);
  r.add("session_read", session_read);
  r.add("session_write", session_write);
}

}  // namespace kl
