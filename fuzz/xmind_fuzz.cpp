// The XMind converter on arbitrary bytes: as a package, and as the content.json of one (the
// JSON reader's nesting cap and the outline's own walk).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/stored_zip.hpp"
#include "reader/engine/office/xmind_html.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)kl::render_xmind(std::span<const std::uint8_t>(data, size));
  (void)kl::render_xmind_json(in);
  const std::string package = fuzzing::stored_zip({{"content.json", in}});
  (void)kl::render_xmind(fuzzing::as_bytes(package));
  return 0;
}
