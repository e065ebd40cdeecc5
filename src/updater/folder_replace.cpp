/*
 * Swaps files in the program folder and undoes the swaps. Files are replaced through
 * copy_file_replacing, which builds a temporary file and renames it over the destination, so the
 * old content survives under any other name it has; the tree backup relies on this when it
 * hard-links old files instead of copying them. overwrite_tree fills a TreeBackup that
 * restore_tree_from_backup reads back, while the lib swap keeps its state only on disk, as the
 * lib.old folder. rollback_update uses both, then puts the old program file back, collecting
 * failures instead of stopping at the first.
 */
#include "updater/folder_replace.hpp"
#include "base/app_error.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace kl {

namespace fs = std::filesystem;

namespace {

// Must be read right after the failed call, since a later close or unlink may change errno.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

std::string text_of(const std::error_code& ec) {
  return os_error_words(ec);
}

std::error_code do_copy(const FolderOps& ops, const fs::path& from, const fs::path& to) {
  return ops.copy_file ? ops.copy_file(from, to) : copy_file_replacing(from, to);
}

std::error_code do_rename(const FolderOps& ops, const fs::path& from, const fs::path& to) {
  if (ops.rename) return ops.rename(from, to);
  return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
}

bool replace_is_regular(const fs::path& p) {
  std::error_code ec;
  // Looks at the entry itself, so a link to a regular file does not count as one. A missing path
  // or a failed lookup gives false.
  return fs::is_regular_file(fs::symlink_status(p, ec));
}
bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}
bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

void remove_tree_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// A destination may be replaced when it is missing or a regular file.
std::error_code replaceable(const fs::path& to) {
  std::error_code ec;
  auto st = fs::symlink_status(to, ec);
  // A failed lookup passes as replaceable; the copy that follows then reports the real error. A
  // link is answered with its own code, and whatever else is in the way, not just a folder, as
  // is_a_directory.
  if (ec || !fs::exists(st) || fs::is_regular_file(st)) return {};
  return std::make_error_code(fs::is_symlink(st) ? std::errc::too_many_symbolic_link_levels
                                                 : std::errc::is_a_directory);
}

// The backup of a file about to be replaced. The replacement arrives under a new name and is
// renamed over the file, so the old content can simply keep a second name (a hard link) in
// the backup folder: no bytes are copied. A copy where a link is not possible.
std::error_code keep_aside(const FolderOps& ops, const fs::path& file, const fs::path& saved) {
  // An injected copy_file turns the link off, so that tests see the backup as a copy they can make
  // fail. The name is unlinked first because link() refuses an existing one, and do_copy takes
  // over where linking fails, for example across file systems.
  if (!ops.copy_file) {
    ::unlink(saved.c_str());
    if (::link(file.c_str(), saved.c_str()) == 0) return {};
  }
  return do_copy(ops, file, saved);
}

// The backup back in place: linked under a temporary name beside the file and renamed over
// it, or copied where a link is not possible.
std::error_code put_back(const FolderOps& ops, const fs::path& saved, const fs::path& file) {
  // Linking under a second name leaves the saved file where it is, so the backup folder stays
  // complete until the caller has restored everything. A destination that may not be replaced goes
  // straight to do_copy, whose real copy refuses it with the fitting error.
  if (!ops.copy_file && !replaceable(file)) {
    fs::path tmp =
        file.parent_path() / fmt::format(".{}.{}.kltmp", file.filename().string(), ::getpid());
    ::unlink(tmp.c_str());
    if (::link(saved.c_str(), tmp.c_str()) == 0) {
      if (::rename(tmp.c_str(), file.c_str()) == 0) return {};
      ::unlink(tmp.c_str());
    }
  }
  return do_copy(ops, saved, file);
}

// The components of `entry` after those of `root`; none when it is not below the root.
std::optional<fs::path> relative_below(const fs::path& root, const fs::path& entry) {
  // Empty components, as a trailing slash leaves, are dropped before comparing. Root /u/tree/ has
  // the three parts "/", "u" and "tree"; entry /u/tree/lib/a.so has five, so parts 3 and 4 give
  // lib/a.so. An entry equal to the root gives none.
  std::vector<fs::path> r, e;
  for (const auto& c : root)
    if (!c.empty()) r.push_back(c);
  for (const auto& c : entry)
    if (!c.empty()) e.push_back(c);
  if (e.size() <= r.size() || !std::equal(r.begin(), r.end(), e.begin())) return std::nullopt;
  fs::path rel;
  for (std::size_t i = r.size(); i < e.size(); ++i) rel /= e[i];
  return rel;
}

