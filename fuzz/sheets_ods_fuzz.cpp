// The ods back end and the sheet renderer on arbitrary bytes: as a package, and as the
// content.xml (and the manifest) of a small one.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/stored_zip.hpp"
#include "reader/engine/office/sheets/sheets_html.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)kl::render_sheets(std::span<const std::uint8_t>(data, size), 1 << 20);
  const std::string content = fuzzing::stored_zip(
      {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", in}});
  (void)kl::render_sheets(fuzzing::as_bytes(content), 1 << 20);
  const std::string manifest = fuzzing::stored_zip(
      {{"content.xml",
        "<t:table t:name=\"a\"><t:table-row><t:table-cell/></t:table-row></t:table>"},
       {"META-INF/manifest.xml", in}});
  (void)kl::render_sheets(fuzzing::as_bytes(manifest), 1 << 20);
  return 0;
}
