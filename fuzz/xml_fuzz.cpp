// The XML tokenizer in both end-tag modes, attribute and entity decoding, and the node tree.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reader/container/xml_tokenizer.hpp"
#include "reader/container/xml_tree.hpp"

// Drains the tokenizer over the same input twice, with end-tag names checked and then unchecked,
// decoding attribute values and text on the way, and then builds the node tree from that input
// separately.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (bool strict : {true, false}) {
    kl::XmlTokenizer tok(input, kl::XmlOptions{.check_end_names = strict});
    for (;;) {
      auto ev = tok.next();
      // A failed result ends the loop just as Eof does, since it holds no event to read.
      if (!ev || ev->kind == kl::XmlEventKind::Eof) break;
      if (ev->kind == kl::XmlEventKind::Start || ev->kind == kl::XmlEventKind::Empty) {
        for (const auto& a : kl::xml_attributes(ev->content)) (void)kl::xml_unescape(a.value);
      } else if (ev->kind == kl::XmlEventKind::Text) {
        (void)kl::xml_unescape(ev->content);
      }
    }
  }
  auto tree = kl::parse_xml_tree(input);
  if (tree) (void)kl::find_child(*tree, "t");
  return 0;
}
