// reader_reflow_manifest: the chapters of an open EPUB book in reading order, which the reader
// view loads one by one through the resource route of the `tl` scheme.
#include <fmt/format.h>

#include "app/command.hpp"
#include "base/json_text.hpp"
#include "commands/reader/reader_access.hpp"
#include "commands/reader/reader_commands.hpp"
#include "reader/core/documents.hpp"
#include "reader/core/epub_package.hpp"

namespace kl {
namespace {

// Works in steps that each end with their own error: the document must be open, its engine must be
// Epub, and the core must offer EpubBooks before the package is opened.
ReaderResult<std::string> reflow_manifest(ReaderCore& core, const std::string& doc_id) {
  auto doc = get_document(core, doc_id);
  if (!doc) return std::unexpected(std::move(doc.error()));
  const EngineKind kind = doc->meta.engine;
  if (kind != EngineKind::Epub)
    return std::unexpected(reader_error_generic(
        fmt::format("该文档不是重排版文档（engine={}）", engine_kind_name(kind))));
  // A null pointer becomes an error, so the page cannot mistake it for a book without chapters.
  const auto* books = find_capability<EpubBooks>(core);
  if (!books) return std::unexpected(reader_error_generic("无引擎处理：Epub"));
  auto pkg = books->epub_open_package(*doc);
  if (!pkg) return std::unexpected(std::move(pkg.error()));
  std::string out = "[";
  for (const auto& chapter : (*pkg)->chapters) {
    // The opening bracket alone has size 1, so the first chapter gets no comma and later ones do;
    // a book without chapters gives "[]".
    if (out.size() > 1) out += ',';
    out += "{\"href\":";
    append_json_string(out, chapter.href);
    out += ",\"title\":";
    append_json_string(out, chapter.title);
    out += '}';
  }
  out += ']';
  return out;
}

CommandOutcome reader_reflow_manifest(CommandCall& call) {
  auto core = reader_of(call.state);
  if (!core) return fail_reader(core.error());
  // The first star opens the result, the second the core pointer; the check above must come before
  // both.
  auto out = reflow_manifest(**core, call.args.get<std::string>("docId"));
  if (!out) return fail_reader(out.error());
  return reply_raw(std::move(*out));
}

}  // namespace

void register_reflow_commands(CommandRegistry& registry) {
  registry.add("reader_reflow_manifest", reader_reflow_manifest);
}

}  // namespace kl
