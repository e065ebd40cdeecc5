/*
 * Converts the pop-out records to and from JSON through one field table per record. The json_of
 * overloads write by those tables and the Conv readers read by them, so a change to a table alters
 * both directions at once. The role takes its own path through kRoleNames: to_string indexes it
 * when writing, and Conv<PopoutRole> turns a name back into an index when reading.
 */
#include "models/popout_records.hpp"

#include <array>

#include "models/record_fields.hpp"

namespace kl {

namespace {
// Must stay in the order of PopoutRole's enumerators, because positions here are cast to and from
// the enum. A value outside the table is written as "editor".
constexpr std::array<std::string_view, 2> kRoleNames = {"editor", "preview"};
}

std::string_view to_string(PopoutRole r) {
  return kRoleNames[static_cast<std::size_t>(r) < kRoleNames.size() ? static_cast<std::size_t>(r)
                                                                    : 0];
}

// A new field placed in the middle shifts the later ones in the array form. Unset optional fields
// are still written, as null; only the defaulted ones keep the member's initial value when their
// key is absent.
template <>
inline constexpr auto kFields<PopoutTab> = fields<PopoutTab>(
    "PopoutTab", field("id", &PopoutTab::id), field("title", &PopoutTab::title),
    optional_field("path", &PopoutTab::path), optional_field("tempPath", &PopoutTab::temp_path),
    field("encoding", &PopoutTab::encoding),
    field("encodingDetected", &PopoutTab::encoding_detected),
    field("lineEnding", &PopoutTab::line_ending),
    optional_field("eolProfile", &PopoutTab::eol_profile),
    optional_field("eolMode", &PopoutTab::eol_mode), field("tier", &PopoutTab::tier),
    field("editable", &PopoutTab::editable), field("readOnly", &PopoutTab::read_only),
    field("isBinary", &PopoutTab::is_binary), field("lossless", &PopoutTab::lossless),
    field("forcedText", &PopoutTab::forced_text), field("size", &PopoutTab::size),
    optional_field("mtime", &PopoutTab::mtime), field("lineCount", &PopoutTab::line_count),
    field("isDirty", &PopoutTab::is_dirty), field("cursorLine", &PopoutTab::cursor_line),
    field("cursorColumn", &PopoutTab::cursor_column), optional_field("window", &PopoutTab::window),
    defaulted_field("editing", &PopoutTab::editing),
    optional_field("lastSavePath", &PopoutTab::last_save_path),
    defaulted_field("novelFormat", &PopoutTab::novel_format),
    optional_field("lineNumbers", &PopoutTab::line_numbers));
template <>
inline constexpr auto kFields<PopoutPayload> = fields<PopoutPayload>(
    "PopoutPayload", field("tab", &PopoutPayload::tab), field("text", &PopoutPayload::text),
    defaulted_field("role", &PopoutPayload::role));

nlohmann::ordered_json json_of(const PopoutTab& r) {
  return write_fields(r);
}
nlohmann::ordered_json json_of(const PopoutPayload& r) {
  return write_fields(r);
}

std::string popout_payload_json(const std::optional<PopoutPayload>& p) {
  if (!p) return "null";
  std::string out;
  append_json(out, json_of(*p));
  return out;
}

}  // namespace kl

namespace kl::sj {

std::expected<PopoutRole, std::string> Conv<PopoutRole>::from(const nlohmann::json& v) {
  auto i = read_unit_enum(v, kl::kRoleNames);
  if (!i) return std::unexpected(std::move(i.error()));
  // The cast relies on the index lying within kRoleNames, which has one name per enumerator.
  return static_cast<PopoutRole>(*i);
}
std::expected<PopoutTab, std::string> Conv<PopoutTab>::from(const nlohmann::json& v) {
  return read_fields<PopoutTab>(v);
}
std::expected<PopoutPayload, std::string> Conv<PopoutPayload>::from(const nlohmann::json& v) {
  return read_fields<PopoutPayload>(v);
}

}  // namespace kl::sj
