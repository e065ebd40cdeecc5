// Reading a whole small file (settings, manifests, state files) without iostreams, whose
// buffer throws on a folder opened by mistake.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace kl {

// The whole file, or the errno of the failed open or read (a folder fails with EISDIR).
std::expected<std::string, int> read_file_bytes(const std::filesystem::path& path);

}  // namespace kl
