// Reading progress and recent files: one reading_progress row per path, written by the
// reader views as the user reads; the recent files are those rows by last-opened time.
#include <nlohmann/json.hpp>

#include "app/command.hpp"
#include "base/json_text.hpp"
#include "base/log.hpp"
#include "base/strict_json.hpp"
#include "commands/reader/reader_access.hpp"
#include "commands/reader/reader_commands.hpp"
#include "reader/core/paths.hpp"
#include "reader/store/reading_records.hpp"

namespace kl {
namespace {

inline constexpr std::string_view kProgressChanged = "reader://progress-changed";

CommandOutcome reader_save_progress(CommandCall& call) {
  auto progress = sj::get_as<Progress>(call.args.get<nlohmann::json>("progress"));
  if (!progress) return fail_text(progress.error());  // checked by the dispatcher already
  if (auto member = reject_archive_member(progress->path); !member)
    return fail_reader(member.error());
  ReadingStore* store = store_of(call.state);
  if (!store) return fail_reader(reader_error_generic("阅读器未初始化"));
  // The lock is released before the log line, the event and the reply.
  if (auto saved = store_save_progress(*store, *progress); !saved) {
    log_reader("save_progress 失败：{}", saved.error());
    // The page is told, and no window is told of a change that did not happen.
    return fail_reader(store_failure(saved.error()));
  }
  std::string payload;
  append_json_string(payload, progress->path);
  call.state.events().emit(kProgressChanged, std::move(payload));
  return reply_null();
}

CommandOutcome reader_get_progress(CommandCall& call) {
  const auto& path = call.args.get<std::string>("path");
  ReadingStore* store = store_of(call.state);
  if (!store || is_archive_member(path)) return reply_null();
  auto p = store_get_progress(*store, path);
  if (!p) return reply_null();
  std::string out;
  write_progress(out, *p);
  return reply_raw(std::move(out));
}

CommandOutcome reader_recent_files(CommandCall& call) {
  ReadingStore* store = store_of(call.state);
  std::vector<Progress> rows;
  if (store) rows = store_recent_files(*store, call.args.get<std::uint32_t>("limit"));
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ',';
    write_progress(out, rows[i]);
  }
  out += ']';
  return reply_raw(std::move(out));
}

CommandOutcome reader_clear_recent(CommandCall& call) {
  ReadingStore* store = store_of(call.state);
  if (!store) return fail_reader(reader_error_generic("阅读器未初始化"));
  if (auto cleared = store_clear_recent(*store); !cleared)
    return fail_reader(store_failure(cleared.error()));
  return reply_null();
}

}  // namespace

void register_progress_commands(CommandRegistry& registry) {
  registry.add("reader_save_progress", reader_save_progress);
  registry.add("reader_get_progress", reader_get_progress);
  registry.add("reader_recent_files", reader_recent_files);
  registry.add("reader_clear_recent", reader_clear_recent);
}

}  // namespace kl
