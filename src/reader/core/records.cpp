/*
 * Gives the engine and document kinds their fixed names, the engine ones from a table indexed by
 * the enum's code; a value outside its enum falls back to the first kind's name.
 */
#include "reader/core/records.hpp"

#include <array>

namespace kl {
namespace {

struct KindNames {
  std::string_view json;
  std::string_view name;
};

// Rows must follow the order of the EngineKind codes. A row left out would still compile, shifting
// the later names and leaving the last one empty.
constexpr std::array<KindNames, kEngineKindCount> kKindNames = {{
    {"pdf", "Pdf"},
    {"comic", "Comic"},
    {"image", "Image"},
    {"markdown", "Markdown"},
    {"code", "Code"},
    {"csv", "Csv"},
    {"html", "Html"},
    {"epub", "Epub"},
    {"media", "Media"},
    {"office", "Office"},
    {"archive", "Archive"},
    {"diagram", "Diagram"},
}};

}  // namespace

std::string_view engine_kind_json(EngineKind k) {
  auto i = static_cast<std::size_t>(k);
  return i < kKindNames.size() ? kKindNames[i].json : std::string_view("pdf");
}

std::string_view engine_kind_name(EngineKind k) {
  auto i = static_cast<std::size_t>(k);
  return i < kKindNames.size() ? kKindNames[i].name : std::string_view("Pdf");
}

std::string_view doc_kind_json(DocKind k) {
  switch (k) {
    case DocKind::Bitmap: return "bitmap";
    case DocKind::Text: return "text";
    case DocKind::Reflow: return "reflow";
  }
  return "bitmap";
}

}  // namespace kl
