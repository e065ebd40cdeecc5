#include "main/apply_helper.hpp"

#include "app/data_dir.hpp"
#include "updater/apply_helper.hpp"

namespace kl {

int run_apply_helper(std::span<const std::string> args) {
  // The folder the target's own program would use: the same rule as start-up.
  auto rule = [](const std::filesystem::path& program_folder) {
    return choose_data_dir(program_folder, fallback_data_dir()).path / "update";
  };
  return run_apply_helper(args, rule, HelperTiming{});
}

}  // namespace kl
