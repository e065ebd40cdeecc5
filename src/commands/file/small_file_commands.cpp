// file_exists, path_is_dir, list_dir, file_stamp and sha256_file: questions about the file
// system that open nothing for writing.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/blocking.hpp"
#include "base/file_helpers.hpp"
#include "base/json_text.hpp"
#include "base/path_text.hpp"
#include "base/utf8.hpp"
#include "commands/file/file_commands.hpp"
#include "text/text_case.hpp"

namespace kl {

namespace {

bool stat_path(const std::string& path, struct stat& st) {
  return ::stat(path_from_text(path).c_str(), &st) == 0;
}

CommandOutcome file_exists(CommandCall& call) {
  struct stat st{};
  const bool yes = stat_path(call.args.get<std::string>("path"), st) && !S_ISDIR(st.st_mode);
  return reply_raw(yes ? "true" : "false");
}

CommandOutcome path_is_dir(CommandCall& call) {
  struct stat st{};
  const bool yes = stat_path(call.args.get<std::string>("path"), st) && S_ISDIR(st.st_mode);
  return reply_raw(yes ? "true" : "false");
}

// Whether a listed entry is a folder: links are followed; an entry whose target cannot be
// read counts as a folder only when it is one itself (not a link).
bool entry_is_dir(int dir_fd, const struct dirent* e) {
  if (e->d_type == DT_DIR) return true;
  if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) return false;
  struct stat st{};
  if (::fstatat(dir_fd, e->d_name, &st, 0) == 0) return S_ISDIR(st.st_mode);
  return ::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// The folders, then everything else, each in the order of the lower-cased names compared as
// UTF-8 bytes (stable: names equal after lower-casing keep the listing's order). Names and keys
// are kept in two shared buffers and the order is sorted as indices: a folder of 100,000
// entries costs a handful of allocations, not three per entry.
// A name that is not UTF-8 is shown with U+FFFD and its path goes out escaped (path_text.hpp),
// so that opening it reaches the same bytes.
std::expected<std::string, std::string> list_folder(const std::string& folder) {
  const std::string folder_bytes = path_from_text(folder);
  DIR* d = ::opendir(folder_bytes.c_str());
  if (!d) return std::unexpected(fmt::format("读不了这个目录：{}", os_error_text(errno)));
  const int dir_fd = ::dirfd(d);
  struct Listed {
    std::size_t name_at, name_size, key_at, key_size;
    bool dir;
    std::string odd_path;  // the escaped path text, when the name or the folder is not UTF-8
  };
  const bool plain_folder = folder_bytes == folder;
  std::vector<Listed> listed;
  std::string names, keys;
  for (;;) {
    errno = 0;
    const struct dirent* e = ::readdir(d);
    if (!e) break;
    const std::string_view raw = e->d_name;
    if (raw == "." || raw == "..") continue;
    Listed entry{names.size(), 0, keys.size(), 0, entry_is_dir(dir_fd, e), {}};
    if (is_valid_utf8(raw)) {
      names.append(raw);
    } else {
      names.append(utf8_lossy(raw));
    }
    if (!plain_folder || !is_valid_utf8(raw)) {
      std::string bytes = folder_bytes;
      if (bytes.empty() || bytes.back() != '/') bytes += '/';
      bytes.append(raw);
      entry.odd_path = path_to_text(bytes);
    }
    entry.name_size = names.size() - entry.name_at;
    const std::string_view name(names.data() + entry.name_at, entry.name_size);
    append_unicode_lower(keys, name);
    entry.key_size = keys.size() - entry.key_at;
    listed.push_back(entry);
  }
  ::closedir(d);
  std::vector<std::uint32_t> order(listed.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  auto key_of = [&](const Listed& e) { return std::string_view(keys.data() + e.key_at, e.key_size); };
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
    const Listed& a = listed[x];
    const Listed& b = listed[y];
    if (a.dir != b.dir) return a.dir;
    return key_of(a) < key_of(b);
  });

  // The folder came in as JSON text, so it is valid UTF-8 and its path prefix is escaped once:
  // the escaping of folder + "/" + name is the two escapings joined.
  std::string prefix;
  append_json_string(prefix, !folder.empty() && folder.back() == '/' ? folder : folder + "/");
  prefix.pop_back();  // the closing quote: the name's escaping continues the string
  std::string out;
  out.reserve(listed.size() * (prefix.size() + 40) + names.size() * 2 + 2);
  out += '[';
  std::string escaped;
  for (std::uint32_t i : order) {
    const Listed& e = listed[i];
    if (out.size() > 1) out += ',';
    escaped.clear();
    append_json_string(escaped, std::string_view(names.data() + e.name_at, e.name_size));
    out += "{\"name\":";
    out += escaped;
    out += ",\"path\":";
    if (e.odd_path.empty()) {
      out += prefix;
      out.append(escaped, 1);
    } else {
      append_json_string(out, e.odd_path);
    }
    out += e.dir ? ",\"isDir\":true}" : ",\"isDir\":false}";
  }
  out += ']';
  return out;
}

CommandOutcome list_dir(CommandCall& call) {
  const std::string path = call.args.get<std::string>("path");
  // A large or slow folder (a network mount) is listed on the blocking pool, not in the bridge.
  auto listed = run_blocking<std::string>(call.state, "列目录的任务失败：{}", [&path]() -> AppResult<std::string> {
    auto r = list_folder(path);
    if (!r) return std::unexpected(app_error(AppErrorKind::Io, std::move(r.error())));
    return std::move(*r);
  });
  if (!listed) return fail_text(listed.error().message);
  return reply_raw(std::move(*listed));
}

CommandOutcome file_stamp(CommandCall& call) {
  const std::string long_path = to_long_path(call.args.get<std::string>("path")).path;
  struct stat st{};
  // Metadata only: a pipe or device answers without being opened.
  if (::stat(long_path.c_str(), &st) != 0) return fail_app(io_error_with_context("无法访问文件：", errno));
  std::string out = "{\"mtime\":";
  const auto ms = timespec_to_unix_ms(st.st_mtim);
  out += ms ? std::to_string(*ms) : "null";
  out += ",\"size\":" + std::to_string(static_cast<std::uint64_t>(st.st_size)) + "}";
  return reply_raw(std::move(out));
}

CommandOutcome sha256_file(CommandCall& call) {
  const std::string long_path = to_long_path(call.args.get<std::string>("path")).path;
  auto digest = run_blocking<std::string>(call.state, "计算文件哈希的任务失败：{}", [long_path]() -> AppResult<std::string> {
    auto h = sha256_file_hex(long_path);
    if (!h) return std::unexpected(app_error(AppErrorKind::Io, std::move(h.error())));
    return std::move(*h);
  });
  if (!digest) return fail_app(digest.error());
  return reply_json(nlohmann::json(*digest));
}

}  // namespace

void register_small_file_commands(CommandRegistry& r) {
  r.add("file_exists", file_exists);
  r.add("path_is_dir", path_is_dir);
  r.add("list_dir", list_dir);
  r.add("file_stamp", file_stamp);
  r.add("sha256_file", sha256_file);
}

}  // namespace kl
