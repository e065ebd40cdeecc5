// JPEG XL decoding through libjxl: the first frame rendered to 32-bit float samples, turned
// into bytes sample by sample.
#include "reader/image/codec_libraries.hpp"

#include <fmt/format.h>

#include <memory>
#include <vector>

#include "reader/core/paths.hpp"  // unit_floats_to_bytes
#include "reader/image/decode.hpp"

namespace kl {

std::expected<Picture, std::string> decode_jxl(ByteView bytes) {
  auto open_failed = [](std::string_view why) {
    return std::unexpected(fmt::format("JXL 打开失败：{}", why));
  };
  auto decode_failed = [](std::string_view why) {
    return std::unexpected(fmt::format("JXL 解码失败：{}", why));
  };
  const auto& loaded = jxl_api();
  if (!loaded) return open_failed(loaded.error());
  const JxlApi& jxl = *loaded;
  // Data too short to tell gives a third result, which is refused along with a wrong signature.
  const JxlSignature sig = jxl.JxlSignatureCheck(bytes.data(), bytes.size());
  if (sig != JXL_SIG_CODESTREAM && sig != JXL_SIG_CONTAINER) {
    return open_failed("不是 JPEG XL 数据");
  }
  std::unique_ptr<JxlDecoder, decltype(jxl.JxlDecoderDestroy)> dec(jxl.JxlDecoderCreate(nullptr),
                                                                   jxl.JxlDecoderDestroy);
  std::unique_ptr<void, decltype(jxl.JxlThreadParallelRunnerDestroy)> runner(
      jxl.JxlThreadParallelRunnerCreate(nullptr, jxl.JxlThreadParallelRunnerDefaultNumWorkerThreads()),
      jxl.JxlThreadParallelRunnerDestroy);
  if (!dec || !runner) return open_failed("解码器创建失败");
  // The runner and the events must be set before the first JxlDecoderProcessInput. The subscribed
  // events decide where the loop below gets to stop.
  if (jxl.JxlDecoderSetParallelRunner(dec.get(), jxl.JxlThreadParallelRunner, runner.get()) != JXL_DEC_SUCCESS ||
      jxl.JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                               JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
      jxl.JxlDecoderSetInput(dec.get(), bytes.data(), bytes.size()) != JXL_DEC_SUCCESS) {
    return open_failed("解码器设置失败");
  }
  // States that no more input will follow, so the decoder can judge whether the data is complete.
  jxl.JxlDecoderCloseInput(dec.get());

  JxlBasicInfo info{};
  bool have_info = false;
  std::uint32_t channels = 0;
  std::vector<float> samples;
  // Each pass runs the decoder to its next event. The usual order is basic info, colour encoding,
  // request for an output buffer, full image; each step relies on what the earlier ones stored.
  for (;;) {
    const JxlDecoderStatus st = jxl.JxlDecoderProcessInput(dec.get());
    if (st == JXL_DEC_ERROR || st == JXL_DEC_NEED_MORE_INPUT) {
      const char* why = st == JXL_DEC_ERROR ? "数据损坏或不受支持" : "数据不完整";
      // Failures before the header is known are reported as failing to open, later ones as failing
      // to decode.
      return have_info ? decode_failed(why) : open_failed(why);
    }
    if (st == JXL_DEC_BASIC_INFO) {
      if (jxl.JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS) return open_failed("头部无效");
      // Checked as soon as the size is known, before the sample buffer is allocated.
      if (auto b = check_pixel_budget(info.xsize, info.ysize); !b.empty()) return open_failed(b);
      have_info = true;
      // Alpha counts as one more channel: RGB with alpha is 3 + 1 = 4, grey with alpha 2. Other
      // extra channels are not asked for.
      channels = info.num_color_channels + (info.alpha_bits > 0 ? 1 : 0);
      if (channels < 1 || channels > 4) {
        return std::unexpected(fmt::format("JXL 通道数不支持：{}", channels));
      }
    } else if (st == JXL_DEC_COLOR_ENCODING) {
      // Colour pictures stored with an ICC profile would otherwise come out as linear light.
      JxlColorEncoding srgb;
      // The second argument selects a grey encoding, which has to agree with the picture's colour
      // channels.
      jxl.JxlColorEncodingSetToSRGB(&srgb, info.num_color_channels == 1);
      jxl.JxlDecoderSetPreferredColorProfile(dec.get(), &srgb);
    } else if (st == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      // An alignment of 0 means rows without padding, so the samples can be treated as one run of
      // width x height x channels.
      const JxlPixelFormat format{channels, JXL_TYPE_FLOAT, JXL_NATIVE_ENDIAN, 0};
      std::size_t size = 0;
      if (jxl.JxlDecoderImageOutBufferSize(dec.get(), &format, &size) != JXL_DEC_SUCCESS) {
        return decode_failed("输出缓冲尺寸无效");
      }
      // `size` is in bytes: 100 x 50 in RGB needs 60000, which makes 15000 floats. The decoder
      // keeps the pointer set below, so `samples` must not be resized until the frame is complete.
      samples.assign(size / sizeof(float), 0.0f);
      if (jxl.JxlDecoderSetImageOutBuffer(dec.get(), &format, samples.data(), samples.size() * sizeof(float)) !=
          JXL_DEC_SUCCESS) {
        return decode_failed("输出缓冲设置失败");
      }
    } else if (st == JXL_DEC_FULL_IMAGE) {
      break;  // the first frame: later frames are not decoded
    } else if (st == JXL_DEC_SUCCESS) {
      // Success here means the stream ended before a full image was reported, as that event leaves
      // the loop.
      return std::unexpected(std::string("JXL 解码失败：无可渲染帧"));
    }
  }
  // Widened to size_t first, so the product is not computed in 32 bits.
  const std::size_t needed = std::size_t{info.xsize} * info.ysize * channels;
  if (samples.size() < needed) {
    return std::unexpected(fmt::format("JXL 解码失败：像素数据不完整（{} < {}）", samples.size(), needed));
  }
  Picture pic{info.xsize, info.ysize, static_cast<std::uint8_t>(channels), SampleType::U8, {}};
  // Only the needed samples are converted, even if the decoder asked for a larger buffer.
  pic.data = unit_floats_to_bytes(std::span<const float>(samples.data(), needed));
  // Keeps a short conversion result from leaving a picture with fewer bytes than its size
  // declares.
  if (pic.data.size() < pic.row_bytes() * pic.height) {
    return std::unexpected(std::string("JXL 像素尺寸异常"));
  }
  return pic;
}

}  // namespace kl
