// The reader commands: the pages' way into the reader core. They answer JSON records and
// addresses; page images never travel through the bridge, only through the `tl` scheme.
//
//   register_reader_commands(dispatcher.registry());   // state.reader must be set first
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.hpp"
#include "reader/core/records.hpp"
#include "services/reader_protocol/reader_protocol.hpp"

namespace kl {

struct ReaderViewCaches;

struct ReaderCommandOptions {
  // The base of every `tl` address handed to the pages.
  std::string tl_base = std::string(kTlBase);
};

// Every reader command of this build; each group below registers its own file's bodies.
void register_reader_commands(CommandRegistry& registry, ReaderCommandOptions options = {});

void register_open_commands(CommandRegistry& registry);           // open_document.cpp
void register_search_cancel_commands(CommandRegistry& registry);  // search_cancel.cpp
void register_thumb_for_path_commands(CommandRegistry& registry, const std::string& tl_base);
void register_progress_commands(CommandRegistry& registry);      // progress.cpp
void register_stats_commands(CommandRegistry& registry);         // stats.cpp
void register_bookmark_commands(CommandRegistry& registry);      // bookmarks.cpp
void register_annotation_commands(CommandRegistry& registry);    // annotations.cpp
void register_excerpt_commands(CommandRegistry& registry);       // excerpts.cpp
void register_listing_commands(CommandRegistry& registry);       // listings.cpp
void register_archive_text_commands(CommandRegistry& registry);  // archive_text.cpp
void register_reflow_commands(CommandRegistry& registry);        // reflow_manifest.cpp
void register_archive_tree_commands(CommandRegistry& registry);  // archive_tree.cpp
void register_search_text_commands(CommandRegistry& registry);   // search_text.cpp
void register_csv_page_commands(CommandRegistry& registry);      // csv_pages.cpp
void register_contents_commands(CommandRegistry& registry,
                                std::shared_ptr<ReaderViewCaches> caches);  // contents.cpp
void register_text_layer_commands(CommandRegistry& registry,
                                  std::shared_ptr<ReaderViewCaches> caches);  // text_layer.cpp

// The reader's FileRef argument as the pages send it (the dispatcher checked its shape).
FileRef file_ref_arg(const nlohmann::json& j);

// The lists of the view commands in their compact JSON forms.
std::string write_toc_entries(std::vector<TocEntry> entries);
std::string write_search_result(const SearchResult& result);
std::string write_text_items(const std::vector<TextItem>& items);
// [x,y,w,h], each the shortest text of the 32-bit float, null when not finite.
void append_page_rect(std::string& out, const PageRect& rect);

// The outline of a source text: one entry per line declaring a struct, enum, fn, impl or use.
std::vector<TocEntry> code_outline(std::string_view text);

// The OpenedDocument record: {"docId":..,"meta":{..}} in compact form.
std::string write_open_result(const Document& doc);

// A FileRef with size or mtime 0 gets both from the file system (following links); a failed
// lookup leaves it as it came. Times before 1970 give 0.
FileRef fill_file_ref(FileRef file);

// The zoom as the page address writes it: the shortest text that reads back as the same
// 32-bit float, never an exponent, no fraction when whole ("100", "62.5", "inf").
std::string format_zoom(float zoom);

std::string page_address(std::string_view base, std::string_view doc_id, std::uint64_t page,
                         float zoom, std::int64_t v);
std::string thumb_address(std::string_view base, std::string_view doc_id, std::uint64_t page,
                          std::int64_t v);

}  // namespace kl
