// The filter is pinned exactly (weights, pass order, rounding), which no library's resizer
// promises, so it is written here.
#include "reader/image/resample.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kl {
namespace {

// Taps of one output sample: input samples [first, first + weights.size()).
struct Taps {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::uint32_t offset = 0;  // into the shared weight table
};

struct Filter {
  std::vector<Taps> taps;
  std::vector<float> weights;
};

Filter make_filter(std::uint32_t in_len, std::uint32_t out_len) {
  Filter f;
  f.taps.resize(out_len);
  float ratio = static_cast<float>(in_len) / static_cast<float>(out_len);
  if (ratio < 1.0f) ratio = 1.0f;
  for (std::uint32_t k = 0; k < out_len; ++k) {
    const float centre = (static_cast<float>(k) + 0.5f) * ratio;
    // Input sample i is centred at i + 0.5; it is within `ratio` of the centre when
    // centre - ratio < i + 0.5 < centre + ratio.
    const std::int64_t lo = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(centre - ratio - 0.5f)));
    const std::int64_t hi = std::min<std::int64_t>(in_len - 1, static_cast<std::int64_t>(std::ceil(centre + ratio - 0.5f)));
    Taps t{static_cast<std::uint32_t>(lo), 0, static_cast<std::uint32_t>(f.weights.size())};
    float sum = 0.0f;
    std::int64_t first = -1;
    for (std::int64_t i = lo; i <= hi; ++i) {
      const float d = std::fabs(static_cast<float>(i) + 0.5f - centre);
      const float w = d < ratio ? 1.0f - d / ratio : 0.0f;
      if (w <= 0.0f && first < 0) continue;  // leading zero weights
      if (first < 0) first = i;
      f.weights.push_back(w);
      sum += w;
    }
    if (first < 0) {  // cannot happen for positive lengths; keep one tap for safety
      first = std::min<std::int64_t>(in_len - 1, static_cast<std::int64_t>(centre));
      f.weights.push_back(1.0f);
      sum = 1.0f;
    }
    t.first = static_cast<std::uint32_t>(first);
    t.count = static_cast<std::uint32_t>(f.weights.size() - t.offset);
    // Trailing zero weights cost time only.
    while (t.count > 1 && f.weights[t.offset + t.count - 1] == 0.0f) --t.count;
    f.weights.resize(t.offset + t.count);
    for (std::uint32_t j = 0; j < t.count; ++j) f.weights[t.offset + j] /= sum;
    f.taps[k] = t;
  }
  return f;
}

}  // namespace

namespace {

// One output row: the vertical pass into `mid` (floats), then the horizontal pass. Each
// output row depends only on its own vertical sums, so one row of them is held at a time.
template <std::uint32_t C>
void resize_rows(const Picture& in, Picture& out, const Filter& vf, const Filter& hf) {
  const std::size_t in_row = in.row_bytes();
  const std::size_t mid_row = std::size_t{in.width} * C;
  std::vector<float> mid(mid_row);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const Taps& t = vf.taps[y];
    std::fill(mid.begin(), mid.end(), 0.0f);
    float* m = mid.data();
    for (std::uint32_t j = 0; j < t.count; ++j) {
      const float w = vf.weights[t.offset + j];
      const std::uint8_t* src = in.data.data() + std::size_t{t.first + j} * in_row;
      for (std::size_t x = 0; x < mid_row; ++x) m[x] += w * static_cast<float>(src[x]);
    }
    std::uint8_t* dst = out.data.data() + std::size_t{y} * out.row_bytes();
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const Taps& h = hf.taps[x];
      float acc[C] = {};
      const float* px = m + std::size_t{h.first} * C;
      const float* w = hf.weights.data() + h.offset;
      for (std::uint32_t j = 0; j < h.count; ++j, px += C) {
        for (std::uint32_t ch = 0; ch < C; ++ch) acc[ch] += w[j] * px[ch];
      }
      for (std::uint32_t ch = 0; ch < C; ++ch) {
        dst[std::size_t{x} * C + ch] =
            static_cast<std::uint8_t>(std::clamp(std::round(acc[ch]), 0.0f, 255.0f));
      }
    }
  }
}

}  // namespace

Picture resize_triangle(const Picture& in, std::uint32_t out_width, std::uint32_t out_height) {
  Picture out{out_width, out_height, in.channels, SampleType::U8, {}};
  if (!in.valid() || in.type != SampleType::U8 || out_width == 0 || out_height == 0) return out;
  out.data.resize(out.row_bytes() * out_height);
  const Filter vf = make_filter(in.height, out_height);
  const Filter hf = make_filter(in.width, out_width);
  switch (in.channels) {
    case 1: resize_rows<1>(in, out, vf, hf); break;
    case 2: resize_rows<2>(in, out, vf, hf); break;
    case 3: resize_rows<3>(in, out, vf, hf); break;
    default: resize_rows<4>(in, out, vf, hf); break;
  }
  return out;
}

}  // namespace kl