// The recursive folder copy of the lib swap.
std::expected<void, std::string> copy_folder(const fs::path& from, const fs::path& to,
                                             const FolderOps& ops) {
  std::error_code ec;
  // A folder that already exists is no error here. What was copied before a failure stays in
  // place; replace_runtime_libs removes it.
  fs::create_directories(to, ec);
  if (ec) return std::unexpected(fmt::format("创建目录失败（{}）：{}", to.string(), text_of(ec)));
  fs::directory_iterator it(from, ec);
  if (ec) return std::unexpected(fmt::format("读取目录失败（{}）：{}", from.string(), text_of(ec)));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    // Links are not followed, and entries that are neither folder nor regular file are left out
    // without an error.
    auto st = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(st)) {
      if (auto r = copy_folder(p, to / p.filename(), ops); !r) return r;
    } else if (fs::is_regular_file(st)) {
      if (auto e = do_copy(ops, p, to / p.filename()))
        return std::unexpected(fmt::format("复制 {} 失败：{}", p.filename().string(), text_of(e)));
    }
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if it had
  // finished; only ec tells a broken listing from a complete one.
  if (ec) return std::unexpected(fmt::format("读取目录失败（{}）：{}", from.string(), text_of(ec)));
  return {};
}

}  // namespace

std::error_code copy_file_replacing(const fs::path& from, const fs::path& to) {
  if (auto e = replaceable(to)) return e;
  // O_NOFOLLOW makes the open fail when the last component is a link, so the content cannot come
  // from somewhere else.
  int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return last_error();
  struct stat st {};
  // Asked of the open descriptor, not the path, so size and mode belong to the very file being
  // read.
  if (::fstat(in, &st) != 0) {
    auto e = last_error();
    ::close(in);
    return e;
  }
  // The pid keeps two processes apart and the counter two copies within one process, also from
  // different threads. O_EXCL below refuses a name that is still taken.
  static std::atomic<unsigned> counter{0};
  // Placed in the destination's own folder because rename() works only within one file system.
  fs::path tmp = to.parent_path() /
                 fmt::format(".{}.{}-{}.kltmp", to.filename().string(), ::getpid(), counter++);
  const mode_t mode = st.st_mode & 07777;
  // Private to the owner while the content is incomplete; fchmod sets the final mode afterwards
  // and, unlike the mode given to open(), is not cut down by the umask.
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    auto e = last_error();
    ::close(in);
    return e;
  }
  std::error_code e;
  off_t left = st.st_size;
  while (left > 0) {
    // With no offset given, sendfile reads from the file position of `in` and moves it on, so each
    // round continues where the last one stopped. Requests are capped at 1 GiB and may transfer
    // less; `left` goes down by what was really sent.
    ssize_t n =
        ::sendfile(out, in, nullptr, static_cast<std::size_t>(std::min<off_t>(left, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      e = last_error();
      break;
    }
    if (n == 0) break;  // the file shrank while being copied
    left -= n;
  }
  if (!e && ::fchmod(out, mode) != 0) e = last_error();
  ::close(in);
  // Closing can report a write error that was held back until now, so it must be checked before
  // the rename. An earlier error is kept, as it is the cause.
  if (::close(out) != 0 && !e) e = last_error();
  if (!e && ::rename(tmp.c_str(), to.c_str()) != 0) e = last_error();
  // After a successful rename the temporary name no longer exists, so only a failure has something
  // to remove.
  if (e) ::unlink(tmp.c_str());
  return e;
}

std::expected<void, std::string> overwrite_tree(const fs::path& root, const fs::path& current,
                                                const fs::path& program, TreeBackup& backup,
                                                const FolderOps& ops) {
  std::error_code ec;
  fs::directory_iterator it(current, ec);
  if (ec) return std::unexpected(fmt::format("读取更新目录失败: {}", text_of(ec)));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path entry = it->path();
    auto st = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(st)) {
      // `root` stays the same while `current` goes down, so the recorded paths are relative to the
      // top of the package at any depth. The first error ends the whole walk, and `backup` then
      // holds what was done so far for the caller to undo.
      if (auto r = overwrite_tree(root, entry, program, backup, ops); !r) return r;
      continue;
    }
    if (!fs::is_regular_file(st)) continue;
    auto rel = relative_below(root, entry);
    if (!rel) return std::unexpected("更新文件路径异常");
    // A ".." or a rooted part joined to `program` could lead out of the program folder.
    for (const auto& part : *rel)
      if (part == ".." || part.has_root_path() || part.has_root_name())
        return std::unexpected("更新文件路径非法");
    const fs::path dest = program / *rel;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("创建程序目录失败: {}", text_of(ec)));
    if (replace_is_regular(dest)) {
      const fs::path saved = backup.dir / *rel;
      fs::create_directories(saved.parent_path(), ec);
      if (ec) return std::unexpected(fmt::format("创建备份目录失败: {}", text_of(ec)));
      if (auto e = keep_aside(ops, dest, saved))
        return std::unexpected(fmt::format("备份旧文件失败（{}）：{}", rel->string(), text_of(e)));
      // Listed once its backup exists but before the new file is written, so the undo has a saved
      // file for each entry and also covers a write that fails below.
      backup.overwritten.push_back(*rel);
    } else {
      backup.created.push_back(*rel);
    }
    // The backup may be a hard link to `dest`, the same file under two names. Writing into `dest`
    // directly would change the backup as well; the real copy renames a new file over it and
    // leaves the old content to the backup.
    if (auto e = do_copy(ops, entry, dest))
      return std::unexpected(fmt::format("写入新文件失败（{}）：{}", rel->string(), text_of(e)));
  }
  if (ec) return std::unexpected(fmt::format("读取更新目录失败: {}", text_of(ec)));
  return {};
}

