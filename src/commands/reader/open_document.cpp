// reader_open_document and reader_open_entry: every document the reader shows starts here.
#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "base/json_text.hpp"
#include "base/path_text.hpp"
#include "commands/reader/reader_access.hpp"
#include "commands/reader/reader_commands.hpp"
#include "reader/core/reader_core.hpp"
#include "reader/core/documents.hpp"
#include "reader/core/paths.hpp"
#include "reader/core/thumb_cache.hpp"

namespace kl {
namespace {

using ojson = nlohmann::ordered_json;

// The ordered JSON type keeps insertion order, so the order of these assignments is the order of
// the keys in the answer. An absent `paper` or `paperSource` leaves its key out, while an absent
// `text` or `error` is written as null.
ojson meta_json(const DocMeta& m) {
  ojson j = ojson::object();
  j["docId"] = m.doc_id;
  j["file"] = json_of(m.file);
  j["engine"] = std::string(engine_kind_json(m.engine));
  j["kind"] = std::string(doc_kind_json(m.kind));
  j["pages"] = m.pages;
  if (m.paper) {
    ojson margins = ojson::array();
    for (double v : m.paper->margin_pt) margins.push_back(f64_json(v));
    j["paper"] = ojson{{"widthPt", f64_json(m.paper->width_pt)},
                       {"heightPt", f64_json(m.paper->height_pt)},
                       {"marginPt", std::move(margins)}};
  }
  if (m.paper_source) j["paperSource"] = *m.paper_source;
  j["title"] = m.title;
  j["hasToc"] = m.has_toc;
  j["text"] = m.text ? json_of(*m.text) : ojson(nullptr);
  j["error"] = m.error ? reader_error_to_json(*m.error) : ojson(nullptr);
  return j;
}

CommandOutcome open_document_body(CommandCall& call) {
  auto core = reader_of(call.state);
  if (!core) return fail_reader(core.error());
  // Size and time are completed before opening, so the document is opened with the filled-in
  // reference.
  FileRef file = fill_file_ref(file_ref_arg(call.args.get<nlohmann::json>("file")));
  auto doc = open_document(**core, file);
  if (!doc) return fail_reader(doc.error());
  // At most once per docId for the whole run; the answer never waits for thumbnails.
  start_thumbnail_warm_up(*core, *doc);
  return reply_raw(write_open_result(*doc));
}

// `docId` names the archive, which must already be open; the answer carries the docId of the
// document opened from the entry. No thumbnail warm-up is started on this path.
CommandOutcome open_entry_body(CommandCall& call) {
  auto core = reader_of(call.state);
  if (!core) return fail_reader(core.error());
  auto archive = get_archive_document(**core, call.args.get<std::string>("docId"));
  if (!archive) return fail_reader(archive.error());
  auto doc = open_archive_entry(**core, *archive, call.args.get<std::string>("entry"));
  if (!doc) return fail_reader(doc.error());
  return reply_raw(write_open_result(*doc));
}

}  // namespace

// Reads with at(), which throws on a missing key, so a caller must pass a record whose shape has
// been checked.
FileRef file_ref_arg(const nlohmann::json& j) {
  // The dispatcher has checked the record's shape already.
  FileRef f;
  // A name that is not UTF-8 arrives escaped: the file is opened by its own bytes, and shown
  // with U+FFFD where its bytes are not UTF-8.
  const std::string path = j.at("path").get<std::string>();
  f.path = path_from_text(path);
  f.name = j.at("name").get<std::string>();
  // The two differ only when the path arrived escaped; the name sent along is then replaced by one
  // made from the real bytes.
  if (f.path != path) f.name = path_display_text(last_path_component(f.path));
  f.ext = j.at("ext").get<std::string>();
  f.size = j.at("size").get<std::uint64_t>();
  f.mtime = j.at("mtime").get<std::int64_t>();
  return f;
}

std::string write_open_result(const Document& doc) {
  ojson j = ojson::object();
  j["docId"] = doc.doc_id;
  j["meta"] = meta_json(doc.meta);
  return dump_json(j);
}

FileRef fill_file_ref(FileRef file) {
  // Zero stands for unknown. If either value is zero both are taken from disk: size 500 with mtime
  // 0 has its size replaced too. An empty file is therefore looked up on each call.
  if (file.size != 0 && file.mtime != 0) return file;
  struct stat st {};
  // A failed lookup is not reported here; the reference goes back as it came, zeros included.
  if (::stat(file.path.c_str(), &st) != 0) return file;
  file.size = std::uint64_t(st.st_size);
  const std::int64_t sec = st.st_mtim.tv_sec;
  // Milliseconds since 1970: 1,700,000,000 s and 250,000,000 ns give 1,700,000,000,250. Earlier
  // times become 0.
  file.mtime = sec < 0 ? 0 : sec * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  return file;
}

void register_open_commands(CommandRegistry& registry) {
  registry.add("reader_open_document", open_document_body);
  registry.add("reader_open_entry", open_entry_body);
}

}  // namespace kl
