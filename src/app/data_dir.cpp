/*
 * Picks the folder that holds the program's data and keeps it for the life of the process.
 * choose_data_dir prefers the program's own folder and otherwise creates the fallback; a candidate
 * is judged by creating a real file in it. The result is stored once behind g_once. app_data_dir
 * resolves the default when nothing has been resolved yet, so a forced folder must be set before
 * its first call.
 */
#include "app/data_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "base/ids.hpp"

namespace kl {

namespace fs = std::filesystem;

bool dir_is_writable(const fs::path& dir) {
  fs::path probe = dir / (".kestrolane-write-probe-" + format_hex_id());
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::unlink(probe.c_str());
  ::close(fd);
  return true;
}

bool is_system_folder(const fs::path& dir) {
  std::error_code ec;
  fs::path canon = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  if (ec) return false;
  auto it = canon.begin();
  if (it == canon.end() || ++it == canon.end()) return false;  // skip the root "/"
  const std::string top = it->string();
  static constexpr std::string_view kSystemTops[] = {"usr", "bin", "sbin", "lib", "lib32", "lib64",
                                                    "libx32", "opt"};
  bool system_tree = false;
  for (auto t : kSystemTops) system_tree = system_tree || top == t;
  if (!system_tree) return false;
  struct stat st{};
  if (::stat(canon.c_str(), &st) != 0) return false;
  // Below /opt, a folder owned by uid 1000 gives false here, so a user's own install there can
  // still hold its data.
  return st.st_uid == 0;
}

fs::path program_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return ".";
  return exe.parent_path();
}

fs::path fallback_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "Kestrolane";
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".local" / "share" / "Kestrolane";
  return fs::path(".") / "Kestrolane";
}

DataDir choose_data_dir(const fs::path& program_folder, const fs::path& fallback_folder) {
  // The system-folder test comes first, so no probe file is written into such a folder even when
  // root runs the program.
  if (!is_system_folder(program_folder) && dir_is_writable(program_folder))
    return DataDir{program_folder, true, false};
  std::error_code ec;
  fs::create_directories(fallback_folder, ec);  // a failure shows in the probe below
  return DataDir{fallback_folder, dir_is_writable(fallback_folder), true};
}

namespace {

std::once_flag g_once;
DataDir g_data_dir;

}  // namespace

bool init_app_data_dir(std::optional<fs::path> forced) {
  bool ran = false;
  std::call_once(g_once, [&] {
    // Set only in the call that resolved the folder; later callers return false.
    ran = true;
    if (forced) {
      std::error_code ec;
      fs::create_directories(*forced, ec);
      g_data_dir = DataDir{*forced, dir_is_writable(*forced), *forced != program_dir()};
    } else {
      g_data_dir = choose_data_dir(program_dir(), fallback_data_dir());
    }
  });
  return ran;
}

DataDir app_data_dir() {
  init_app_data_dir();
  return g_data_dir;
}

}  // namespace kl
