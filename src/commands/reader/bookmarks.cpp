// Bookmarks: a labelled position per file, listed newest first.
#include <string>

#include "app/command.hpp"
#include "base/ids.hpp"
#include "commands/reader/reader_access.hpp"
#include "commands/reader/reader_commands.hpp"
#include "reader/core/paths.hpp"
#include "reader/store/reading_records.hpp"
#include "reader/store/store_records.hpp"

namespace kl {
namespace {

CommandOutcome reader_add_bookmark(CommandCall& call) {
  const auto& path = call.args.get<std::string>("path");
  // Tested before the store is looked up, so a path inside an archive gets its own error even when
  // there is no store.
  if (auto member = reject_archive_member(path); !member) return fail_reader(member.error());
  ReadingStore* store = store_of(call.state);
  if (!store) return fail_reader(reader_error_generic("阅读器未初始化"));
  // The same record is stored and then answered, so the caller learns the id and time made here;
  // that id is what reader_remove_bookmark takes.
  Bookmark b{"bm-" + std::to_string(store_unique_stamp()), path,
             call.args.get<std::int64_t>("position"), call.args.get<std::string>("label"),
             now_millis()};
  // A bookmark that was not stored is not answered as if it had been.
  if (auto added = store_add_bookmark(*store, b); !added)
    return fail_reader(store_failure(added.error()));
  std::string out;
  write_bookmark(out, b);
  return reply_raw(std::move(out));
}

CommandOutcome reader_list_bookmarks(CommandCall& call) {
  const auto& path = call.args.get<std::string>("path");
  ReadingStore* store = store_of(call.state);
  std::vector<Bookmark> rows;
  // Listing is lenient where adding is strict: without a store, or for a path inside an archive,
  // `rows` stays empty and the answer is [] rather than an error.
  if (store && !is_archive_member(path)) rows = store_list_bookmarks(*store, path);
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ',';
    write_bookmark(out, rows[i]);
  }
  out += ']';
  return reply_raw(std::move(out));
}

// Answers null with or without a store, so the caller cannot tell from the answer whether a
// bookmark was removed.
CommandOutcome reader_remove_bookmark(CommandCall& call) {
  if (ReadingStore* store = store_of(call.state))
    store_remove_bookmark(*store, call.args.get<std::string>("id"));
  return reply_null();
}

}  // namespace

void register_bookmark_commands(CommandRegistry& registry) {
  registry.add("reader_add_bookmark", reader_add_bookmark);
  registry.add("reader_list_bookmarks", reader_list_bookmarks);
  registry.add("reader_remove_bookmark", reader_remove_bookmark);
}

}  // namespace kl
