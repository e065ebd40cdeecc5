/*
 * Carries one update through from a separate process: the arguments are parsed and checked against
 * the helper's own location, and only then is the ready file written and the old process waited
 * for. The program file, the tree and the lib folder are touched after that wait, in this order. A
 * failure up to the swap of the program file needs no undo; later ones go through rollback_update,
 * which works from the old copy, the lib.old folder and the optional tree backup. On success those
 * backups are deleted only once the new version has written its ok marker.
 */
#include "updater/apply_helper.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/exe_path.hpp"
#include "base/utf8.hpp"
#include "updater/folder_replace.hpp"
#include "updater/package_checks.hpp"
#include "updater/process_spawn.hpp"
#include "updater/update_markers.hpp"
#include "base/app_error.hpp"

namespace kl {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Follows links, unlike the checks in folder_replace.cpp; a failed lookup counts as not regular.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// A path that cannot be resolved comes back as given, so comparing it with the canonical helper
// folder ends in a refusal rather than an error.
fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return ec ? p : c;
}

// Whether `inner` lies below `outer`, comparing whole components.
bool inside(const fs::path& outer, const fs::path& inner) {
  // With a plain text prefix, outer /a/update would also take in /a/update-2/x; here "update" and
  // "update-2" differ as components. A path is not inside itself: for equal paths both iterators
  // end together and the answer is false.
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;
    if (i == inner.end() || *o != *i) return false;
  }
  return i != inner.end();
}

bool has_elf_magic(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  char head[4] = {};
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x
  // escape. A file shorter than four bytes fails the read and counts as no ELF file.
  return in.read(head, 4) && std::memcmp(head,
                                         "\x7f"
                                         "ELF",
                                         4) == 0;
}

struct Checked {
  fs::path helper_folder;  // canonical
};

// Ties three places together: the helper must sit in the folder given as --update-dir, the new
// files must lie below that folder, and `rule` applied to the target's folder must lead to the
// same one. A helper pointed at a program that uses another update folder therefore refuses before
// it replaces anything.
std::expected<Checked, std::string> check_helper(const ApplyHelperArgs& a,
                                                 const UpdateFolderRule& rule) {
  if (a.pid == 0) return std::unexpected("pid 无效");
  auto self = current_exe_path();
  if (!self) return std::unexpected("无法获取助手自身路径");
  const std::string name = self->filename().native();
  if (!is_valid_utf8(name) || name.size() < 6 || !name.starts_with("apply-"))
    return std::unexpected("助手不是由主进程按约定命名启动的");
  if (!self->has_parent_path()) return std::unexpected("助手路径异常");
  std::error_code ec;
  fs::path folder = fs::canonical(self->parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("助手所在目录无效：{}", os_error_words(ec)));
  if (canonical_or_same(a.update_folder) != folder)
    return std::unexpected("--update-dir 与助手实际所在目录不一致");
  if (!is_regular(a.target)) return std::unexpected("目标程序不存在");
  if (!has_elf_magic(a.target)) return std::unexpected("目标不是 exe");
  if (!is_main_exe_name(a.target.filename().native())) return std::unexpected("目标程序名异常");
  if (!is_regular(a.source)) return std::unexpected("新版本文件不存在");
  // Resolved before the inside test, so that links and ".." cannot make a file elsewhere look as
  // if it lay below the folder.
  fs::path source = fs::canonical(a.source, ec);
  if (ec) return std::unexpected(fmt::format("新版本路径无效：{}", os_error_words(ec)));
  if (!inside(folder, source)) return std::unexpected("新版本文件不在更新目录内");
  if (a.tree) {
    if (!fs::is_directory(*a.tree, ec)) return std::unexpected("更新目录不存在");
    fs::path tree = fs::canonical(*a.tree, ec);
    if (ec) return std::unexpected(fmt::format("更新目录无效：{}", os_error_words(ec)));
    if (!inside(folder, tree)) return std::unexpected("更新目录路径非法");
  }
  if (!is_main_exe_name(a.source.filename().native())) return std::unexpected("新版本文件名异常");
  if (!a.target.has_parent_path()) return std::unexpected("目标路径异常");
  fs::path expected = rule(a.target.parent_path());
  if (canonical_or_same(expected) != folder)
    return std::unexpected(
        fmt::format("助手不在目标程序的更新目录内（应为：{}）", expected.string()));
  return Checked{folder};
}

