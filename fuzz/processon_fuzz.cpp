// The ProcessOn reader on arbitrary bytes, and the coordinate evaluator on the same bytes taken
// as one expression.
#include <cstddef>
#include <cstdint>
#include <string>

#include <string_view>

#include "reader/engine/diagram/processon_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)kl::parse_processon({data, size});
  (void)kl::eval_coord_text(100, 40, std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
