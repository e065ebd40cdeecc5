// The SVG decisions: the prolog scanner (any input, its verdict stable as the window grows, and
// the same verdict for an ASCII document written as UTF-16) and the `<use>` bound (a verdict
// that only loosens as the budget grows, the same for UTF-16, copies within the budget when
// bounded).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "reader/container/svg_uses.hpp"
#include "reader/container/xml_prolog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const kl::XmlProlog whole = kl::scan_xml_prolog(input);
  const kl::XmlProlog narrow = kl::scan_xml_prolog(input, 64);
  if (narrow != kl::XmlProlog::Undecided && narrow != whole) __builtin_trap();
  bool ascii = !input.empty() && input[0] == '<';
  for (unsigned char c : input) ascii = ascii && c != 0 && c < 0x80;
  ascii = ascii && size < 4096;

  const kl::SvgUseCheck uses = kl::check_svg_uses(input);
  if (uses.verdict == kl::SvgUseVerdict::Bounded && uses.copies > kl::kSvgUseCopyBudget)
    __builtin_trap();
  kl::SvgUseLimits tight;
  tight.copy_budget = 64;
  tight.max_elements = 256;
  const kl::SvgUseCheck small = kl::check_svg_uses(input, tight);
  // What passes a small budget passes the large one, and counts the same.
  if (small.verdict == kl::SvgUseVerdict::Bounded &&
      (uses.verdict != kl::SvgUseVerdict::Bounded || uses.copies != small.copies))
    __builtin_trap();
  if (kl::svg_use_refusal(input).has_value() != (uses.verdict != kl::SvgUseVerdict::Bounded))
    __builtin_trap();

  if (ascii) {
    std::string wide;
    for (char c : input) {
      wide.push_back(c);
      wide.push_back('\0');
    }
    if (kl::scan_xml_prolog(wide) != whole) __builtin_trap();
    const kl::SvgUseCheck wide_uses = kl::check_svg_uses(wide);
    if (wide_uses.verdict != uses.verdict || wide_uses.copies != uses.copies) __builtin_trap();
  }
  return 0;
}