// The program file: old copy kept beside it, the new one staged and renamed over it.
std::expected<void, std::string> replace_program(const fs::path& target, const fs::path& source,
                                                 const RetryPacing& retry) {
  // The target is copied aside, not moved, so a program stays under its name until the final
  // rename swaps it in one step. A failure before or at that rename leaves the old file as it was,
  // which is what the error texts promise.
  const fs::path old_copy = old_exe_path(target);
  std::error_code ec;
  // Also clears a link left under this name, which copy_file_replacing would refuse to replace.
  fs::remove(old_copy, ec);
  if (auto e = copy_file_replacing(target, old_copy))
    return std::unexpected(
        fmt::format("备份旧版本失败：{}（旧版本未动，仍在：{}）", os_error_words(e), target.string()));
  const fs::path staged = new_exe_path(target);
  fs::remove(staged, ec);
  auto e = copy_file_replacing(source, staged);
  // The copy takes over the mode of the source, which may lack the execute bits, so the mode is
  // set before the file gets its final name.
  if (!e) fs::permissions(staged, fs::perms(0755), fs::perm_options::replace, e);
  if (e) {
    fs::remove(staged, ec);
    return std::unexpected(
        fmt::format("暂存新版本失败：{}（旧版本未动，仍在：{}）", os_error_words(e), target.string()));
  }
  if (auto r = rename_with_retry(staged, target, retry); !r) {
    fs::remove(staged, ec);
    return std::unexpected(
        fmt::format("换上新版本失败：{}（旧版本未动，仍在：{}）", r.error(), target.string()));
  }
  return {};
}

bool wait_for_ok_marker(const fs::path& marker, pid_t process, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The marker is looked for before the exit check, so a program that confirmed itself and then
    // ended still counts as started. One that ends without a marker stops the wait at once instead
    // of using up the limit.
    if (is_regular(marker)) return true;
    if (child_exit_text(process)) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(200ms);
  }
}

std::expected<pid_t, std::string> start_program(const fs::path& exe) {
  auto pid = spawn_detached(exe, {}, exe.parent_path());
  if (!pid) return std::unexpected(fmt::format("启动程序失败：{}", pid.error()));
  return pid;
}

}  // namespace

std::optional<ApplyHelperArgs> read_apply_helper_args(std::span<const std::string> args) {
  std::optional<std::string> pid, target, source, version, folder, tree;
  // Starts at 1 to skip the program name. When a flag is repeated the last value wins.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::optional<std::string>* slot = a == "--pid"           ? &pid
                                       : a == "--target"      ? &target
                                       : a == "--source"      ? &source
                                       : a == "--new-version" ? &version
                                       : a == "--update-dir"  ? &folder
                                       : a == "--tree"        ? &tree
                                                              : nullptr;
    // An unknown word is skipped alone, and a flag that comes last has no value and is ignored.
    // The word after a known flag is taken as its value even if it looks like a flag: "--pid
    // --target" makes the pid "--target", which the number check below refuses.
    if (!slot || i + 1 >= args.size()) continue;
    *slot = args[++i];
  }
  if (!pid || !is_valid_utf8(*pid)) return std::nullopt;
  std::string_view digits = *pid;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The number must use up the whole text: "+42" gives 42, while "+", "-1", "12x" and "4294967296"
  // (one above the 32-bit range) are refused.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  if (!target || !source || !version || !is_valid_utf8(*version) || !folder) return std::nullopt;
  ApplyHelperArgs out{value, *target, *source, *version, *folder, std::nullopt};
  if (tree) out.tree = fs::path(*tree);
  return out;
}

