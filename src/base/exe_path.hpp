// The path of the running executable, shared by the application commands, the start-up
// repair and the data folder.
#pragma once

#include <filesystem>
#include <optional>

namespace kl {

// The running executable, from /proc/self/exe (an executable replaced while running reads
// back with " (deleted)", which is not part of its name). None when it cannot be told.
std::optional<std::filesystem::path> current_exe_path();

}  // namespace kl
