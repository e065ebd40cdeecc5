// The prolog scanner: any input, its verdict stable as the window grows, and the same verdict
// for an ASCII document written as UTF-16.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "reader/container/xml_prolog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const kl::XmlProlog whole = kl::scan_xml_prolog(input);
  const kl::XmlProlog narrow = kl::scan_xml_prolog(input, 64);
  if (narrow != kl::XmlProlog::Undecided && narrow != whole) __builtin_trap();
  bool ascii = !input.empty() && input[0] == '<';
  for (unsigned char c : input) ascii = ascii && c != 0 && c < 0x80;
  ascii = ascii && size < 4096;
  if (ascii) {
    std::string wide;
    for (char c : input) {
      wide.push_back(c);
      wide.push_back('\0');
    }
    if (kl::scan_xml_prolog(wide) != whole) __builtin_trap();
  }
  return 0;
}
