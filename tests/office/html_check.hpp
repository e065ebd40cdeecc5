// A strict reader of the office HTML for tests: every "<" opens a tag of lower-case letters
// and digits whose attributes are name="value" pairs, every "&" starts one of the escapes the
// converters write, no ">" or quote stands loose in text. Lists the tag and attribute names it
// met, so a test can compare them with the converter's vocabulary: a document's own markup
// can only show up as a name outside it or as a reading error.
#pragma once

#include <expected>
#include <set>
#include <string>
#include <string_view>

namespace kl::testing {

struct HtmlNames {
  std::set<std::string> tags;
  std::set<std::string> attrs;
};

std::expected<HtmlNames, std::string> scan_office_html(std::string_view html);

// Tags and attributes of the DOCX converter (with the engine's wrapper).
const HtmlNames& docx_vocabulary();

// Tags and attributes of the presentation converter (with the engine's wrapper).
const HtmlNames& pptx_vocabulary();

// Empty when every name in `found` is in `allowed`, else the names that are not.
std::string names_outside(const HtmlNames& found, const HtmlNames& allowed);

}  // namespace kl::testing
