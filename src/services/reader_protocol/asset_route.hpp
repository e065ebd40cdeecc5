// The `asset` scheme: files under the folders the pages were allowed (allow_asset_dir), served
// by byte range. Every request is checked again by the realpath of the file asked for, so ".."
// and symbolic links cannot leave the allowed folders.
//
//   asset://localhost/{absolute path, percent-encoded}
#pragma once

#include <filesystem>
#include <functional>

#include "services/reader_protocol/reader_protocol.hpp"

namespace kl {

// Whether a canonical path lies inside an allowed folder.
using AssetPermit = std::function<bool(const std::filesystem::path& canonical)>;

// Files up to this size are read whole; larger ones are streamed (a video in a preview).
inline constexpr std::uint64_t kAssetHeldBytes = 33'554'432ULL;  // 32 MiB

ReaderResponse serve_asset_request(const ReaderRequest& req, const AssetPermit& permitted);

}  // namespace kl
