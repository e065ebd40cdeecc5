// Excerpts: quoted passages with the user's own text, and free notes that belong to no file.
#include <nlohmann/json.hpp>

#include "app/command.hpp"
#include "base/ids.hpp"
#include "base/log.hpp"
#include "base/strict_json.hpp"
#include "commands/reader/reader_access.hpp"
#include "commands/reader/reader_commands.hpp"
#include "reader/core/paths.hpp"
#include "reader/store/reading_records.hpp"
#include "reader/store/store_records.hpp"

namespace kl {
namespace {

CommandOutcome reader_add_excerpt(CommandCall& call) {
  auto input = sj::get_as<ExcerptInput>(call.args.get<nlohmann::json>("excerpt"));
  if (!input) return fail_text(input.error());  // checked by the dispatcher already
  // A free note has no path and skips this test. It has to come before the record is built, which
  // moves the path out of `input`.
  if (input->path)
    if (auto member = reject_archive_member(*input->path); !member)
      return fail_reader(member.error());
  ReadingStore* store = store_of(call.state);
  if (!store) return fail_reader(reader_error_generic("阅读器未初始化"));
  // Filled by position, so the values must keep the order of Excerpt's fields. The text fields are
  // moved out of `input`, which must not be read for them afterwards. The colour is normalized
  // before storing, so the stored record and the answer carry the same one.
  Excerpt e{"ex-" + std::to_string(store_unique_stamp()),
            std::move(input->kind),
            std::move(input->path),
            std::move(input->engine),
            input->position,
            std::move(input->quote),
            std::move(input->body),
            std::move(input->title),
            normalize_color(input->color),
            std::move(input->anchor),
            now_millis()};
  // The record is answered only once the store has taken it; a failed write returns the store's
  // error instead of an id that leads nowhere.
  if (auto added = store_add_excerpt(*store, e); !added)
    return fail_reader(store_failure(added.error()));
  std::string out;
  write_excerpt(out, e);
  return reply_raw(std::move(out));
}

CommandOutcome reader_update_excerpt(CommandCall& call) {
  ReadingStore* store = store_of(call.state);
  // Without a store the && stops before the call and the answer is false. Only the body and title
  // are passed on, so an edit here cannot move an excerpt to another file or change its quote.
  const bool updated = store && store_update_excerpt(*store, call.args.get<std::string>("id"),
                                                     call.args.get<std::string>("body"),
                                                     call.args.get<std::string>("title"));
  return reply_json(nlohmann::json(updated));
}

CommandOutcome reader_remove_excerpt(CommandCall& call) {
  if (ReadingStore* store = store_of(call.state))
    store_remove_excerpt(*store, call.args.get<std::string>("id"));
  return reply_null();
}

CommandOutcome reader_list_excerpts(CommandCall& call) {
  // Null when the argument is absent, which is different from a path that has no excerpts: the
  // store then gets nullopt instead of a path to match.
  const std::string* path = call.args.opt<std::string>("path");
  ReadingStore* store = store_of(call.state);
  if (!store || (path && is_archive_member(*path))) return reply_raw("[]");
  const std::uint64_t* limit = call.args.opt<std::uint64_t>("limit");
  // An absent limit is passed as 0, so the store sees no difference between leaving it out and
  // sending 0.
  auto rows = store_list_excerpts(*store, path ? std::optional<std::string_view>(*path) : std::nullopt,
                                  limit ? *limit : 0);
  // A failed query is answered like an empty result; only the log line tells the two apart.
  if (!rows) {
    log_reader("查摘录失败：{}", rows.error());
    return reply_raw("[]");
  }
  std::string out = "[";
  for (std::size_t i = 0; i < rows->size(); ++i) {
    if (i) out += ',';
    write_excerpt(out, (*rows)[i]);
  }
  out += ']';
  return reply_raw(std::move(out));
}

}  // namespace

void register_excerpt_commands(CommandRegistry& registry) {
  registry.add("reader_add_excerpt", reader_add_excerpt);
  registry.add("reader_update_excerpt", reader_update_excerpt);
  registry.add("reader_remove_excerpt", reader_remove_excerpt);
  registry.add("reader_list_excerpts", reader_list_excerpts);
}

}  // namespace kl
