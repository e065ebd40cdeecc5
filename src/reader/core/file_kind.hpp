// Format probing: what a file is, from its extension and its first bytes only.
// Every engine's sniff is built on probe_kind, so it alone decides which engine opens a file.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "reader/core/records.hpp"

namespace kl {

inline constexpr std::size_t kHeadSize = 64;
using HeadBytes = std::array<std::uint8_t, kHeadSize>;

// The kind for an extension (any case, without the dot) and up to 64 leading bytes, or
// nullopt when the file is not recognised. Pure and allocation-free.
std::optional<EngineKind> probe_kind(std::string_view ext, std::span<const std::uint8_t> head);

// Whether probe_kind needs the head for this extension: false when the extension alone
// decides, so a listing can skip opening the file and pass any head.
bool probe_needs_head(std::string_view ext);

// Whether `head` starts with an ISO-BMFF "ftyp" box naming one of `brands` (4 bytes each).
bool match_ftyp_brand(std::span<const std::uint8_t> head,
                      std::span<const std::string_view> brands);

inline constexpr std::array<std::string_view, 9> kHeicBrands = {
    "heic", "heix", "mif1", "msf1", "hevc", "hevx", "hevs", "hevm", "heis"};
inline constexpr std::array<std::string_view, 2> kAvifBrands = {"avif", "avis"};

// The first 64 bytes of a file, zero-filled past its end. Only a regular file is read: a
// FIFO, socket or device (or anything that cannot be opened) gives 64 zeros, never a hang.
HeadBytes read_head(const std::string& path);
// The same relative to an open folder (used by the listings).
HeadBytes read_head_at(int dir_fd, const char* name);

// The head of a file that is about to be opened, with what reading it found: how many bytes
// the file gave (fewer than 64 at its end) and whether it is a regular file. Anything but a
// regular file is not opened and gives 64 zeros, as with read_head. Fails with the errno of
// opening or reading a regular file, so that a file the user may not read is never taken for
// one of an unknown format.
struct HeadRead {
  HeadBytes bytes{};
  std::size_t length = 0;
  bool regular = false;
};
std::expected<HeadRead, int> read_head_checked(const std::string& path);

// Membership in the extension lists, after ASCII lower-casing.
bool is_image_ext(std::string_view ext);
bool is_media_ext(std::string_view ext);
bool is_raw_ext(std::string_view ext);
bool is_diagram_ext(std::string_view ext);

}  // namespace kl
