// The draw.io reader on arbitrary bytes: as a whole file (zip container, page blocks,
// compressed payloads), and as the XML of one page.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "reader/engine/diagram/drawio_file.hpp"
#include "reader/engine/diagram/drawio_page.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)kl::parse_drawio(std::span<const std::uint8_t>(data, size));
  (void)kl::parse_drawio_page(std::string_view(reinterpret_cast<const char*>(data), size), "p");
  return 0;
}
