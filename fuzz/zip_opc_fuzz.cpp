// The zip reader under the OPC package and the container entry reader: open from bytes, read
// every part by its exact name and by a case-folded name, and the first entries through the
// container reader.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "reader/container/opc_package.hpp"
#include "reader/container/zip_container.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto pkg = kl::open_opc_package(std::span<const std::uint8_t>(data, size));
  if (!pkg) return 0;
  const auto& entries = pkg->zip.entries();
  kl::DocSource src{kl::FileRef{"/fuzz/in-memory.epub", "in-memory.epub", "epub", size, 0},
                    kl::make_shared_bytes(kl::Bytes(data, data + size))};
  for (std::size_t i = 0; i < entries.size() && i < 64; ++i) {
    std::string name = entries[i].name;
    (void)kl::read_opc_part(*pkg, name);
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    (void)kl::read_opc_part_text(*pkg, name);
    if (i < 4) (void)kl::open_zip_container(src, entries[i].name);
  }
  (void)kl::read_opc_part(*pkg, "[Content_Types].xml");
  return 0;
}
