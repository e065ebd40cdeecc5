// The book reader over outside bytes. A zip is read as a whole book: container file, package
// document, manifest, spine, contents and cover. Any other input is read directly as the markup
// of a package document, a navigation document and an NCX, and its links are resolved and
// mapped onto a reading order made of its own items.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reader/engine/epub/epub_markup.hpp"
#include "reader/engine/epub/epub_package_reader.hpp"
#include "reader/engine/epub/epub_toc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= 4 && data[0] == 'P' && data[1] == 'K') {
    kl::DocSource src{kl::FileRef{"/fuzz/book.epub", "book.epub", "epub", size, 0},
                      kl::make_shared_bytes(kl::Bytes(data, data + size))};
    (void)kl::read_epub_package(src);
    return 0;
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)kl::is_fixed_layout(text);
  (void)kl::package_title(text);
  std::vector<std::string> spine;
  for (const auto& tag : kl::find_start_tags(text, "item")) {
    (void)kl::tag_attr(tag, "media-type");
    if (auto props = kl::tag_attr(tag, "properties")) (void)kl::has_token(*props, "nav");
    if (auto href = kl::tag_attr(tag, "href"))
      if (auto path = kl::resolve_href("OEBPS", *href); path && spine.size() < 64)
        spine.push_back(*path);
  }
  for (const auto& tag : kl::find_start_tags(text, "rootfile"))
    (void)kl::tag_attr(tag, "full-path");
  auto nav = kl::parse_nav_toc(text, "OEBPS/text");
  auto ncx = kl::parse_ncx_toc(text, "");
  (void)kl::map_toc_to_spine(nav, spine);
  (void)kl::map_toc_to_spine(ncx, spine);
  (void)kl::trimmed(kl::collapse_white_space(kl::strip_tags(text)));
  return 0;
}
