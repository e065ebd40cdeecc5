// Mirroring and rotation by quarter turns, as the EXIF orientations name them.
#pragma once

#include <cstdint>

#include "reader/image/picture.hpp"

namespace kl {

// The picture turned upright for EXIF orientation 2..8 (1, 0 and 9 and above: unchanged):
// 2 mirror left to right, 3 rotate 180°, 4 mirror top to bottom, 5 transpose, 6 rotate 90°
// clockwise, 7 rotate 270° clockwise then mirror left to right, 8 rotate 270° clockwise.
Picture apply_orientation(const Picture& in, std::uint16_t orientation);

}  // namespace kl
