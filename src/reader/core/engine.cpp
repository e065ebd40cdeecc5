/*
 * Supplies what an engine gets when it overrides nothing, along with the shared refusal errors and
 * the per-thread on-screen mark. Claiming a file goes through probe_kind and the engine's own
 * supports, opening by reference becomes a disk DocSource, and the optional queries answer none.
 */
#include "reader/core/engine.hpp"

#include <utility>

#include <fmt/format.h>

#include "reader/core/file_kind.hpp"

namespace kl {

bool Engine::sniff(const FileRef& file, Head head) const {
  auto k = probe_kind(file.ext, head);
  return k && supports(*k);
}

ReaderResult<DocMeta> Engine::open_file_ref(const FileRef& file) const {
  return open(DocSource{file, nullptr});
}

std::optional<Paper> Engine::paper(const Document&) const { return std::nullopt; }

std::optional<std::vector<TocEntry>> Engine::toc(const Document&) const { return std::nullopt; }

std::vector<TocEntry> Engine::auto_toc(const Document& doc) const {
  auto t = toc(doc);
  if (!t) return {};
  // The move hands over the vector held by the local optional; returning *t alone would copy the
  // whole list.
  return std::move(*t);
}

std::optional<TextContent> Engine::text_payload(const Document&) const { return std::nullopt; }

std::optional<std::vector<TextItem>> Engine::page_text_layout(const Document&,
                                                              std::uint32_t) const {
  return std::nullopt;
}

std::optional<SearchResult> Engine::search(const Document&, std::string_view, std::size_t,
                                           SearchOptions, CancelFlag) const {
  return std::nullopt;
}

ReaderError refuse_bitmap(std::string_view message) {
  return reader_error_str(ReaderErrorKind::Generic, kTitleCannotOpen, message);
}

ReaderError refuse_in_memory(std::string_view ext) {
  return reader_error_generic(
      fmt::format("该格式（{}）在压缩包内暂不支持直接打开，请解压后用对应程序打开", ext));
}

namespace {
thread_local bool t_on_screen = false;
}  // namespace

// Saving the earlier value lets marks nest: an outer one stores false, an inner one stores true,
// and destroying them in reverse order restores true, then false.
OnScreenRender::OnScreenRender() : before_(std::exchange(t_on_screen, true)) {}
OnScreenRender::~OnScreenRender() { t_on_screen = before_; }
bool OnScreenRender::active() { return t_on_screen; }

}  // namespace kl
