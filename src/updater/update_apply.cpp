/*
 * Hands a downloaded package over to a helper process that applies it. run_apply_update() takes
 * the manifest and package path from the shared state, checks that the program's folder can be
 * updated, and calls launch_apply_helper(). That copies the running executable into the update
 * folder, starts the copy with the details as arguments, and waits for its ready file. Success
 * therefore means that the helper has started, not that the update is done.
 */
#include "updater/update_apply.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "updater/folder_replace.hpp"
#include "updater/process_spawn.hpp"
#include "updater/update_check.hpp"
#include "base/app_error.hpp"

namespace kl {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The placeholder takes the reason, either a system folder or the error text of the probe.
constexpr std::string_view kNotWritable =
    "程序目录不可写，无法自动更新（{}）。请前往官网下载完整包";

// Compares whole path components, so "/tmpfoo/x" is not below "/tmp". The empty last component of
// a folder written "/tmp/" is passed over.
bool below(const fs::path& folder, const fs::path& p) {
  auto f = folder.begin(), i = p.begin();
  for (; f != folder.end(); ++f, ++i) {
    if (f->empty()) continue;
    if (i == p.end() || *f != *i) return false;
  }
  return true;
}

}  // namespace

std::expected<void, std::string> check_program_dir_writable(const ApplyEnv& env) {
  if (!env.exe.has_parent_path()) return std::unexpected("无法获取程序所在目录");
  const fs::path folder = env.exe.parent_path();
  // An unset is_system_folder skips this check and leaves the decision to the probe file.
  if (env.is_system_folder && env.is_system_folder(folder))
    return std::unexpected(
        fmt::format(fmt::runtime(kNotWritable), fmt::format("{} 是系统目录", folder.string())));
  const fs::path probe = folder / fmt::format(".kestrolane_update_probe_{}", now_unix_ms());
  // O_EXCL makes the open fail on an existing name, so the probe never opens and then deletes
  // somebody else's file.
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format(fmt::runtime(kNotWritable), os_error_words(errno)));
  ::unlink(probe.c_str());
  ::close(fd);
  return {};
}

std::expected<void, std::string> check_not_temp_or_zip(const fs::path& exe) {
  std::vector<fs::path> temps{"/tmp"};
  // A relative or empty TMPDIR is ignored, since its components could not match an absolute
  // program path.
  if (const char* t = std::getenv("TMPDIR"); t && *t == '/') temps.emplace_back(t);
  bool refused = false;
  for (const auto& t : temps) {
    std::error_code ec;
    fs::path canon = fs::weakly_canonical(t, ec);
    // Both spellings are tested, because the folder may be a link while the program path is
    // already resolved.
    refused |= below(t, exe) || (!ec && below(canon, exe));
  }
  std::string lower = exe.string();
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The slash requires a folder component ending in .zip: "/home/u/Pack.ZIP/kestrolane" is
  // refused, "/home/u/pack.zip.d/kestrolane" is not.
  refused |= lower.find(".zip/") != std::string::npos;
  if (refused) return std::unexpected("当前程序在临时目录或压缩包内运行，请先解压到文件夹再更新");
  return {};
}

std::expected<void, std::string> launch_apply_helper(const ApplyEnv& env, const fs::path& source,
                                                     const UpdateManifest& manifest) {
  if (!env.update_dir) return std::unexpected(env.update_dir.error());
  const fs::path& dir = *env.update_dir;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("创建更新目录失败: {}", os_error_words(ec)));
  const pid_t pid = ::getpid();
  const fs::path helper = dir / fmt::format("apply-{}-{}", pid, now_unix_ms());
  auto copied = copy_file_replacing(env.exe, helper);
  // Runs only after a good copy; copied then carries the error of either step.
  if (!copied) fs::permissions(helper, fs::perms(0755), fs::perm_options::replace, copied);
  if (copied) return std::unexpected(fmt::format("准备更新助手失败: {}", os_error_words(copied)));
  const fs::path ready = dir / fmt::format("helper-{}.ready", pid);
  // The name holds only this process id, so a file left by an earlier attempt would otherwise pass
  // for the new helper's signal.
  fs::remove(ready, ec);
  std::vector<std::string> args{"--apply-update", "--pid",          std::to_string(pid),
                                "--target",       env.exe.string(), "--source",
                                source.string(),  "--new-version",  manifest.version,
                                "--update-dir",   dir.string()};
  auto kind = parse_package_kind(manifest);
  // The tree folder is passed only when the manifest says Tree and the folder exists beside the
  // package; otherwise the helper gets the package alone.
  const fs::path tree = source.parent_path() / "tree";
  if (kind && *kind == PackageKind::Tree && fs::is_directory(tree, ec)) {
    args.push_back("--tree");
    args.push_back(tree.string());
  }
  auto child = spawn_detached(helper, args, std::nullopt);
  if (!child) return std::unexpected(fmt::format("启动更新助手失败: {}", child.error()));
  const auto deadline = std::chrono::steady_clock::now() + env.ready_wait;
  for (;;) {
    // Looked at before the exit, so a helper that signalled and then ended still counts as
    // started.
    if (fs::is_regular_file(ready, ec)) return {};
    if (auto exited = child_exit_text(*child)) {
      fs::remove(helper, ec);
      return std::unexpected(fmt::format("更新助手提前退出（{}）", *exited));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill_child(*child);
      fs::remove(helper, ec);
      return std::unexpected("更新助手启动超时");
    }
    std::this_thread::sleep_for(50ms);
  }
}

std::expected<void, std::string> run_apply_update(UpdateState& state, const ApplyEnv& env) {
  UpdateManifest manifest;
  fs::path package;
  {
    // The lock covers only the copying of manifest and path, so the state is free during the file
    // checks and the wait for the helper.
    auto g = lock_update_state(state);
    if (!g) return std::unexpected(g.error());
    if (!(*g)->manifest) return std::unexpected("请先检查更新");
    manifest = *(*g)->manifest;
    if (!(*g)->package_path) return std::unexpected("更新包尚未下载完成");
    package = *(*g)->package_path;
  }
  std::error_code ec;
  if (!fs::is_regular_file(package, ec)) return std::unexpected("更新文件不存在，请重新下载");
  if (env.exe.empty()) return std::unexpected("获取程序路径失败: 无法读取 /proc/self/exe");
  if (auto r = check_program_dir_writable(env); !r) return r;
  if (auto r = check_not_temp_or_zip(env.exe); !r) return r;
  return launch_apply_helper(env, package, manifest);
}

}  // namespace kl
