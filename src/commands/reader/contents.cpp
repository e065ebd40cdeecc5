// reader_doc_toc, reader_doc_auto_toc and reader_doc_outline: the lists the reader views
// navigate by. A document that is not open is answered with the not-open error, as every other
// reader command answers it; past that, whatever goes wrong, the answer is a list, empty when
// nothing could be found.
#include <string>
#include <string_view>
#include <vector>

#include "app/command.hpp"
#include "base/json_text.hpp"
#include "base/utf8.hpp"
#include "commands/reader/reader_access.hpp"
#include "commands/reader/reader_commands.hpp"
#include "commands/reader/view_caches.hpp"
#include "reader/core/documents.hpp"

namespace kl {
namespace {

// The name part of a declaration: the rest of the line up to the first of `stops`, trimmed.
std::string_view name_part(std::string_view rest, std::string_view stops) {
  return trim_utf8_white_space(rest.substr(0, rest.find_first_of(stops)));
}

std::optional<std::string> named(std::string_view prefix, std::string_view name) {
  if (name.empty()) return std::nullopt;
  return std::string(prefix) + std::string(name);
}

// The title a (left-trimmed) source line declares, tested top to bottom; none for others.
std::optional<std::string> outline_title(std::string_view line) {
  auto after =
      [&](std::initializer_list<std::string_view> prefixes) -> std::optional<std::string_view> {
    for (auto p : prefixes)
      if (line.starts_with(p)) return line.substr(p.size());
    return std::nullopt;
  };
  if (auto rest = after({"pub struct ", "struct "}))
    return named("struct ", name_part(*rest, "<{:"));
  if (auto rest = after({"pub enum ", "enum "})) return named("enum ", name_part(*rest, "<{"));
  if (auto rest = after({"pub fn ", "fn "})) return named("fn ", name_part(*rest, "("));
  if (line.starts_with("impl ")) return std::string(line.substr(0, line.find(" {")));
  if (auto rest = after({"use "})) return named("use ", name_part(*rest, ";"));
  return std::nullopt;
}

CommandOutcome reader_doc_toc(CommandCall& call) {
  auto core = reader_of(call.state);
  if (!core) return reply_raw("[]");
  auto doc = get_document(**core, call.args.get<std::string>("docId"));
  if (!doc) return fail_reader(doc.error());
  auto engine = engine_for_document((*core)->engines, *doc);
  if (!engine) return reply_raw("[]");
  auto toc = (*engine)->toc(*doc);
  return reply_raw(write_toc_entries(toc ? std::move(*toc) : std::vector<TocEntry>{}));
}

CommandOutcome reader_doc_auto_toc(CommandCall& call, ReaderViewCaches& caches) {
  auto core = reader_of(call.state);
  if (!core) return reply_raw("[]");
  const auto& doc_id = call.args.get<std::string>("docId");
  // A broken cache lock only costs the cache: the list is computed and answered anyway.
  auto cached = caches.auto_toc.with_or(std::optional<std::vector<TocEntry>>{},
                                        [&](auto& m) -> std::optional<std::vector<TocEntry>> {
                                          auto it = m.find(doc_id);
                                          if (it == m.end()) return std::nullopt;
                                          return it->second;
                                        });
  if (cached) return reply_raw(write_toc_entries(std::move(*cached)));
  auto doc = get_document(**core, doc_id);
  if (!doc) return fail_reader(doc.error());
  auto engine = engine_for_document((*core)->engines, *doc);
  if (!engine) return reply_raw("[]");
  std::vector<TocEntry> list = (*engine)->auto_toc(*doc);
  (void)caches.auto_toc.with([&](auto& m) { m.insert_or_assign(doc_id, list); });
  return reply_raw(write_toc_entries(std::move(list)));
}

CommandOutcome reader_doc_outline(CommandCall& call) {
  auto core = reader_of(call.state);
  if (!core) return reply_raw("[]");
  auto doc = get_document(**core, call.args.get<std::string>("docId"));
  if (!doc) return fail_reader(doc.error());
  if (doc->meta.engine != EngineKind::Code || !doc->meta.text) return reply_raw("[]");
  return reply_raw(write_toc_entries(code_outline(doc->meta.text->text)));
}

}  // namespace

std::vector<TocEntry> code_outline(std::string_view text) {
  std::vector<TocEntry> out;
  std::uint32_t number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    ++number;
    // Leading white space only: the trimmed view's start marks where the text begins.
    const std::string_view trimmed = trim_utf8_white_space(line);
    line = trimmed.empty() ? trimmed : line.substr(std::size_t(trimmed.data() - line.data()));
    if (auto title = outline_title(line))
      out.push_back(TocEntry{std::move(*title), number, 0, std::nullopt});
  }
  return out;
}

std::string write_toc_entries(std::vector<TocEntry> entries) {
  std::string out = "[";
  for (const auto& e : entries) {
    if (out.size() > 1) out += ',';
    out += "{\"title\":";
    append_json_string(out, e.title);
    out += ",\"page\":" + std::to_string(e.page) + ",\"level\":" + std::to_string(e.level);
    if (e.frag) {
      out += ",\"frag\":";
      append_json_string(out, *e.frag);
    }
    out += '}';
  }
  return out + "]";
}

void register_contents_commands(CommandRegistry& registry, ReaderViewCachesPtr caches) {
  registry.add("reader_doc_toc", reader_doc_toc);
  registry.add("reader_doc_auto_toc",
               [caches](CommandCall& call) { return reader_doc_auto_toc(call, *caches); });
  registry.add("reader_doc_outline", reader_doc_outline);
}

}  // namespace kl
