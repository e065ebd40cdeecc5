// The checks a verified package passes before it is offered for installation, and the
// extraction into its staging folder: one road per package form.
//
//   exe   check_elf_image of the downloaded program, write_hash_sidecar
//   zip   prepare_exe_package (extract_single_exe, check_elf_image), extract_runtime_libs
//   tree  check_update_package
//
// Only regular files are written; an entry that is a link, a device or a pipe, or whose name
// leaves the staging folder ("..", "/x", "C:\x"; "\" counts as a separator) is refused.
// Outputs are created fresh with O_NOFOLLOW after an old file is removed; the program and
// entries with an execute bit get mode 0755, other files 0644. No copy reads more than an
// entry's declared size plus one byte.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kl {

// The program file's name in the staging folder and in the program folder.
inline constexpr std::string_view kProgramFileName = "kestrolane";

inline constexpr std::uint64_t kMinProgramSize = 1'048'576;    // 1 MiB
inline constexpr std::uint64_t kMaxProgramSize = 104'857'600;  // 100 MiB
inline constexpr std::uint64_t kMaxTreeFiles = 5000;
inline constexpr std::uint64_t kMaxTreeFileSize = 268'435'456;  // 256 MiB
inline constexpr std::uint64_t kMaxTreeTotal = 1'073'741'824;   // 1 GiB
inline constexpr std::uint64_t kMaxLibFiles = 512;
inline constexpr std::uint64_t kMaxLibFileSize = 67'108'864;  // 64 MiB
inline constexpr std::uint64_t kMaxLibTotal = 314'572'800;    // 300 MiB

// A 64-bit little-endian x86-64 ELF executable or shared object of 1 MiB to 100 MiB whose
// program headers start at 64..4096; a refusal names the architecture found.
std::expected<void, std::string> check_elf_image(const std::filesystem::path& path);

// The digest, trimmed and lower-cased, as the whole file; failures ignored.
void write_hash_sidecar(const std::filesystem::path& sidecar, std::string_view digest);
// Trimmed, then equal under ASCII case folding.
bool same_hash_text(std::string_view a, std::string_view b);
// "kestrolane", ignoring ASCII case.
bool is_main_exe_name(std::string_view file_name);
// A program entry of a package: named "kestrolane" (any ASCII case), or a regular file with
// an execute bit in its Unix mode whose name has no ".".
bool is_program_entry(std::string_view file_name, std::optional<std::uint32_t> unix_mode);

// The components of an entry name as a path inside the package ("\" and "/" separate;
// empty and "." components dropped, ".." kept), or none when the name is absolute, has a
// drive ("C:" as first component) or a NUL, or climbs out of the package.
std::optional<std::vector<std::string>> enclosed_path(std::string_view name);

std::expected<void, std::string> extract_single_exe(const std::filesystem::path& package,
                                                    const std::filesystem::path& exe);
std::expected<void, std::string> prepare_exe_package(const std::filesystem::path& package,
                                                     const std::filesystem::path& exe,
                                                     const std::filesystem::path& sidecar,
                                                     std::string_view digest);
// Whether runtime libraries are in place afterwards.
std::expected<bool, std::string> extract_runtime_libs(const std::filesystem::path& package,
                                                      const std::filesystem::path& staging,
                                                      const std::filesystem::path& sidecar,
                                                      std::string_view digest);
std::expected<void, std::string> check_update_package(const std::filesystem::path& package,
                                                      const std::filesystem::path& staging,
                                                      const std::filesystem::path& exe,
                                                      const std::filesystem::path& sidecar,
                                                      std::string_view digest);

}  // namespace kl
