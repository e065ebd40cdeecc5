// The PowerDesigner reader on arbitrary bytes (plain XML, or one of the compressed forms).
#include <cstddef>
#include <cstdint>

#include "reader/engine/diagram/pdm_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)kl::parse_pdm({data, size});
  return 0;
}
