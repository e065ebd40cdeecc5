// Camera RAW files shown through the JPEG preview embedded in them. The search reads at most
// 8 MiB of a file: its first 4 MiB and its last 4 MiB.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reader/core/records.hpp"
#include "reader/image/picture.hpp"

namespace kl {

inline constexpr std::uint64_t kRawRegionSize = 4 * 1024 * 1024;

enum class RawRegion : std::uint8_t { Head, Tail };

struct JpegCandidate {
  std::size_t start = 0;   // offset of FF D8 FF in its region
  std::size_t length = 0;  // up to and including the first FF D9 after it
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  RawRegion region = RawRegion::Head;
};

// The JPEG streams of one region whose long side is at least 96 pixels, in order.
std::vector<JpegCandidate> find_jpeg_candidates(ByteView region, RawRegion which);
// The index of the preview to use: the smallest with a long side of 1024 or more (first on
// ties), else the largest (last on ties). None when the list is empty.
std::optional<std::size_t> choose_jpeg_candidate(const std::vector<JpegCandidate>& candidates);

// The preview bytes (proved to decode) and the orientation to show them with (1 when the
// file and the preview name none).
std::optional<std::pair<ImageBytes, std::uint32_t>> find_embedded_jpeg(const std::string& path);

// The preview as "image/jpeg": the stored bytes when upright, else turned and re-encoded at
// quality 90. Errors are generic ReaderErrors with the three texts of this step.
ReaderResult<RenderedImage> extract_raw_preview(const std::string& path);

}  // namespace kl
