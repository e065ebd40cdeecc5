// One entry of a document that is a zip container (EPUB), read from the document's file or its
// in-memory bytes, with the user-facing errors of a container reader: a locked file, a damaged
// container, a missing entry, an encrypted (DRM) entry, a failed read. A reader of many entries
// (a chapter search) opens the container once and reads each entry from it.
#pragma once

#include <string_view>

#include "base/reader_error.hpp"
#include "reader/container/zip_archive.hpp"
#include "reader/core/records.hpp"

namespace kl {

// The entry's bytes (at most kMaxPartBytes). The exact name wins; else the first entry equal
// to it with ASCII letters compared without case.
ReaderResult<Bytes> open_zip_container(const DocSource& source, std::string_view entry_name);

// The container alone ("EPUB 容器解析失败：{}" when it is no zip; the file's open errors).
ReaderResult<ZipArchive> open_zip_container_archive(const DocSource& source);
// One entry of an opened container, with the errors of open_zip_container.
ReaderResult<Bytes> read_zip_container_entry(const ZipArchive& zip, std::string_view entry_name);

// Kind encrypted-archive, "暂不支持带 DRM 的电子书": a book whose content is encrypted.
ReaderError drm_book_error();

}  // namespace kl
