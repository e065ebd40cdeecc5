/*
 * Answers requests about the program, its data folder, its settings and what the asset scheme may
 * serve. Each body reads typed arguments from call.args, works against the shared AppState and
 * returns a JSON reply or a failure. Failures come in two shapes: fail_text carries a plain
 * message, fail_app an error with a kind. State kept behind a lock is reached through with(), and
 * its result has to be tested before use because taking the lock can itself fail. The bodies are
 * local to this source, so other code reaches them by the names given in register_app_commands.
 */
#include "commands/app/app_commands.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/command.hpp"
#include "app/data_usage.hpp"
#include "base/log.hpp"
#include "base/path_text.hpp"
#include "models/unicode_text.hpp"
#include "reader/core/media_types.hpp"
#include "services/recovery_folder.hpp"

#ifndef KL_PRODUCT_SITE
// The guard lets the build define another site. The value is joined to a path that begins with a
// slash, so it should not end in one.
#define KL_PRODUCT_SITE "https://kestrolane.app"
#endif

namespace kl {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

std::string product_page_url() { return std::string(KL_PRODUCT_SITE) + "/p/kestrolane"; }

namespace {

// Paths are bytes on Linux; the JSON writer replaces what is not UTF-8 with U+FFFD.
std::string path_text(const fs::path& p) { return p.string(); }

// Compares two folders component by component: repeated separators do not matter,
// letter case does.
bool same_folder(const fs::path& a, const fs::path& b) {
  auto parts = [](const fs::path& p) {
    std::vector<std::string> v;
    // Iterating a path with a trailing slash yields a last, empty component; dropping it makes
    // /opt/app/ equal to /opt/app. Only the text is compared: neither ".." nor symbolic links are
    // resolved.
    for (const auto& c : p)
      if (!c.empty()) v.push_back(c.string());
    return v;
  };
  return parts(a) == parts(b);
}

// ---- Application information

CommandOutcome app_info(CommandCall&) {
  OJson r = OJson::object();
  r["version"] = app_version();
  auto exe = current_exe_path();
  // When the executable's path is unknown both keys are still sent, with null for the path and 0
  // for the size.
  r["exePath"] = exe ? OJson(path_text(*exe)) : OJson(nullptr);
  r["exeSize"] = exe ? file_size_or_zero(*exe) : 0;
  r["productPageUrl"] = product_page_url();
  return reply_json(r);
}

// The reply is raw JSON, so the quotes belong to the text.
CommandOutcome platform(CommandCall&) { return reply_raw("\"linux\""); }

CommandOutcome get_app_dir(CommandCall& call) {
  const DataDir& d = call.state.data_dir();
  OJson r = OJson::object();
  r["dir"] = path_text(d.path);
  r["writable"] = d.writable;
  r["fallback"] = d.fallback;
  return reply_json(r);
}

CommandOutcome get_launch_files(CommandCall& call) {
  // The lambda returns a copy, so the JSON is built after the lock is released and this command
  // leaves the list in place for a later call.
  auto files = call.state.launch_files.with([](std::vector<std::string>& v) { return v; });
  if (!files) return fail_app(files.error());
  return reply_json(nlohmann::json(*files));
}

CommandOutcome data_usage(CommandCall& call) {
  auto data_dir = settings_data_dir(call.state);
  if (!data_dir) return fail_app(data_dir.error());
  const fs::path& data = *data_dir;

  std::string exe_path, exe_dir;
  std::uint64_t exe_bytes = 0;
  // Stays false when the executable or its folder is unknown; otherwise it says that the data
  // folder is not the one the executable lies in.
  bool fallback = false;
  if (auto exe = current_exe_path()) {
    exe_path = path_text(*exe);
    exe_bytes = file_size_or_zero(*exe);
    if (exe->has_parent_path()) {
      exe_dir = path_text(exe->parent_path());
      fallback = !same_folder(exe->parent_path(), data);
    }
  }
  const std::uint64_t config_bytes = file_size_or_zero(data / "config.json");
  // session.json is passed by name because it is measured on its own below. The totals add it
  // back, which counts it once only as long as this walk leaves it out.
  const DirSize tmp = dir_size(data / "kestrolane-tmp-files", "session.json");
  const DirSize save = dir_size(data / "kestrolane-save-files");
  const std::uint64_t session_files = scan_recovery_folder(data).entries.size();
  const fs::path manifest = data / "kestrolane-tmp-files" / "session.json";
  const std::uint64_t session_bytes = file_size_or_zero(manifest);
  const DirSize update = dir_size(data / "update");

  std::error_code ec;
  // symlink_status looks at the entry itself, so a link named config.json adds nothing to
  // totalFiles. A missing file gives a not-found status and counts as 0 too, without an exception.
  const bool config_is_file = fs::is_regular_file(fs::symlink_status(data / "config.json", ec));
  const bool manifest_is_file = fs::is_regular_file(fs::symlink_status(manifest, ec));

  OJson r = OJson::object();
  r["exePath"] = exe_path;
  r["exeDir"] = exe_dir;
  r["exeBytes"] = exe_bytes;
  r["dataDir"] = path_text(data);
  r["dataDirFallback"] = fallback;
  r["configBytes"] = config_bytes;
  r["tmpFiles"] = tmp.files;
  r["tmpBytes"] = tmp.bytes;
  r["saveFiles"] = save.files;
  r["saveBytes"] = save.bytes;
  r["sessionBytes"] = session_bytes;
  // With 3 temporary, 2 saved and 1 update file, and both config.json and the manifest present,
  // this gives 3 + 2 + 1 + 1 + 1 = 8. The recovery entries in sessionFiles are reported apart and
  // not added.
  r["totalFiles"] = tmp.files + save.files + update.files + (config_is_file ? 1 : 0) + (manifest_is_file ? 1 : 0);
  r["totalBytes"] = config_bytes + tmp.bytes + save.bytes + session_bytes + update.bytes;
  r["updateBytes"] = update.bytes;
  r["sessionFiles"] = session_files;
  // One flag stands for all three walks, so it does not tell which of the folders was cut short.
  r["truncated"] = tmp.truncated || save.truncated || update.truncated;
  return reply_json(r);
}

CommandOutcome open_dir(CommandCall& call) {
  const std::string path(trim_unicode_ws(call.args.get<std::string>("path")));
  if (path.empty()) return fail_text("目录路径为空");
  const std::string bytes = path_from_text(path);  // a folder whose name is not UTF-8 comes escaped
  std::error_code ec;
  // With an error code the test gives false instead of throwing, so a path that cannot be examined
  // is reported like a missing one.
  if (!fs::is_directory(bytes, ec))
    return fail_text(fmt::format("目录不存在：{}", path_display_text(std::string_view(path))));
  auto opened = call.state.shell_open().open_path(bytes);
  if (!opened) {
    log_diag("打开目录失败：{}：{}", path, opened.error().message);
    return fail_text(fmt::format("用系统默认程序打开失败（代码 {}）", opened.error().code));
  }
  return reply_null();
}

CommandOutcome open_url(CommandCall& call) {
  const std::string url(trim_unicode_ws(call.args.get<std::string>("url")));
  if (!url.starts_with("https://") && !url.starts_with("http://")) return fail_text("只允许打开 http/https 网址");
  auto opened = call.state.shell_open().open_uri(url);
  if (!opened) {
    log_diag("打开网址失败：{}：{}", url, opened.error().message);
    return fail_text(fmt::format("打开网址失败（代码 {}）", opened.error().code));
  }
  return reply_null();
}

CommandOutcome allow_asset_dir(CommandCall& call) {
  // Linux names may hold a backslash, so the path is taken as given.
  const std::string& path = call.args.get<std::string>("path");
  // An empty path fails with kind Internal and an unusable one with Invalid, so the caller can
  // tell them apart without reading the message.
  if (path.empty()) return fail_app(app_error(AppErrorKind::Internal, "目录路径为空"));
  std::error_code ec;
  if (!fs::is_directory(path, ec))
    return fail_app(app_error(AppErrorKind::Invalid, fmt::format("预览资源目录不存在或不是目录：{}", path)));
  auto allowed = call.state.asset_scope.allow_dir(path);
  if (!allowed) {
    // Only TooWide has its own message; any other refusal reads the same as a folder that is not
    // there.
    if (allowed.error() == AssetScope::Refusal::TooWide)
      return fail_app(app_error(AppErrorKind::Invalid, fmt::format("不允许放行根目录或用户主目录：{}", path)));
    return fail_app(app_error(AppErrorKind::Invalid, fmt::format("预览资源目录不存在或不是目录：{}", path)));
  }
  return reply_null();
}

// One picture a preview shows: the file alone is opened to the asset scheme, never its folder,
// and only an existing regular file whose name gives an image type.
CommandOutcome allow_asset_file(CommandCall& call) {
  const std::string& path = call.args.get<std::string>("path");
  if (path.empty()) return fail_app(app_error(AppErrorKind::Internal, "文件路径为空"));
  // One answer serves all three refusals below: no such file, not an image by name, and turned
  // down by the scope.
  const auto refused = [&] {
    return fail_app(app_error(AppErrorKind::Invalid, fmt::format("预览图片不存在或不是图片文件：{}", path)));
  };
  // The type is read from the name the file is served by: a link named like a picture that
  // leads to another kind of file is refused.
  std::error_code ec;
  // canonical reports a missing path through ec and then returns an empty path, so ec has to be
  // tested before the name is used.
  const fs::path canon = fs::canonical(path, ec);
  if (ec || !epub_media_type(canon.filename().string()).starts_with("image/")) return refused();
  // The scope is given the resolved path, the same one whose name was just checked, not the path
  // from the request.
  if (!call.state.asset_scope.allow_file(canon)) return refused();
  return reply_null();
}

// ---- Settings

CommandOutcome tier_limits(CommandCall& call) {
  TierLimits t = current_tier_limits(call.state);
  // Doubled braces are fmt's way to write literal ones: limits of 10, 20 and 30 give
  // {"normalMaxBytes":10,"normalMaxLines":20,"largeMaxBytes":30}.
  return reply_raw(fmt::format(R"({{"normalMaxBytes":{},"normalMaxLines":{},"largeMaxBytes":{}}})", t.normalMaxBytes,
                               t.normalMaxLines, t.largeMaxBytes));
}

CommandOutcome config_bounds(CommandCall&) { return reply_raw(std::string(config_bounds_json())); }

CommandOutcome load_settings(CommandCall& call) {
  auto copy = call.state.settings_store.with([](SettingsStore& s) { return s.settings; });
  if (!copy) return fail_app(copy.error());
  return reply_raw(settings_to_compact_json(*copy));
}

CommandOutcome save_settings(CommandCall& call) {
  AppSettings incoming = call.args.get<AppSettings>("settings");
  // Two results are nested here: the outer one tells whether the lock was taken, the inner one
  // whether the save worked. Both must be tested before the value is read. The reply is built from
  // what save returned, not from what the request sent.
  auto saved = call.state.settings_store.with(
      [&](SettingsStore& s) { return s.save(std::move(incoming)); });
  if (!saved) return fail_app(saved.error());  // poisoned lock
  if (!*saved) return fail_app(saved->error());
  return reply_raw(settings_to_compact_json(**saved));
}

}  // namespace

void register_app_commands(CommandRegistry& r) {
  r.add("app_info", app_info);
  r.add("platform", platform);
  r.add("get_app_dir", get_app_dir);
  r.add("get_launch_files", get_launch_files);
  r.add("data_usage", data_usage);
  r.add("open_dir", open_dir);
  r.add("open_url", open_url);
  r.add("allow_asset_dir", allow_asset_dir);
  r.add("allow_asset_file", allow_asset_file);
  r.add("tier_limits", tier_limits);
  r.add("config_bounds", config_bounds);
  r.add("load_settings", load_settings);
  r.add("save_settings", save_settings);
}

}  // namespace kl
