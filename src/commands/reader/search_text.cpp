// reader_search_text: a document's engine searches on the blocking pool while the command's
// task waits; the page can stop it with reader_search_cancel under its query id.
#include <exception>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "app/command.hpp"
#include "base/json_text.hpp"
#include "base/utf8.hpp"
#include "commands/reader/reader_access.hpp"
#include "commands/reader/reader_commands.hpp"
#include "commands/reader/search_cancel.hpp"
#include "reader/core/documents.hpp"

namespace kl {
namespace {

inline constexpr std::size_t kSearchMaxHits = 500;
inline constexpr std::string_view kPdfTextUnreadable =
    "这份 PDF 的文字无法读取（文档或其中的页面无法解析），搜索没有进行";

// A document that is not open is the not-open error, never an empty result that would read as
// "no hits".
ReaderResult<SearchResult> run_search(const ReaderCorePtr& core, const std::string& doc_id,
                                      const std::string& query, SearchOptions options,
                                      CancelFlag flag) {
  if (!core) return SearchResult{};
  auto doc = get_document(*core, doc_id);
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto engine = engine_for_document(core->engines, *doc);
  if (!engine) return {};
  auto result = (*engine)->search(*doc, query, kSearchMaxHits, options, std::move(flag));
  // A PDF whose text could not be read (the document or one of its pages does not parse) was
  // not searched: saying so, rather than answering no hits, which reads as "not in the text".
  if (!result && doc->meta.engine == EngineKind::Pdf)
    return std::unexpected(reader_error_generic(std::string(kPdfTextUnreadable)));
  if (!result) return SearchResult{};
  return std::move(*result);
}

CommandOutcome reader_search_text(CommandCall& call) {
  const std::string doc_id = call.args.get<std::string>("docId");
  const std::string query = call.args.get<std::string>("query");
  SearchOptions options;
  if (const bool* b = call.args.opt<bool>("caseSensitive")) options.case_sensitive = *b;
  if (const bool* b = call.args.opt<bool>("wholeWord")) options.whole_word = *b;
  std::optional<std::string> query_id;
  if (const auto* q = call.args.opt<std::string>("queryId");
      q && !trim_utf8_white_space(*q).empty())
    query_id = *q;

  CancelFlag flag = query_id ? enter_search_cancel(*query_id) : nullptr;
  ReaderCorePtr core = call.state.reader;
  std::string failure;
  ReaderResult<SearchResult> result;
  try {
    result = call.state.blocking()
                 .submit([core, doc_id, query, options, flag] {
                   return run_search(core, doc_id, query, options, flag);
                 })
                 .get();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  if (query_id) leave_search_cancel(*query_id, flag);
  if (!failure.empty())
    return fail_text(
        fmt::format("搜索线程异常退出（{}）—— 结果不可信，请重试；反复出现请反馈。", failure));
  if (!result) return fail_reader(result.error());
  return reply_raw(write_search_result(*result));
}

}  // namespace

std::string write_search_result(const SearchResult& r) {
  std::string out = "{\"total\":" + std::to_string(r.total) +
                    ",\"truncated\":" + (r.truncated ? "true" : "false") + ",\"hits\":[";
  bool first_hit = true;
  for (const auto& h : r.hits) {
    if (!first_hit) out += ',';
    first_hit = false;
    out += "{\"page\":" + std::to_string(h.page) + ",\"rects\":[";
    for (std::size_t i = 0; i < h.rects.size(); ++i) {
      if (i) out += ',';
      append_page_rect(out, h.rects[i]);
    }
    out += "],\"text\":";
    append_json_string(out, h.text);
    if (h.ordinal) out += ",\"ordinal\":" + std::to_string(*h.ordinal);
    out += '}';
  }
  out += "],\"noTextLayer\":";
  out += r.no_text_layer ? "true" : "false";
  out += ",\"cancelled\":";
  out += r.cancelled ? "true" : "false";
  return out + "}";
}

void register_search_text_commands(CommandRegistry& registry) {
  registry.add("reader_search_text", reader_search_text);
}

}  // namespace kl
