// Helpers shared by the PDF engine's operations.
#pragma once

#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "models/unicode_text.hpp"
#include "reader/core/records.hpp"
#include "reader/engine/pdf/pdfium_slot.hpp"

namespace kl::pdf {

inline pdfium::PdfSource pdf_source(const DocSource& src) {
  pdfium::PdfSource s;
  s.path = src.file.path;
  if (src.data) {
    s.data = src.data->data();
    s.size = src.data->size();
  }
  return s;
}

// The text with Unicode white space removed at both ends (malformed bytes count as U+FFFD,
// never as white space).
std::string_view trim_ws(std::string_view s);

// Decodes one UTF-8 scalar at s[i], advancing i; malformed input gives U+FFFD and one byte.
char32_t next_scalar(std::string_view s, std::size_t& i);

using ::kl::append_utf8;  // base/utf8.hpp

}  // namespace kl::pdf