std::vector<std::string> restore_tree_from_backup(const TreeBackup& backup, const fs::path& program,
                                                  const FolderOps& ops) {
  std::vector<std::string> failures;
  // Only files are listed, so folders made for them stay behind.
  for (auto it = backup.created.rbegin(); it != backup.created.rend(); ++it) {
    const fs::path p = program / *it;
    // A file is listed before it is written, so one that never arrived is no failure.
    if (!exists_no_follow(p)) continue;
    std::error_code ec;
    fs::remove(p, ec);
    if (ec) failures.push_back(fmt::format("删除新文件失败（{}）：{}", it->string(), text_of(ec)));
  }
  for (const auto& rel : backup.overwritten) {
    const fs::path saved = backup.dir / rel;
    if (!replace_is_regular(saved)) {
      failures.push_back(fmt::format("旧文件备份丢失（{}）", rel.string()));
      continue;
    }
    if (auto e = put_back(ops, saved, program / rel))
      failures.push_back(fmt::format("恢复旧文件失败（{}）：{}", rel.string(), text_of(e)));
  }
  // After any failure the backup folder is kept, since it may hold the only copy of an old file.
  if (failures.empty()) remove_tree_quietly(backup.dir);
  return failures;
}

std::expected<LibsOutcome, std::string> replace_runtime_libs(const fs::path& package,
                                                             const fs::path& program,
                                                             const FolderOps& ops) {
  const fs::path fresh = package / "lib";
  if (!is_folder(fresh)) return LibsOutcome::NotInPackage;
  const fs::path lib = program / "lib";
  const fs::path old = lib_old_path(program);
  // Renaming a folder onto one that is not empty fails, so a leftover lib.old has to go first.
  if (exists_no_follow(old)) remove_tree_quietly(old);
  // Moved, not copied: libraries that a running process has mapped keep their content under the
  // new name. Without a lib folder there is nothing to keep.
  if (is_folder(lib))
    if (auto e = do_rename(ops, lib, old))
      return std::unexpected(
          fmt::format("备份旧运行库失败：{}（旧运行库未动，仍在：{}）", text_of(e), lib.string()));
  auto copied = copy_folder(fresh, lib, ops);
  if (copied) return LibsOutcome::Replaced;
  // The half-copied folder must go before lib.old can take its name back.
  remove_tree_quietly(lib);
  if (!is_folder(old)) return std::unexpected(fmt::format("替换运行库失败：{}", copied.error()));
  // When this fails too, lib.old stays on disk, and rollback_update finds it there and tries again
  // with retries.
  if (auto e2 = do_rename(ops, old, lib))
    return std::unexpected(fmt::format("替换运行库失败：{}；恢复旧运行库也失败：{}（备份仍在：{}）",
                                       copied.error(), text_of(e2), old.string()));
  return std::unexpected(fmt::format("替换运行库失败：{}（已恢复旧运行库）", copied.error()));
}

