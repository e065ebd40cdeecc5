// The table of contents of a book: the EPUB 3 navigation document, else the EPUB 2 NCX, read
// with regular expressions (a malformed file still yields what can be found) and mapped onto
// the reading order: every entry points to a chapter, and the first entry that points to a
// chapter gives it its title.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "reader/core/records.hpp"

namespace kl {

// One link of a contents file: the entry path it points to (fragment and query cut off), its
// title (never empty) and its nesting level (0 at the top).
struct RawTocEntry {
  std::string path;
  std::string title;
  std::uint32_t level = 0;

  bool operator==(const RawTocEntry&) const = default;
};

// The links of the navigation element whose type holds "toc" (else the first one). The level of
// a link is the number of lists open around it, minus one.
std::vector<RawTocEntry> parse_nav_toc(std::string_view text, std::string_view folder);

// The content links of an NCX, each titled by the nearest label before it. The level is the
// number of navPoints open around it, minus one.
std::vector<RawTocEntry> parse_ncx_toc(std::string_view text, std::string_view folder);

struct SpineToc {
  std::vector<TocEntry> toc;                            // entries that point into the spine
  std::unordered_map<std::string, std::string> titles;  // spine path -> first title
};

// Drops the entries that point outside the spine; pages count from 1.
SpineToc map_toc_to_spine(const std::vector<RawTocEntry>& raw,
                          const std::vector<std::string>& spine);

}  // namespace kl
