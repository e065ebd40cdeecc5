// A tab handed from one window to a pop-out window: the tab's description, its whole text and
// the role the pop-out shows it in. The back end reads only the id, the title and the role;
// everything else is carried for the pop-out page exactly as it came.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/strict_json_fwd.hpp"
#include "models/text_enums.hpp"
#include "models/text_records.hpp"

namespace kl {

enum class PopoutRole : std::uint8_t { Editor, Preview };
std::string_view to_string(PopoutRole r);

// 26 fields; their order is the order written and the positional (array) form. The last four
// carry the tab's edit state, so a tab popped out mid-edit keeps editing in its new window.
struct PopoutTab {
  std::string id;
  std::string title;
  std::optional<std::string> path;
  std::optional<std::string> temp_path;  // "tempPath"
  TextEncoding encoding = TextEncoding::Utf8;
  bool encoding_detected = false;                // "encodingDetected"
  LineEnding line_ending = LineEnding::Lf;       // "lineEnding"
  std::optional<EolProfileSummary> eol_profile;  // "eolProfile"
  std::optional<std::string> eol_mode;           // "eolMode"
  SizeTier tier = SizeTier::Normal;
  bool editable = false;
  bool read_only = false;  // "readOnly"
  bool is_binary = false;  // "isBinary"
  bool lossless = false;
  bool forced_text = false;  // "forcedText"
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime;  // Unix milliseconds
  std::uint64_t line_count = 0;       // "lineCount"
  bool is_dirty = false;              // "isDirty"
  std::uint64_t cursor_line = 0;      // "cursorLine"
  std::uint64_t cursor_column = 0;    // "cursorColumn"
  std::optional<EditWindow> window;
  bool editing = false;                       // missing → false
  std::optional<std::string> last_save_path;  // "lastSavePath"
  bool novel_format = false;                  // "novelFormat", missing → false
  std::optional<bool> line_numbers;           // "lineNumbers": the tab's own choice, if any
  bool operator==(const PopoutTab&) const = default;
};

struct PopoutPayload {
  PopoutTab tab;
  std::string text;
  PopoutRole role = PopoutRole::Editor;  // "editor" when the key is missing
  bool operator==(const PopoutPayload&) const = default;
};

// {tab, text, role}; the tab's keys, none written as null.
nlohmann::ordered_json json_of(const PopoutTab& r);
nlohmann::ordered_json json_of(const PopoutPayload& r);
// The compact JSON text of a payload, or "null" without one.
std::string popout_payload_json(const std::optional<PopoutPayload>& p);

}  // namespace kl

namespace kl::sj {

template <>
struct Conv<PopoutRole> {
  static std::expected<PopoutRole, std::string> from(const nlohmann::json& v);
};
template <>
struct Conv<PopoutTab> {
  static std::expected<PopoutTab, std::string> from(const nlohmann::json& v);
};
template <>
struct Conv<PopoutPayload> {
  static std::expected<PopoutPayload, std::string> from(const nlohmann::json& v);
};

}  // namespace kl::sj
