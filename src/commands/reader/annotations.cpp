// Annotations: highlights over quoted text with a colour, an optional note, rectangles and
// a text anchor; everything beyond the fixed columns lives in the row's JSON payload.
#include <nlohmann/json.hpp>

#include "app/command.hpp"
#include "base/ids.hpp"
#include "base/strict_json.hpp"
#include "commands/reader/reader_access.hpp"
#include "commands/reader/reader_commands.hpp"
#include "reader/core/paths.hpp"
#include "reader/store/reading_records.hpp"
#include "reader/store/store_records.hpp"

namespace kl {
namespace {

// Joins the rows by hand because write_annotation appends finished JSON text. No rows gives [],
// which the list commands also use when there is no store.
CommandOutcome annotation_list(const std::vector<Annotation>& rows) {
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ',';
    write_annotation(out, rows[i]);
  }
  out += ']';
  return reply_raw(std::move(out));
}

CommandOutcome reader_add_annotation(CommandCall& call) {
  auto input = sj::get_as<AnnotationInput>(call.args.get<nlohmann::json>("annotation"));
  if (!input) return fail_text(input.error());  // checked by the dispatcher already
  // Comes before the store check, so a path inside an archive gets its own error even while the
  // reader is not set up.
  if (auto member = reject_archive_member(input->path); !member) return fail_reader(member.error());
  ReadingStore* store = store_of(call.state);
  if (!store) return fail_reader(reader_error_generic("阅读器未初始化"));
  // The id and the creation time are made here, not taken from the page. The strings and lists are
  // moved out of input, so from here on a is the record to use.
  Annotation a{"an-" + std::to_string(store_unique_stamp()),
               std::move(input->path),
               std::move(input->engine),
               input->position,
               normalize_color(input->color),
               std::move(input->quote),
               std::move(input->note),
               std::move(input->rects),
               std::move(input->anchor),
               now_millis()};
  if (auto added = store_add_annotation(*store, a); !added)
    return fail_reader(store_failure(added.error()));
  std::string out;
  // Written from the record given to the store, and after the store accepted it, so the page
  // learns the new id, the normalized colour and the time.
  write_annotation(out, a);
  return reply_raw(std::move(out));
}

CommandOutcome reader_update_annotation(CommandCall& call) {
  ReadingStore* store = store_of(call.state);
  // A missing store answers false rather than an error, the same reply as an update the store did
  // not make.
  if (!store) return reply_json(nlohmann::json(false));
  const std::string* note = call.args.opt<std::string>("note");
  const bool updated = store_update_annotation(
      *store, call.args.get<std::string>("id"),
      note ? std::optional<std::string>(*note) : std::nullopt, call.args.get<std::string>("color"));
  return reply_json(nlohmann::json(updated));
}

CommandOutcome reader_list_annotations(CommandCall& call) {
  const auto& path = call.args.get<std::string>("path");
  ReadingStore* store = store_of(call.state);
  // reader_add_annotation refuses archive members, so for such a path the answer is empty without
  // asking the store.
  if (!store || is_archive_member(path)) return annotation_list({});
  return annotation_list(store_list_annotations(*store, std::string_view(path)));
}

CommandOutcome reader_list_all_annotations(CommandCall& call) {
  ReadingStore* store = store_of(call.state);
  if (!store) return annotation_list({});
  const std::uint64_t* limit = call.args.opt<std::uint64_t>("limit");
  // nullopt stands where the per-file command passes its path, so no file is singled out. An
  // absent limit and an explicit 0 are passed on alike.
  return annotation_list(store_list_annotations(*store, std::nullopt, limit ? *limit : 0));
}

CommandOutcome reader_remove_annotation(CommandCall& call) {
  // The reply is null whether or not a row was removed, and also without a store, so the page
  // cannot tell these cases apart.
  if (ReadingStore* store = store_of(call.state))
    store_remove_annotation(*store, call.args.get<std::string>("id"));
  return reply_null();
}

}  // namespace

void register_annotation_commands(CommandRegistry& registry) {
  registry.add("reader_add_annotation", reader_add_annotation);
  registry.add("reader_update_annotation", reader_update_annotation);
  registry.add("reader_list_annotations", reader_list_annotations);
  registry.add("reader_list_all_annotations", reader_list_all_annotations);
  registry.add("reader_remove_annotation", reader_remove_annotation);
}

}  // namespace kl
