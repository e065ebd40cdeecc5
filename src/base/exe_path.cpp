/*
 * Reads the /proc/self/exe link and strips the kernel's deletion mark.
 */
#include "base/exe_path.hpp"

#include <string>
#include <string_view>
#include <system_error>

namespace kl {

namespace fs = std::filesystem;

std::optional<fs::path> current_exe_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  std::string s = p.native();
  constexpr std::string_view deleted = " (deleted)";
  // A file really named with this ending still exists, so its name is kept whole.
  if (s.ends_with(deleted) && !fs::exists(p, ec)) s.resize(s.size() - deleted.size());
  return fs::path(s);
}

}  // namespace kl
