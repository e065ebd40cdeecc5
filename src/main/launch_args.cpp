/*
 * Copies the command line into strings and picks switches and launch files out of them by plain
 * byte comparison and a file test.
 */
#include "main/launch_args.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "base/path_text.hpp"

namespace kl {

std::vector<std::string> process_args(int argc, char** argv) {
  std::vector<std::string> out;
  out.reserve(argc > 0 ? static_cast<size_t>(argc) : 0);
  // A null entry becomes an empty string, so later arguments keep their positions.
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i] ? argv[i] : "");
  return out;
}

bool has_switch(std::span<const std::string> args, std::string_view flag) {
  return std::ranges::any_of(args, [&](const std::string& a) { return a == flag; });
}

bool wants_apply_update(std::span<const std::string> args) {
  return has_switch(args, kApplyUpdateSwitch);
}

std::vector<std::string> collect_launch_files(std::span<const std::string> args) {
  std::vector<std::string> out;
  // For [program, "--x", "a.txt"] only a.txt can be returned; index 0 is the program itself.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.empty() || a.starts_with("--")) continue;
    // Tests the raw bytes, before path_to_text may change them.
    struct stat st {};
    // A name that is not UTF-8 goes to the page escaped, byte for byte (path_text.hpp).
    if (::stat(a.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(path_to_text(a));
  }
  return out;
}

}  // namespace kl
