// WebP decoding through libwebp (the first frame of an animation through its demuxer).
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>

#include "reader/image/decoders.hpp"

namespace kl::image_detail {

// For an animation the width and height are those of the canvas, not of a single frame. No pixels
// are decoded here, so a file can pass this and still fail in decode_webp.
std::expected<PictureSize, std::string> webp_size(ByteView bytes) {
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &f) != VP8_STATUS_OK) {
    return std::unexpected(std::string("WebP 头部无效"));
  }
  return PictureSize{ImageFormat::Webp, static_cast<std::uint32_t>(f.width),
                     static_cast<std::uint32_t>(f.height)};
}

std::expected<Picture, std::string> decode_webp(ByteView bytes) {
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &f) != VP8_STATUS_OK) {
    return std::unexpected(std::string("WebP 头部无效"));
  }
  // The sizes come straight from the header, so they are checked before resize allocates memory
  // from them. An empty string means the picture is within the budget; otherwise it is the message
  // for the caller.
  if (auto b = check_pixel_budget(f.width, f.height); !b.empty()) return std::unexpected(b);
  // The animation decoder is asked for RGBA below, so an animation needs four channels even when
  // has_alpha is 0; a still picture without alpha takes three.
  const bool alpha = f.has_alpha || f.has_animation;
  Picture pic{static_cast<std::uint32_t>(f.width), static_cast<std::uint32_t>(f.height),
              static_cast<std::uint8_t>(alpha ? 4 : 3), SampleType::U8, {}};
  pic.data.resize(pic.row_bytes() * pic.height);
  if (f.has_animation) {
    WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoderOptions opts;
    WebPAnimDecoderOptionsInit(&opts);
    opts.color_mode = MODE_RGBA;
    opts.use_threads = 0;
    WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &opts);
    if (!dec) return std::unexpected(std::string("WebP 动画无法解码"));
    WebPAnimInfo info;
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    // The canvas has to match pic exactly, because the copy below takes pic.data.size() bytes from
    // the frame.
    const bool ok = WebPAnimDecoderGetInfo(dec, &info) && info.canvas_width == pic.width &&
                    info.canvas_height == pic.height &&
                    WebPAnimDecoderGetNext(dec, &frame, &timestamp) && frame;
    // The frame buffer belongs to the decoder, so it is copied before WebPAnimDecoderDelete frees
    // it.
    if (ok) std::memcpy(pic.data.data(), frame, pic.data.size());
    WebPAnimDecoderDelete(dec);
    if (!ok) return std::unexpected(std::string("WebP 动画首帧解码失败"));
    return pic;
  }
  const int stride = static_cast<int>(pic.row_bytes());
  const std::uint8_t* r =
      alpha ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), pic.data.data(), pic.data.size(), stride)
            : WebPDecodeRGBInto(bytes.data(), bytes.size(), pic.data.data(), pic.data.size(), stride);
  if (!r) return std::unexpected(std::string("WebP 解码失败"));
  return pic;
}

}  // namespace kl::image_detail
