// Stand-ins for the shared file helpers until the base library carries them:
// the atomic writer (temporary file beside the target, write, fsync, rename, fsync of
// the folder) and random version-4 UUIDs as 32 lower-case hexadecimal digits.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kl::stand_in {

std::expected<void, std::error_code> write_atomic(const std::filesystem::path& target,
                                                  std::string_view bytes);

std::string random_uuid_hex();

}  // namespace kl::stand_in

namespace kl::stand_in {
// The whole file, or the errno of the failed open or read (a folder fails with EISDIR).
std::expected<std::string, int> read_file_bytes(const std::filesystem::path& path);
}  // namespace kl::stand_in
