// A decoded picture held in memory, and the limits every decoder applies before it
// allocates one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kl {

using ImageBytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

enum class SampleType : std::uint8_t { U8, U16, F32 };

// Interleaved samples, rows packed without padding. `channels` is 1 (grey), 2 (grey and
// alpha), 3 (RGB) or 4 (RGBA). U16 samples are in native byte order, F32 samples native floats.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 0;
  SampleType type = SampleType::U8;
  ImageBytes data;

  std::size_t sample_bytes() const { return type == SampleType::U8 ? 1 : type == SampleType::U16 ? 2 : 4; }
  std::size_t row_bytes() const { return std::size_t{width} * channels * sample_bytes(); }
  bool valid() const {
    return width > 0 && height > 0 && channels >= 1 && channels <= 4 &&
           data.size() == row_bytes() * height;
  }
};

// Pictures above this many pixels are refused from their header, before any pixel memory is
// taken: a small file can declare a huge canvas.
inline constexpr std::uint64_t kMaxPicturePixels = 100'000'000;

// "" when width x height fits the budget, else the refusal text.
std::string check_pixel_budget(std::uint64_t width, std::uint64_t height);

// An 8-bit copy: 16-bit samples keep their high byte. F32 samples are refused.
std::expected<Picture, std::string> to_8bit(const Picture& p);
// An 8-bit grey or RGB copy; alpha is composited over white.
std::expected<Picture, std::string> to_opaque_8bit(const Picture& p);
// An 8-bit RGB or RGBA copy (grey widened).
std::expected<Picture, std::string> to_rgb_8bit(const Picture& p);

}  // namespace kl
