// What the reader command bodies share: the way to the reader core and its reading store,
// the guard that keeps files inside archives out of the reading records, and the error
// form of a database failure.
#pragma once

#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "base/reader_error.hpp"
#include "reader/core/reader_core.hpp"
#include "reader/store/reading_store.hpp"

namespace kl {

// The reader core of the state; a missing one is a start-up bug, answered as an error rather
// than a crash.
ReaderResult<ReaderCorePtr> reader_of(AppState& state);
// The reading store of the state's reader core, or null.
ReadingStore* store_of(AppState& state);

// Whether a path names an entry inside an archive: archive "::" entry, split as opening splits
// it (split_archive_path_on_disk), so a file on disk whose own name holds "::" is no member.
bool is_archive_member(const std::string& path);
// Refuses an archive member: files inside archives get no progress, bookmarks, annotations or
// excerpts.
ReaderResult<void> reject_archive_member(const std::string& path);

// A statement of the store failed: generic, "无法打开该文件", the database's text.
ReaderError store_failure(std::string message);

}  // namespace kl