int run_apply_helper(std::span<const std::string> argv, const UpdateFolderRule& rule,
                     const HelperTiming& timing) {
  auto args = read_apply_helper_args(argv);
  if (!args) return 2;
  std::error_code ec;
  // Created before the checks so that a refusal can be logged too.
  fs::create_directories(args->update_folder, ec);
  const fs::path log = args->update_folder / "apply.log";
  auto say = [&](std::string_view line) { append_apply_log(log, line); };
  say(fmt::format("start pid={} target={} source={} new={}", args->pid, args->target.string(),
                  args->source.string(), args->new_version));
  auto checked = check_helper(*args, rule);
  if (!checked) {
    say(fmt::format("参数校验失败：{}", checked.error()));
    return 2;
  }
  {
    // Written only after the checks have passed; the name carries the pid of the old process, not
    // the helper's own.
    const fs::path ready = args->update_folder / fmt::format("helper-{}.ready", args->pid);
    std::ofstream out(ready, std::ios::binary | std::ios::trunc);
    out << "ready";
    // Closed before the test because buffered bytes may reach the disk only here, and a full disk
    // would otherwise go unnoticed.
    out.close();
    if (!out) {
      say(fmt::format("写 ready 标记失败：{}", os_error_words(errno)));
      return 2;
    }
  }
  // Nothing has been replaced yet, so a timeout can simply give up.
  if (!wait_process_end(static_cast<pid_t>(args->pid), timing.old_process)) {
    say("等待旧进程退出超时，放弃本次更新");
    return 2;
  }
  std::this_thread::sleep_for(timing.settle);

  const fs::path& target = args->target;
  const fs::path old_copy = old_exe_path(target);
  const std::string& version = args->new_version;
  // The old program is still in place when this fails, so it is started again without a rollback.
  if (auto r = replace_program(target, args->source, timing.rename_retry); !r) {
    std::string text = fmt::format("替换程序失败：{}", r.error());
    say(text);
    write_failure_marker(args->update_folder, version, text);
    if (auto started = start_program(target); !started)
      say(fmt::format("替换失败后拉起旧版本也失败：{}", started.error()));
    return 1;
  }
  say("程序文件已替换");

  const fs::path program = target.parent_path();
  FolderOps ops;
  ops.retry = timing.rename_retry;
  // Filled only when the whole tree step has succeeded. A tree copy that fails midway is undone
  // from `b` on the spot, and rollback_update then gets no tree to restore a second time.
  std::optional<TreeBackup> backup;
  auto fail = [&](std::string_view reason) {
    std::string text = rollback_update(target, old_copy, program, backup, log, reason, ops);
    write_failure_marker(args->update_folder, version, text);
    if (auto started = start_program(target); !started)
      say(fmt::format("回滚后拉起旧版本失败：{}", started.error()));
    return 1;
  };

  if (args->tree) {
    TreeBackup b;
    b.dir = args->update_folder / "tree-backup";
    // Files left from an earlier update would otherwise mix with this backup.
    fs::remove_all(b.dir, ec);
    fs::create_directories(b.dir, ec);
    std::expected<void, std::string> step;
    if (ec)
      step = std::unexpected(fmt::format("创建更新备份目录失败: {}", os_error_words(ec)));
    else
      step = overwrite_tree(*args->tree, *args->tree, program, b, ops);
    if (!step) {
      // A set ec means the backup folder could not be made and no file was copied, so there is
      // nothing to restore.
      if (!ec) restore_tree_from_backup(b, program, ops);
      say(fmt::format("覆盖完整目录失败：{}", step.error()));
      return fail("覆盖完整目录失败");
    }
    say(fmt::format("完整目录已覆盖（覆盖 {} 个、新建 {} 个）", b.overwritten.size(),
                    b.created.size()));
    backup = std::move(b);
  }

  auto libs = replace_runtime_libs(args->source.parent_path(), program, ops);
  if (!libs) {
    say(fmt::format("替换运行库失败：{}", libs.error()));
    return fail("替换运行库失败");
  }
  say(*libs == LibsOutcome::Replaced ? "运行库已替换" : "本次更新包不含 lib/，跳过运行库");

  say("启动新版本");
  const fs::path ok = args->update_folder / ok_marker_name(version);
  // A marker left by an earlier try of the same version would confirm this start before the
  // program has done anything.
  fs::remove(ok, ec);
  auto started = start_program(target);
  if (!started) {
    say(fmt::format("启动新版本失败：{}", started.error()));
    return fail("新版启动失败");
  }
  if (wait_for_ok_marker(ok, *started, timing.ok_marker)) {
    fs::remove(ok, ec);
    fs::remove(old_copy, ec);
    fs::remove_all(lib_old_path(program), ec);
    if (backup) fs::remove_all(backup->dir, ec);
    say("更新成功");
    return 0;
  }
  say("新版未在超时内上报首帧（或实际版本与清单不一致），回滚");
  // Stopped first, so that the new version is not running while its files are swapped back and the
  // old version starts.
  kill_child(*started);
  std::string text = rollback_update(target, old_copy, program, backup, log,
                                     "新版启动失败或版本与更新包不一致", ops);
  // The new version may have written its marker just after the wait ended; it must not outlive the
  // rollback.
  fs::remove(ok, ec);
  write_failure_marker(args->update_folder, version, text);
  if (auto again = start_program(target); !again)
    say(fmt::format("回滚后拉起旧版本失败：{}", again.error()));
  return 1;
}

}  // namespace kl
