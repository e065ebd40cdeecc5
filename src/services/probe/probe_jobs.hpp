// The probe's background jobs: the line-index build ("sm://probe-index-progress") and the
// search of a large file ("sm://probe-search-progress"). The starters validate and register a
// job and hand it to a thread owned by the ProbeState; failures of the file itself only reach
// the pages through the job's final event.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.hpp"
#include "models/text_enums.hpp"
#include "services/probe/probe_state.hpp"

namespace kl {

inline constexpr std::string_view kIndexProgressEvent = "sm://probe-index-progress";
inline constexpr std::string_view kSearchProgressEvent = "sm://probe-search-progress";

// Sends one event to every page (name, compact JSON payload); must not block.
using ProbeEmit = std::function<void(std::string_view name, std::string payload)>;

// Registers an index build of `path` (superseding an older build of it) and starts its thread.
// Errors: the poisoned probe lock (kind internal), the job limit (kind unsupported).
AppResult<void> start_index_build(ProbeState& state, ProbeEmit emit, const std::string& path,
                                  std::optional<TextEncoding> encoding);

struct SearchRequest {
  std::string path;
  std::optional<TextEncoding> encoding;
  std::string pattern;
  bool is_regex = false;
  bool case_sensitive = true;
};

// Checks the pattern, registers a search and starts its thread; answers the job id.
AppResult<std::string> start_probe_search(ProbeState& state, ProbeEmit emit, SearchRequest request);

}  // namespace kl
