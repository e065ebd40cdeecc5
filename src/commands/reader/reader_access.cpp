/*
 * Gives the reader commands their way to the core and its store, and words their refusals as
 * reader errors. A missing core comes back as an error from one accessor and as null from the
 * other.
 */
#include "commands/reader/reader_access.hpp"

#include "reader/core/paths.hpp"

namespace kl {

ReaderResult<ReaderCorePtr> reader_of(AppState& state) {
  if (!state.reader) return std::unexpected(reader_error_generic("阅读器未初始化"));
  return state.reader;
}

ReadingStore* store_of(AppState& state) {
  // The core keeps ownership; callers only borrow the pointer.
  return state.reader ? state.reader->reading_store.get() : nullptr;
}

bool is_archive_member(const std::string& path) {
  return split_archive_path_on_disk(path).has_value();
}

ReaderResult<void> reject_archive_member(const std::string& path) {
  if (is_archive_member(path))
    return std::unexpected(reader_error_generic("压缩包内的文件不记进度 / 书签 / 标注 / 摘录"));
  return {};
}

ReaderError store_failure(std::string message) {
  return reader_error_generic(std::move(message));
}

}  // namespace kl