std::string rollback_update(const fs::path& target, const fs::path& old_copy,
                            const fs::path& program, const std::optional<TreeBackup>& backup,
                            const fs::path& log, std::string_view reason, const FolderOps& ops) {
  // Tree, lib and program file are handled on their own: a failure in one is recorded and the next
  // is still tried. A single record is enough to report the rollback as failed.
  std::vector<std::string> records;
  if (backup) {
    auto texts = restore_tree_from_backup(*backup, program, ops);
    records.insert(records.end(), texts.begin(), texts.end());
  }
  const fs::path lib = program / "lib";
  const fs::path old_lib = lib_old_path(program);
  if (is_folder(old_lib)) {
    const fs::path aside = lib.string() + fmt::format(".new-{}", ::getpid());
    bool go_on = true;
    if (exists_no_follow(lib)) {
      auto moved = rename_with_retry(lib, aside, ops.retry);
      // A failed move matters only if a lib folder is still there. If it is gone, the name is free
      // and the old folder can go back.
      if (!moved && exists_no_follow(lib)) {
        records.push_back(
            fmt::format("回滚失败：新运行库目录被占用，未做任何改动（{}）—— 请关闭杀毒软件后重试",
                        moved.error()));
        go_on = false;
      }
    }
    if (go_on) {
      auto back = rename_with_retry(old_lib, lib, ops.retry);
      if (back) {
        remove_tree_quietly(aside);
      } else {
        // The new folder returns to its place so that the program is not left without any
        // libraries; lib.old keeps the old ones.
        if (exists_no_follow(aside)) (void)do_rename(ops, aside, lib);
        records.push_back(fmt::format("回滚旧运行库失败：{}（旧运行库备份仍在：{}）", back.error(),
                                      old_lib.string()));
      }
    }
  }
  if (!exists_no_follow(old_copy)) {
    records.emplace_back("没有可回滚的备份");
  } else {
    const fs::path aside = target.string() + ".bad";
    bool go_on = true;
    auto moved = rename_with_retry(target, aside, ops.retry);
    // As with lib, a target that is already missing does not stop the rollback; only one that
    // cannot be moved away does.
    if (!moved && exists_no_follow(target)) {
      records.push_back(fmt::format(
          "回滚失败：新版本文件被占用，未做任何改动（{}）—— 请关闭杀毒软件后重试", moved.error()));
      go_on = false;
    }
    if (go_on) {
      // The new file waits as ".bad" until the old one is back. If that rename fails it returns to
      // the target name, so that there is still a program to start.
      auto back = rename_with_retry(old_copy, target, ops.retry);
      if (back) {
        std::error_code ec;
        fs::remove(aside, ec);
      } else {
        (void)do_rename(ops, aside, target);
        records.push_back(fmt::format("回滚旧版本失败：{}（旧版本备份仍在：{}）", back.error(),
                                      old_copy.string()));
      }
    }
  }
  if (records.empty()) {
    std::string text = fmt::format("{}，已回滚到旧版本", reason);
    append_apply_log(log, text);
    return text;
  }
  std::string joined;
  for (const auto& r : records) {
    if (!joined.empty()) joined += "；";
    joined += r;
  }
  // The log gets the reason and the joined failures; only the returned text adds the advice to
  // install the old version by hand.
  append_apply_log(log, fmt::format("{}，回滚失败：{}", reason, joined));
  return fmt::format("{}，回滚失败：{}。请手动下载并覆盖安装旧版本", reason, joined);
}

}  // namespace kl
