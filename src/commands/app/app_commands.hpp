// The commands of the application core: information about the program and the settings
// commands.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/app_version.hpp"
#include "base/exe_path.hpp"

namespace kl {

class CommandRegistry;

// Registers app_info, platform, get_app_dir, get_launch_files, data_usage, open_dir,
// open_url, allow_asset_dir, allow_asset_file, tier_limits, config_bounds, load_settings and
// save_settings.
void register_app_commands(CommandRegistry& registry);

// The maker's product page: the site is a setting of the build, the path is fixed.
std::string product_page_url();


}  // namespace kl
