// reader_page_text_layout and reader_get_text_content: the text of a document for the pages,
// as positioned runs of one page (PDF only; every other document has none) or as the decoded
// text of a whole file.
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command.hpp"
#include "base/json_text.hpp"
#include "commands/reader/reader_access.hpp"
#include "commands/reader/reader_commands.hpp"
#include "commands/reader/view_caches.hpp"
#include "models/text_records.hpp"
#include "reader/core/documents.hpp"

namespace kl {
namespace {

ReaderResult<std::vector<TextItem>> page_runs(ReaderCore& core, const std::string& doc_id,
                                              std::uint64_t page) {
  auto doc = get_document(core, doc_id);
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto engine = engine_for_document(core.engines, *doc);
  if (!engine) return {};
  // Pages past what an engine can number are past the last page.
  if (page > std::numeric_limits<std::uint32_t>::max()) return {};
  auto runs = (*engine)->page_text_layout(*doc, std::uint32_t(page));
  if (!runs) return std::vector<TextItem>{};
  return std::move(*runs);
}

CommandOutcome reader_page_text_layout(CommandCall& call, ReaderViewCaches& caches) {
  auto core = reader_of(call.state);
  if (!core) return reply_raw("[]");
  const auto key =
      std::make_pair(call.args.get<std::string>("docId"), call.args.get<std::uint64_t>("page"));
  if (auto hit = caches.text_layouts.get(key)) return reply_raw(write_text_items(*hit));
  auto found = page_runs(**core, key.first, key.second);
  if (!found) return fail_reader(found.error());
  std::vector<TextItem> runs = std::move(*found);
  // Empty answers are not kept: a page without text is asked again next time.
  if (!runs.empty()) caches.text_layouts.put(key, runs);
  return reply_raw(write_text_items(runs));
}

CommandOutcome reader_get_text_content(CommandCall& call) {
  auto core = reader_of(call.state);
  if (!core) return fail_reader(core.error());
  FileRef file = fill_file_ref(file_ref_arg(call.args.get<nlohmann::json>("file")));
  auto text = get_text_payload(**core, file);
  if (!text) return fail_reader(text.error());
  return reply_raw(dump_json(json_of(*text)));
}

}  // namespace

void append_page_rect(std::string& out, const PageRect& r) {
  out += '[';
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (i) out += ',';
    out += format_float32(r[i]);
  }
  out += ']';
}

std::string write_text_items(const std::vector<TextItem>& items) {
  std::string out = "[";
  for (const auto& item : items) {
    if (out.size() > 1) out += ',';
    out += "{\"text\":";
    append_json_string(out, item.text);
    out += ",\"rect\":";
    append_page_rect(out, item.rect);
    out += '}';
  }
  return out + "]";
}

void register_text_layer_commands(CommandRegistry& registry, ReaderViewCachesPtr caches) {
  registry.add("reader_page_text_layout",
               [caches](CommandCall& call) { return reader_page_text_layout(call, *caches); });
  registry.add("reader_get_text_content", reader_get_text_content);
}

}  // namespace kl
