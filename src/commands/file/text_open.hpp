// The steps that opening, reloading and probing a text file share: the file's metadata, the
// tier decision with the per-path tier cache, the exact read, and storing the per-path
// records afterwards.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "app/blocking.hpp"
#include "app/text_handoff.hpp"
#include "models/text_records.hpp"
#include "text/line_endings.hpp"
#include "text/path_records.hpp"
#include "text/size_tier.hpp"

namespace kl {

inline constexpr std::string_view kAccessContext = "无法访问文件：";
inline constexpr std::string_view kReadContext = "读取文件失败：";
inline constexpr std::string_view kFolderText = "这是一个文件夹，不是文本文件";
inline constexpr std::string_view kOver2GbText =
    "文件超过 2GB，不能整份载入编辑器（内存装不下）；请用只读分块浏览";

// The largest file a forced open reads whole into the editor. Opening holds the bytes, the
// decoded text and the answer at once (about three times the file), and the page's editor
// cannot hold a text of a gigabyte and more anyway. Never more than a quarter of the machine's
// memory. A larger file forced open is answered as without forceEditor (no content, browsed
// in pieces), which the page reports as a refused whole load.
inline constexpr std::uint64_t kWholeLoadMaxBytes = 1'073'741'824ULL;  // 1 GiB
std::uint64_t whole_load_limit();

enum class FileKind : std::uint8_t { Regular, Folder, Other };

struct FileMeta {
  TierStamp stamp;  // size and last-write time (Unix ms)
  FileKind kind = FileKind::Regular;
};

// The metadata of a path, following links; failure: "无法访问文件：" + the system's text.
AppResult<FileMeta> read_file_meta(const std::string& long_path);

// Pipes, sockets and devices are refused before anything reads them.
AppError not_regular_file_error();

// The forced probe mode, else the cached decision, else classify_text_tier.
TierDecision decide_tier(const std::string& long_path, std::uint64_t size, const TierLimits& limits,
                         const std::optional<TierDecision>& cached);

// Exactly `size` bytes from the start of the file (the size its metadata gave, so the tier,
// the content and the profile describe the same bytes); a file that has meanwhile become
// shorter fails. Failure: "读取文件失败：" + the error's text.
AppResult<std::string> read_file_exact(const std::string& long_path, std::uint64_t size);

// What the blocking work of open_file and reload_file hands back to the command.
struct OpenedText {
  TextDocument doc;
  std::optional<FileFidelity> fidelity;  // only with content
  std::optional<EolProfile> profile;     // only with content
  TierCacheEntry tier_entry;
};

// The cached decision for the path when its stamp still matches; a miss for every problem,
// a poisoned lock included.
std::optional<TierDecision> lookup_tier_cache(AppState& state, const std::string& path);

// Stores, one lock at a time: fidelity, line-ending profile, tier entry. A poisoned fidelity
// or line-ending lock fails; a poisoned tier cache only skips its store.
AppResult<void> store_path_records(AppState& state, const std::string& path, OpenedText& opened);
void store_tier_entry(AppState& state, const std::string& path, TierCacheEntry entry);

// The document as its JSON answer, the content copied once.
std::string document_json(const TextDocument& doc);
// The same with "contentRef" (text_ref_json) after the record's own keys, for a document
// whose content was handed over and left out.
std::string document_json_with_ref(const TextDocument& doc, std::string_view ref_json);

}  // namespace kl
