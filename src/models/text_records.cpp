#include "models/text_records.hpp"

#include "base/json_text.hpp"
#include "base/strict_json.hpp"

namespace kl {

using nlohmann::ordered_json;

namespace {

ordered_json opt_u64(const std::optional<std::uint64_t>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

ordered_json enum_json(auto v) { return std::string(to_string(v)); }

}  // namespace

ordered_json json_of(const EolCounts& r) {
  ordered_json j = ordered_json::object();
  j["lf"] = r.lf;
  j["crlf"] = r.crlf;
  j["cr"] = r.cr;
  return j;
}

ordered_json json_of(const MinorityLineInfo& r) {
  ordered_json j = ordered_json::object();
  j["line"] = r.line;
  j["kind"] = enum_json(r.kind);
  return j;
}

ordered_json json_of(const EolProfileSummary& r) {
  ordered_json j = ordered_json::object();
  j["dominant"] = enum_json(r.dominant);
  j["counts"] = json_of(r.counts);
  j["minority"] = ordered_json::array();
  for (const auto& m : r.minority) j["minority"].push_back(json_of(m));
  j["minorityTotal"] = r.minority_total;
  j["mixed"] = r.mixed;
  return j;
}

ordered_json json_of(const EditWindow& r) {
  ordered_json j = ordered_json::object();
  j["startLine"] = r.start_line;
  j["lineCount"] = r.line_count;
  j["totalLines"] = opt_u64(r.total_lines);
  j["atEof"] = r.at_eof;
  j["startByte"] = r.start_byte;
  j["endByte"] = r.end_byte;
  j["fileSize"] = r.file_size;
  j["eol"] = enum_json(r.eol);
  j["encoding"] = enum_json(r.encoding);
  j["lossy"] = r.lossy;
  j["truncated"] = r.truncated;
  return j;
}

ordered_json json_of(const MagicEntry& r) {
  ordered_json j = ordered_json::object();
  j["id"] = r.id;
  j["label"] = r.label;
  j["category"] = enum_json(r.category);
  return j;
}

void write_tier_entry(ordered_json& obj, SizeTier tier) { obj["tier"] = enum_json(tier); }

void write_eol_profile_entry(ordered_json& obj, const std::optional<EolProfileSummary>& profile) {
  obj["eolProfile"] = profile ? json_of(*profile) : ordered_json(nullptr);
}

void write_line_ending_entry(ordered_json& obj, std::string_view key, LineEnding eol) {
  obj[std::string(key)] = enum_json(eol);
}

ordered_json json_of(const TextDocument& r) {
  ordered_json j = ordered_json::object();
  j["id"] = r.id;
  j["path"] = r.path;
  j["title"] = r.title;
  j["content"] = r.content;
  j["encoding"] = enum_json(r.encoding);
  j["encodingDetected"] = r.encoding_detected;
  j["size"] = r.size;
  write_tier_entry(j, r.tier);
  j["isDirty"] = r.is_dirty;
  j["mtime"] = opt_u64(r.mtime);
  j["lineCount"] = r.line_count;
  write_line_ending_entry(j, "lineEnding", r.line_ending);
  write_eol_profile_entry(j, r.eol_profile);
  j["isBinary"] = r.is_binary;
  j["decodedLosslessly"] = r.decoded_losslessly;
  j["magic"] = r.magic ? json_of(*r.magic) : ordered_json(nullptr);
  return j;
}

ordered_json json_of(const SanitizeStats& r) {
  ordered_json j = ordered_json::object();
  j["scriptsRemoved"] = r.scripts_removed;
  j["linksRemoved"] = r.links_removed;
  j["imagesReplaced"] = r.images_replaced;
  return j;
}

ordered_json json_of(const TextContent& r) {
  ordered_json j = ordered_json::object();
  j["encoding"] = r.encoding;
  j["confidence"] = f32_json(r.confidence);
  j["lineEnding"] = r.line_ending;
  j["text"] = r.text;
  if (r.raw_text) j["rawText"] = *r.raw_text;
  if (r.sanitize) j["sanitize"] = json_of(*r.sanitize);
  if (r.truncated) j["truncated"] = true;
  return j;
}

ordered_json json_of(const ProbeMeta& r) {
  ordered_json j = ordered_json::object();
  j["path"] = r.path;
  j["size"] = r.size;
  j["encoding"] = enum_json(r.encoding);
  j["encodingDetected"] = r.encoding_detected;
  j["totalLines"] = opt_u64(r.total_lines);
  j["indexed"] = r.indexed;
  j["indexProgress"] = f32_json(r.index_progress);
  return j;
}

ordered_json json_of(const LineWindow& r) {
  ordered_json j = ordered_json::object();
  j["startLine"] = r.start_line;
  j["lines"] = ordered_json::array();
  for (const auto& l : r.lines) j["lines"].push_back(l);
  j["nextLine"] = r.next_line;
  j["atEof"] = r.at_eof;
  j["totalLines"] = opt_u64(r.total_lines);
  j["lossy"] = r.lossy;
  return j;
}

ordered_json json_of(const PluginInfo& r) {
  ordered_json j = ordered_json::object();
  j["id"] = r.id;
  j["enabled"] = r.enabled;
  j["version"] = r.version;
  j["description"] = r.description;
  j["extensions"] = ordered_json::array();
  for (const auto& e : r.extensions) j["extensions"].push_back(e);
  j["manifest"] = r.manifest;
  j["sizeBytes"] = r.size_bytes;
  j["error"] = r.error ? ordered_json(*r.error) : ordered_json(nullptr);
  return j;
}

void write_edit_window(std::string& out, const EditWindow& r) { append_json(out, json_of(r)); }
void write_text_document(std::string& out, const TextDocument& r) { append_json(out, json_of(r)); }
void write_text_content(std::string& out, const TextContent& r) { append_json(out, json_of(r)); }
void write_probe_meta(std::string& out, const ProbeMeta& r) { append_json(out, json_of(r)); }
void write_line_window(std::string& out, const LineWindow& r) { append_json(out, json_of(r)); }
void write_plugin_info(std::string& out, const PluginInfo& r) { append_json(out, json_of(r)); }

}  // namespace kl

namespace kl::sj {

std::expected<EolCounts, std::string> Conv<EolCounts>::from(const nlohmann::json& v) {
  EolCounts r;
  RecordReader rd(v, "EolCounts", 3);
  rd.required("lf", r.lf).required("crlf", r.crlf).required("cr", r.cr);
  return rd.finish(std::move(r));
}

std::expected<MinorityLineInfo, std::string> Conv<MinorityLineInfo>::from(const nlohmann::json& v) {
  MinorityLineInfo r;
  RecordReader rd(v, "MinorityLineInfo", 2);
  rd.required("line", r.line).required("kind", r.kind);
  return rd.finish(std::move(r));
}

std::expected<EolProfileSummary, std::string> Conv<EolProfileSummary>::from(
    const nlohmann::json& v) {
  EolProfileSummary r;
  RecordReader rd(v, "EolProfileSummary", 5);
  rd.required("dominant", r.dominant)
      .required("counts", r.counts)
      .required("minority", r.minority)
      .required("minorityTotal", r.minority_total)
      .required("mixed", r.mixed);
  return rd.finish(std::move(r));
}

std::expected<EditWindow, std::string> Conv<EditWindow>::from(const nlohmann::json& v) {
  EditWindow r;
  RecordReader rd(v, "EditWindow", 11);
  rd.required("startLine", r.start_line)
      .required("lineCount", r.line_count)
      .optional("totalLines", r.total_lines)
      .required("atEof", r.at_eof)
      .required("startByte", r.start_byte)
      .required("endByte", r.end_byte)
      .required("fileSize", r.file_size)
      .required("eol", r.eol)
      .required("encoding", r.encoding)
      .defaulted("lossy", r.lossy)
      .defaulted("truncated", r.truncated);
  return rd.finish(std::move(r));
}

}  // namespace kl::sj
