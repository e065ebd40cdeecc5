// The Word converter on arbitrary bytes: as a package, and with the bytes placed as
// word/document.xml of a small stored package so that the converter's own events are reached
// without the zip layer in the way. A small budget keeps each run short.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz/stored_zip.hpp"
#include "reader/engine/office/docx_html.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kBudget = 1 << 20;
  (void)kl::render_docx(std::span<const std::uint8_t>(data, size), "d0", kBudget);
  const std::string zip = fuzzing::stored_zip(
      {{"word/document.xml", std::string_view(reinterpret_cast<const char*>(data), size)}});
  (void)kl::render_docx(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size()),
      "d0", kBudget);
  return 0;
}
