/*
 * Turns a picture upright by computing a destination for each stored pixel and copying it there
 * whole, into a new picture.
 */
#include "reader/image/orient.hpp"

#include <cstring>

namespace kl {

Picture apply_orientation(const Picture& in, std::uint16_t orientation) {
  // Invalid pictures are returned as they are, because the copy below trusts data to match the
  // size.
  if (orientation < 2 || orientation > 8 || !in.valid()) return in;
  // Orientations 5 to 8 exchange the axes, so width and height trade places.
  const bool swap = orientation >= 5;
  Picture out{swap ? in.height : in.width, swap ? in.width : in.height, in.channels, in.type, {}};
  out.data.resize(in.data.size());
  const std::size_t px = std::size_t{in.channels} * in.sample_bytes();
  const std::uint32_t W = in.width, H = in.height;
  for (std::uint32_t y = 0; y < H; ++y) {
    const std::uint8_t* src = in.data.data() + std::size_t{y} * in.row_bytes();
    for (std::uint32_t x = 0; x < W; ++x, src += px) {
      // Where the stored pixel (x, y) lands in the upright picture.
      std::uint32_t ox = x, oy = y;
      // For a 3 x 2 picture and orientation 6, the output is 2 x 3: (0, 0) goes to (1, 0) and (2,
      // 1) to (0, 2).
      switch (orientation) {
        case 2: ox = W - 1 - x; break;
        case 3: ox = W - 1 - x, oy = H - 1 - y; break;
        case 4: oy = H - 1 - y; break;
        case 5: ox = y, oy = x; break;                  // transpose
        case 6: ox = H - 1 - y, oy = x; break;          // 90° clockwise
        case 7: ox = H - 1 - y, oy = W - 1 - x; break;  // transverse
        case 8: ox = y, oy = W - 1 - x; break;          // 270° clockwise
      }
      std::memcpy(out.data.data() + std::size_t{oy} * out.row_bytes() + std::size_t{ox} * px, src, px);
    }
  }
  return out;
}

}  // namespace kl
