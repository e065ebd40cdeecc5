// reader_thumb_for_path: the thumbnail address of a file the reader may not have open (a
// recent file, a neighbour in the folder). The thumbnail is made now, so the `tl` request
// that follows finds it cached; the image never travels through the bridge.
#include <nlohmann/json.hpp>

#include "app/command.hpp"
#include "base/path_text.hpp"
#include "base/utf8.hpp"
#include "commands/reader/reader_access.hpp"
#include "commands/reader/reader_commands.hpp"
#include "reader/core/documents.hpp"
#include "reader/core/file_kind.hpp"
#include "reader/core/paths.hpp"
#include "text/text_case.hpp"
#include "reader/core/thumb_cache.hpp"

namespace kl {
namespace {

bool has_page_thumbnails(EngineKind k) {
  return k == EngineKind::Pdf || k == EngineKind::Comic || k == EngineKind::Image ||
         k == EngineKind::Epub;
}

// The final component of a path ("" for none: a root, "." or "..").
std::string_view final_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto name = last_path_component(path);
  if (name == "/" || name == "." || name == "..") return {};
  return name;
}

CommandOutcome reader_thumb_for_path(CommandCall& call, const std::string& base) {
  auto core = reader_of(call.state);
  if (!core) return reply_null();
  const std::string path = path_from_text(call.args.get<std::string>("path"));
  FileRef file;
  file.path = path;
  file.name = utf8_lossy(final_component(path));
  file.ext = unicode_lower(name_extension(file.name));
  if (!split_archive_path_on_disk(path)) {
    const HeadBytes head = read_head(path);
    auto kind = probe_kind(file.ext, head);
    if (!kind || !has_page_thumbnails(*kind)) return reply_null();
    // The document is registered with the file's real size and time: a zero stamp would
    // count as a changed file and drop the cached pages of a document already open.
    file = fill_file_ref(std::move(file));
  }
  auto doc = open_document(**core, file);
  if (!doc || !has_page_thumbnails(doc->meta.engine)) return reply_null();
  auto thumb = get_thumbnail(**core, doc->doc_id, 1);
  if (!thumb || thumb->bytes.empty()) return reply_null();
  const std::int64_t v = document_mtime(**core, doc->doc_id);
  return reply_json(nlohmann::json(thumb_address(base, doc->doc_id, 1, v)));
}

}  // namespace

void register_thumb_for_path_commands(CommandRegistry& registry, const std::string& tl_base) {
  registry.add("reader_thumb_for_path",
               [base = tl_base](CommandCall& call) { return reader_thumb_for_path(call, base); });
}

}  // namespace kl
