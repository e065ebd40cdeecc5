/*
 * Turns the text-side records into JSON and reads four of them back. Each record has a kFields
 * table pairing keys with members; json_of hands the record to write_fields and the Conv readers
 * call read_fields for the same type, so one table governs both directions. The write functions
 * append to the caller's string by way of json_of, except write_text_document, which emits its
 * top-level members by hand. The entry functions add single keys to an object the caller is
 * building.
 */
#include "models/text_records.hpp"

#include "models/record_fields.hpp"

namespace kl {

using nlohmann::ordered_json;

namespace {

ordered_json enum_json(auto v) {
  return std::string(to_string(v));
}

}  // namespace

// The field tables: keys in the order they are written and read.
template <>
inline constexpr auto kFields<EolCounts> = fields<EolCounts>("EolCounts",
                                                             field("lf", &EolCounts::lf),
                                                             field("crlf", &EolCounts::crlf),
                                                             field("cr", &EolCounts::cr));
// These specialisations must stand before the first write_fields or read_fields call for their
// type, since a template may not be specialised after it has been instantiated.
template <>
inline constexpr auto kFields<MinorityLineInfo> =
    fields<MinorityLineInfo>("MinorityLineInfo", field("line", &MinorityLineInfo::line),
                             field("kind", &MinorityLineInfo::kind));
template <>
inline constexpr auto kFields<EolProfileSummary> = fields<EolProfileSummary>(
    "EolProfileSummary", field("dominant", &EolProfileSummary::dominant),
    field("counts", &EolProfileSummary::counts), field("minority", &EolProfileSummary::minority),
    field("minorityTotal", &EolProfileSummary::minority_total),
    field("mixed", &EolProfileSummary::mixed));
// This record travels both ways, written by json_of and read by its Conv, so changing a key or its
// kind of field affects the accepted input as well as the output.
template <>
inline constexpr auto kFields<EditWindow> = fields<EditWindow>(
    "EditWindow", field("startLine", &EditWindow::start_line),
    field("lineCount", &EditWindow::line_count),
    optional_field("totalLines", &EditWindow::total_lines), field("atEof", &EditWindow::at_eof),
    field("startByte", &EditWindow::start_byte), field("endByte", &EditWindow::end_byte),
    field("fileSize", &EditWindow::file_size), field("eol", &EditWindow::eol),
    field("encoding", &EditWindow::encoding), defaulted_field("lossy", &EditWindow::lossy),
    defaulted_field("truncated", &EditWindow::truncated));
// Written only.
template <>
inline constexpr auto kFields<MagicEntry> = fields<MagicEntry>(
    "MagicEntry", field("id", &MagicEntry::id), field("label", &MagicEntry::label),
    field("category", &MagicEntry::category));
// The same 16 keys, in the same order, are spelled out again in write_text_document; add, rename
// or move an entry in both places, or the two outputs differ.
template <>
inline constexpr auto kFields<TextDocument> = fields<TextDocument>(
    "TextDocument", field("id", &TextDocument::id), field("path", &TextDocument::path),
    field("title", &TextDocument::title), field("content", &TextDocument::content),
    field("encoding", &TextDocument::encoding),
    field("encodingDetected", &TextDocument::encoding_detected), field("size", &TextDocument::size),
    field("tier", &TextDocument::tier), field("isDirty", &TextDocument::is_dirty),
    field("mtime", &TextDocument::mtime), field("lineCount", &TextDocument::line_count),
    field("lineEnding", &TextDocument::line_ending),
    field("eolProfile", &TextDocument::eol_profile), field("isBinary", &TextDocument::is_binary),
    field("decodedLosslessly", &TextDocument::decoded_losslessly),
    field("magic", &TextDocument::magic));
template <>
inline constexpr auto kFields<SanitizeStats> =
    fields<SanitizeStats>("SanitizeStats", field("scriptsRemoved", &SanitizeStats::scripts_removed),
                          field("linksRemoved", &SanitizeStats::links_removed),
                          field("imagesReplaced", &SanitizeStats::images_replaced));
template <>
inline constexpr auto kFields<TextContent> = fields<TextContent>(
    "TextContent", field("encoding", &TextContent::encoding),
    field("confidence", &TextContent::confidence), field("lineEnding", &TextContent::line_ending),
    field("text", &TextContent::text), omitted_field("rawText", &TextContent::raw_text),
    omitted_field("sanitize", &TextContent::sanitize),
    omitted_field("truncated", &TextContent::truncated));
// Key order follows this list, not the struct: mtime comes third here though it is the last member
// of ProbeMeta.
template <>
inline constexpr auto kFields<ProbeMeta> = fields<ProbeMeta>(
    "ProbeMeta", field("path", &ProbeMeta::path), field("size", &ProbeMeta::size),
    field("mtime", &ProbeMeta::mtime),
    field("encoding", &ProbeMeta::encoding),
    field("encodingDetected", &ProbeMeta::encoding_detected),
    field("totalLines", &ProbeMeta::total_lines), field("indexed", &ProbeMeta::indexed),
    field("indexProgress", &ProbeMeta::index_progress));
template <>
inline constexpr auto kFields<LineWindow> = fields<LineWindow>(
    "LineWindow", field("startLine", &LineWindow::start_line), field("lines", &LineWindow::lines),
    field("nextLine", &LineWindow::next_line), field("atEof", &LineWindow::at_eof),
    field("totalLines", &LineWindow::total_lines), field("lossy", &LineWindow::lossy));
template <>
inline constexpr auto kFields<PluginInfo> = fields<PluginInfo>(
    "PluginInfo", field("id", &PluginInfo::id), field("enabled", &PluginInfo::enabled),
    field("version", &PluginInfo::version), field("description", &PluginInfo::description),
    field("extensions", &PluginInfo::extensions), field("manifest", &PluginInfo::manifest),
    field("sizeBytes", &PluginInfo::size_bytes), field("error", &PluginInfo::error));

// ordered_json keeps keys in insertion order, where plain nlohmann::json would sort them by name,
// so the output can follow the table.
ordered_json json_of(const EolCounts& r) {
  return write_fields(r);
}
ordered_json json_of(const MinorityLineInfo& r) {
  return write_fields(r);
}
// write_text_document and write_eol_profile_entry also call this for their profile, which keeps
// its shape the same in both.
ordered_json json_of(const EolProfileSummary& r) {
  return write_fields(r);
}
ordered_json json_of(const EditWindow& r) {
  return write_fields(r);
}
ordered_json json_of(const MagicEntry& r) {
  return write_fields(r);
}
// Builds a full JSON value with its own copy of the content; write_text_document avoids that copy
// for long texts.
ordered_json json_of(const TextDocument& r) {
  return write_fields(r);
}
ordered_json json_of(const SanitizeStats& r) {
  return write_fields(r);
}
ordered_json json_of(const TextContent& r) {
  return write_fields(r);
}
ordered_json json_of(const ProbeMeta& r) {
  return write_fields(r);
}
ordered_json json_of(const LineWindow& r) {
  return write_fields(r);
}
ordered_json json_of(const PluginInfo& r) {
  return write_fields(r);
}

// Assigning through operator[] adds the key at the end, or replaces the value in place if the
// object already has it.
void write_tier_entry(ordered_json& obj, SizeTier tier) {
  obj["tier"] = enum_json(tier);
}

// A missing profile is written as null, so the key is present either way.
void write_eol_profile_entry(ordered_json& obj, const std::optional<EolProfileSummary>& profile) {
  obj["eolProfile"] = profile ? json_of(*profile) : ordered_json(nullptr);
}

void write_line_ending_entry(ordered_json& obj, std::string_view key, LineEnding eol) {
  obj[std::string(key)] = enum_json(eol);
}

void write_edit_window(std::string& out, const EditWindow& r) {
  append_json(out, json_of(r));
}
// Written member by member so that the content, which may be tens of megabytes, is copied
// once, straight into the answer.
void write_text_document(std::string& out, const TextDocument& r) {
  // Aims at a single allocation: an eighth of the content is spare room for escapes, 1024 bytes
  // are for the other members. Content of 8,000,000 bytes reserves 9,001,024 beyond what out
  // already holds. If escapes need more, the string simply grows again.
  out.reserve(out.size() + r.content.size() + r.content.size() / 8 + 1024);
  // Keys go out unescaped, so they must be plain literals. Only the call for "id" passes true; the
  // others put the separating comma before their key.
  auto key = [&out](std::string_view k, bool first = false) {
    if (!first) out.push_back(',');
    out.push_back('"');
    out += k;
    out += "\":";
  };
  // Text values may hold quotes, backslashes or line breaks, so they go through append_json_string
  // instead of being added raw.
  auto text = [&out](std::string_view v) { append_json_string(out, v); };
  auto flag = [&out](bool v) { out += v ? "true" : "false"; };
  auto number = [&out](std::uint64_t v) { out += std::to_string(v); };
  out.push_back('{');
  key("id", true);
  text(r.id);
  key("path");
  text(r.path);
  key("title");
  text(r.title);
  key("content");
  text(r.content);
  key("encoding");
  text(to_string(r.encoding));
  key("encodingDetected");
  flag(r.encoding_detected);
  key("size");
  number(r.size);
  key("tier");
  text(to_string(r.tier));
  key("isDirty");
  flag(r.is_dirty);
  key("mtime");
  // The test is on the optional, not on the number: an absent time becomes null, while a stored 0
  // is written as 0.
  if (r.mtime) number(*r.mtime);
  else out += "null";
  key("lineCount");
  number(r.line_count);
  key("lineEnding");
  text(to_string(r.line_ending));
  key("eolProfile");
  if (r.eol_profile) append_json(out, json_of(*r.eol_profile));
  else out += "null";
  key("isBinary");
  flag(r.is_binary);
  key("decodedLosslessly");
  flag(r.decoded_losslessly);
  key("magic");
  if (r.magic) append_json(out, json_of(*r.magic));
  else out += "null";
  out.push_back('}');
}
// The record becomes a JSON value first, so its texts are held a second time while this runs.
void write_text_content(std::string& out, const TextContent& r) {
  append_json(out, json_of(r));
}
void write_probe_meta(std::string& out, const ProbeMeta& r) {
  append_json(out, json_of(r));
}
void write_line_window(std::string& out, const LineWindow& r) {
  append_json(out, json_of(r));
}
void write_plugin_info(std::string& out, const PluginInfo& r) {
  append_json(out, json_of(r));
}

}  // namespace kl

namespace kl::sj {

// A failure comes back as the error string of the expected, so callers must test the result before
// using the record.
std::expected<EolCounts, std::string> Conv<EolCounts>::from(const nlohmann::json& v) {
  return read_fields<EolCounts>(v);
}
std::expected<MinorityLineInfo, std::string> Conv<MinorityLineInfo>::from(const nlohmann::json& v) {
  return read_fields<MinorityLineInfo>(v);
}
std::expected<EolProfileSummary, std::string> Conv<EolProfileSummary>::from(
    const nlohmann::json& v) {
  return read_fields<EolProfileSummary>(v);
}
std::expected<EditWindow, std::string> Conv<EditWindow>::from(const nlohmann::json& v) {
  return read_fields<EditWindow>(v);
}

}  // namespace kl::sj
