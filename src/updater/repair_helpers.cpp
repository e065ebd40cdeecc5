/*
 * Builds the paths of the updater's backup and staged files, renames with patience, and writes the
 * apply log. The path functions only compute names and touch nothing on disk.
 * log_startup_recovery() goes through update_dir() and append_apply_log(), and a failure on that
 * way is dropped so that logging cannot disturb the caller.
 */
#include "updater/repair_helpers.hpp"
#include "base/app_error.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace kl {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The lead byte gives the length and each following byte must have the form 10xxxxxx. E4 BD A0
// passes; a name ending after E4 BD fails because three bytes are needed.
bool valid_utf8_name(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80             ? 1
                      : (c & 0xE0) == 0xC0 ? 2
                      : (c & 0xF0) == 0xE0 ? 3
                      : (c & 0xF8) == 0xF0 ? 4
                                           : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// The suffix is appended, not swapped for an extension: "app.bin" gives "app.bin.old". The result
// stays in the executable's own folder.
fs::path sibling_with_suffix(const fs::path& exe, std::string_view suffix) {
  std::string name = exe.filename().native();
  if (name.empty() || name == "." || name == ".." || !valid_utf8_name(name))
    name = std::string(kDefaultExeName);
  return exe.parent_path() / (name + std::string(suffix));
}

}  // namespace

std::expected<fs::path, std::string> update_dir(const fs::path& data_dir) {
  if (data_dir.empty()) return std::unexpected("无法确定数据目录");
  return data_dir / "update";
}

fs::path old_exe_path(const fs::path& exe) {
  return sibling_with_suffix(exe, ".old");
}
fs::path new_exe_path(const fs::path& exe) {
  return sibling_with_suffix(exe, ".new");
}
fs::path lib_old_path(const fs::path& folder) {
  return folder / "lib.old";
}

std::expected<void, std::string> rename_with_retry(const fs::path& from, const fs::path& to,
                                                   const RetryPacing& pacing) {
  // Each hook left empty in pacing is replaced on its own, so a test can fake the clock and keep
  // the real rename.
  auto now = pacing.now ? pacing.now : [] { return std::chrono::steady_clock::now(); };
  auto sleep = pacing.sleep ? pacing.sleep
                            : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  auto rename = pacing.rename ? pacing.rename : [](const fs::path& a, const fs::path& b) {
    return ::rename(a.c_str(), b.c_str()) == 0 ? 0 : errno;
  };
  const auto deadline = now() + 30s;
  // The rename is tried before the clock is checked, so it runs at least once. If time moves only
  // by the sleeps, the tries fall at 0, 0.1 and so on up to 30.0 s, 301 in all.
  for (;;) {
    int err = rename(from, to);
    if (err == 0) return {};
    if (now() >= deadline)
      return std::unexpected(fmt::format("程序文件被占用（{}）", os_error_words(err)));
    sleep(100ms);
  }
}

std::string apply_log_stamp(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&tt, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 give "202503".
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

void append_apply_log(const fs::path& log_file, std::string_view message) {
  int fd = ::open(log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  // A missing folder ends here too, since O_CREAT makes only the file.
  if (fd < 0) return;
  std::string line =
      fmt::format("[{}] {}\n", apply_log_stamp(std::chrono::system_clock::now()), message);
  // One write with O_APPEND: lines of the helper and of a starting program do not mix.
  [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

void log_startup_recovery(const fs::path& data_dir, std::string_view message) {
  auto dir = update_dir(data_dir);
  if (!dir) return;
  append_apply_log(*dir / "apply.log", std::string(kStartupRecoveryPrefix) + std::string(message));
}

}  // namespace kl
