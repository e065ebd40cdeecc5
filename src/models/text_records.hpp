// Records of the text side: line-ending profiles, the part of a large file an editor holds,
// opened text documents, decoded text contents, large-file meta records and line windows, and
// syntax-highlight plug-in records.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/strict_json_fwd.hpp"
#include "models/text_enums.hpp"

namespace kl {

// Line endings counted in a text.
struct EolCounts {
  std::uint64_t lf = 0;
  std::uint64_t crlf = 0;
  std::uint64_t cr = 0;
  bool operator==(const EolCounts&) const = default;
};

// One line whose ending differs from the dominant one.
struct MinorityLineInfo {
  std::uint32_t line = 0;
  LineEnding kind = LineEnding::Lf;
  bool operator==(const MinorityLineInfo&) const = default;
};

// The line-ending profile of a text.
struct EolProfileSummary {
  LineEnding dominant = LineEnding::Lf;
  EolCounts counts;
  std::vector<MinorityLineInfo> minority;
  std::uint64_t minority_total = 0;  // "minorityTotal"
  bool mixed = false;
  bool operator==(const EolProfileSummary&) const = default;
};

// The part of a large file that an editor tab holds.
struct EditWindow {
  std::uint64_t start_line = 0;              // "startLine"
  std::uint64_t line_count = 0;              // "lineCount"
  std::optional<std::uint64_t> total_lines;  // "totalLines"
  bool at_eof = false;                       // "atEof"
  std::uint64_t start_byte = 0;              // "startByte"
  std::uint64_t end_byte = 0;                // "endByte"
  std::uint64_t file_size = 0;               // "fileSize"
  LineEnding eol = LineEnding::Lf;
  TextEncoding encoding = TextEncoding::Utf8;
  bool lossy = false;
  bool truncated = false;
  bool operator==(const EditWindow&) const = default;
};

// The file signature that matched the head of a file.
struct MagicEntry {
  std::string id;
  std::string label;
  MagicCategory category = MagicCategory::Data;
  bool operator==(const MagicEntry&) const = default;
};

// An opened text.
struct TextDocument {
  std::string id;
  std::string path;
  std::string title;
  std::string content;
  TextEncoding encoding = TextEncoding::Utf8;
  bool encoding_detected = false;  // "encodingDetected"
  std::uint64_t size = 0;
  SizeTier tier = SizeTier::Normal;
  bool is_dirty = false;                         // "isDirty"
  std::optional<std::uint64_t> mtime;            // Unix milliseconds
  std::uint64_t line_count = 0;                  // "lineCount"
  LineEnding line_ending = LineEnding::Lf;       // "lineEnding"
  std::optional<EolProfileSummary> eol_profile;  // "eolProfile"
  bool is_binary = false;                        // "isBinary"
  bool decoded_losslessly = true;                // "decodedLosslessly"
  std::optional<MagicEntry> magic;
  bool operator==(const TextDocument&) const = default;
};

// What sanitising removed from an HTML text.
struct SanitizeStats {
  std::uint32_t scripts_removed = 0;  // "scriptsRemoved"
  std::uint32_t links_removed = 0;    // "linksRemoved"
  std::uint32_t images_replaced = 0;  // "imagesReplaced"
  bool operator==(const SanitizeStats&) const = default;
};

// The decoded text of a text-like document. `raw_text` and `sanitize` are left out of the JSON
// when absent, and `truncated` is written only when true.
struct TextContent {
  std::string encoding;
  float confidence = 0;
  std::string line_ending;  // "lineEnding"
  std::string text;
  std::optional<std::string> raw_text;  // "rawText"
  std::optional<SanitizeStats> sanitize;
  bool truncated = false;
  bool operator==(const TextContent&) const = default;
};

// The meta record of a large file.
struct ProbeMeta {
  std::string path;
  std::uint64_t size = 0;
  TextEncoding encoding = TextEncoding::Utf8;
  bool encoding_detected = false;            // "encodingDetected"
  std::optional<std::uint64_t> total_lines;  // "totalLines"
  bool indexed = false;
  float index_progress = 0;  // "indexProgress"
  std::optional<std::uint64_t> mtime;  // Unix milliseconds of the last write
  bool operator==(const ProbeMeta&) const = default;
};

// Consecutive lines of a large file.
struct LineWindow {
  std::uint64_t start_line = 0;  // "startLine"
  std::vector<std::string> lines;
  std::uint64_t next_line = 0;               // "nextLine"
  bool at_eof = false;                       // "atEof"
  std::optional<std::uint64_t> total_lines;  // "totalLines"
  bool lossy = false;
  bool operator==(const LineWindow&) const = default;
};

// A syntax-highlight plug-in as the pages list it.
struct PluginInfo {
  std::string id;
  bool enabled = false;
  std::string version;
  std::string description;
  std::vector<std::string> extensions;
  std::string manifest;
  std::uint64_t size_bytes = 0;  // "sizeBytes"
  std::optional<std::string> error;
  bool operator==(const PluginInfo&) const = default;
};

nlohmann::ordered_json json_of(const EolCounts& r);
nlohmann::ordered_json json_of(const MinorityLineInfo& r);
nlohmann::ordered_json json_of(const EolProfileSummary& r);
nlohmann::ordered_json json_of(const EditWindow& r);
nlohmann::ordered_json json_of(const MagicEntry& r);
nlohmann::ordered_json json_of(const TextDocument& r);
nlohmann::ordered_json json_of(const SanitizeStats& r);
nlohmann::ordered_json json_of(const TextContent& r);
nlohmann::ordered_json json_of(const ProbeMeta& r);
nlohmann::ordered_json json_of(const LineWindow& r);
nlohmann::ordered_json json_of(const PluginInfo& r);

// Append the compact JSON text of a record to out.
void write_edit_window(std::string& out, const EditWindow& r);
void write_text_document(std::string& out, const TextDocument& r);
void write_text_content(std::string& out, const TextContent& r);
void write_probe_meta(std::string& out, const ProbeMeta& r);
void write_line_window(std::string& out, const LineWindow& r);
void write_plugin_info(std::string& out, const PluginInfo& r);

// Entries shared by several results, added to an object being built:
// "tier": the size tier; "eolProfile": the profile or null; `key`: a line ending.
void write_tier_entry(nlohmann::ordered_json& obj, SizeTier tier);
void write_eol_profile_entry(nlohmann::ordered_json& obj,
                             const std::optional<EolProfileSummary>& profile);
void write_line_ending_entry(nlohmann::ordered_json& obj, std::string_view key, LineEnding eol);

}  // namespace kl

namespace kl::sj {

template <>
struct Conv<EolCounts> {
  static std::expected<EolCounts, std::string> from(const nlohmann::json& v);
};
template <>
struct Conv<MinorityLineInfo> {
  static std::expected<MinorityLineInfo, std::string> from(const nlohmann::json& v);
};
template <>
struct Conv<EolProfileSummary> {
  static std::expected<EolProfileSummary, std::string> from(const nlohmann::json& v);
};
template <>
struct Conv<EditWindow> {
  static std::expected<EditWindow, std::string> from(const nlohmann::json& v);
};

}  // namespace kl::sj
