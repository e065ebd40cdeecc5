// Resizing with a triangle filter, vertical pass first, each channel separately.
#pragma once

#include <cstdint>

#include "reader/image/picture.hpp"

namespace kl {

// An 8-bit picture resized to exactly out_width x out_height. Along one direction, with
// f = input length / output length (1 when smaller), output sample k is centred at
// (k + 0.5) x f; the input samples within f of that centre weigh 1 - |d| / f, normalised to
// sum 1. The vertical pass keeps floating-point sums; the horizontal pass rounds to the
// nearest integer and clamps to 0..255.
Picture resize_triangle(const Picture& in, std::uint32_t out_width, std::uint32_t out_height);

}  // namespace kl
