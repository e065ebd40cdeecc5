// JPEG encoding into memory.
#pragma once

#include <expected>
#include <string>

#include "reader/image/picture.hpp"

namespace kl {

// An 8-bit grey or RGB picture as a baseline JPEG of the given quality (1..100), 4:2:0 for
// colour, without any metadata (so no orientation tag). Errors are libjpeg's texts.
std::expected<ImageBytes, std::string> encode_jpeg(const Picture& pic, int quality);

}  // namespace kl
