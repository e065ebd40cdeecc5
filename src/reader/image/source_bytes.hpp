// Reading a document source whole (an archive entry's bytes, or the file on disk), with the
// reader's error forms, and the image MIME types by extension.
#pragma once

#include "reader/core/media_types.hpp"  // media_mime_for_ext

#include "base/ascii.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "reader/core/records.hpp"

namespace kl {

// A copy of the in-memory bytes, or the whole file. Permission denied gives
// permission_denied_error; any other failure the generic "读取失败：{category}".
ReaderResult<Bytes> read_doc_bytes(const DocSource& src);
// The same, but a file whose metadata cannot be read gives "文件不存在：{path}".
ReaderResult<Bytes> read_source_bytes(const DocSource& src);

// "读取失败：{}" with a short description of the error's category.
ReaderError read_failure_error(std::error_code ec);
// The short description itself ("文件不存在", "权限不足", ...).
std::string_view io_error_category_text(std::error_code ec);



}  // namespace kl
