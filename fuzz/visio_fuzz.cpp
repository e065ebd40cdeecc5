// The Visio reader on arbitrary bytes: as a package, and with the bytes placed as the page,
// the master, the style sheets and the page's relationships of a small stored package, so that
// the shape walker and the text searches are reached without the zip layer in the way.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/stored_zip.hpp"
#include "reader/engine/diagram/visio_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)kl::parse_visio({data, size});
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string zip = fuzzing::stored_zip({
      {"visio/pages/pages.xml", "<Pages><Page ID='0'><Rel r:id='r1'/></Page></Pages>"},
      {"visio/pages/_rels/pages.xml.rels",
       "<Relationships><Relationship Id='r1' Target='p.xml'/>"
       "</Relationships>"},
      {"visio/masters/masters.xml", "<Masters><Master ID='1'><Rel r:id='m1'/></Master></Masters>"},
      {"visio/masters/_rels/masters.xml.rels",
       "<Relationships><Relationship Id='m1' "
       "Target='m.xml'/></Relationships>"},
      {"visio/masters/m.xml", in},
      {"visio/document.xml", in},
      {"visio/pages/p.xml", in},
      {"visio/pages/_rels/p.xml.rels", in},
      {"visio/media/a.png", "\x89PNG"},
  });
  (void)kl::parse_visio(fuzzing::as_bytes(zip));
  return 0;
}
