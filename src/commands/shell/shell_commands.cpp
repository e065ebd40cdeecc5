// Both commands run in the command bridge and return once the desktop has taken the request.
// Paths reach the desktop as URIs (GIO, D-Bus), never on a command line.
#include "commands/shell/shell_commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"

namespace kl {

namespace {

namespace fs = std::filesystem;

// The trimmed path of an existing entry, or the failure text. Linux paths carry no verbatim
// prefix, so there is nothing further to clean.
std::expected<std::string, std::string> existing_path(const CommandArgs& args) {
  const std::string path(trim_utf8_white_space(args.get<std::string>("path")));
  if (path.empty()) return std::unexpected(std::string("文件路径为空"));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(fmt::format("文件不存在：{}", path));
  return path;
}

std::string absolute_of(const std::string& path) {
  if (path.starts_with('/')) return path;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return path;
  return (cwd / path).string();
}

CommandOutcome open_containing_folder(CommandCall& call) {
  auto path = existing_path(call.args);
  if (!path) return fail_text(path.error());
  const std::string abs = absolute_of(*path);
  auto shown = call.state.shell_open().show_item(abs);
  if (shown) return reply_null();
  // No file manager answers on the bus: open the folder that holds the item instead.
  log_diag("文件管理器定位失败，改为打开所在目录：{}：{}", abs, shown.error().message);
  fs::path folder = fs::path(abs).lexically_normal().parent_path();
  if (folder.empty()) folder = "/";
  auto opened = call.state.shell_open().open_path(folder.string());
  if (!opened) {
    log_diag("打开所在目录失败：{}：{}", folder.string(), opened.error().message);
    return fail_text(fmt::format("资源管理器打开失败（代码 {}）", opened.error().code));
  }
  return reply_null();
}

CommandOutcome open_with_default_app(CommandCall& call) {
  auto path = existing_path(call.args);
  if (!path) return fail_text(path.error());
  auto opened = call.state.shell_open().open_path(absolute_of(*path));
  if (!opened) {
    log_diag("用默认程序打开失败：{}：{}", *path, opened.error().message);
    return fail_text(fmt::format("用系统默认程序打开失败（代码 {}）", opened.error().code));
  }
  return reply_null();
}

}  // namespace

void register_shell_commands(CommandRegistry& r) {
  r.add("open_containing_folder", open_containing_folder);
  r.add("open_with_default_app", open_with_default_app);
}

}  // namespace kl
