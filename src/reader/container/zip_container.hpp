// One entry of a document that is a zip container (EPUB), read afresh for each call from the
// document's file or its in-memory bytes, with the user-facing errors of a container reader:
// a locked file, a damaged container, a missing entry, an encrypted (DRM) entry, a failed read.
#pragma once

#include <string_view>

#include "base/reader_error.hpp"
#include "reader/core/records.hpp"

namespace kl {

// The entry's bytes (at most kMaxPartBytes). The exact name wins; else the first entry equal
// to it with ASCII letters compared without case.
ReaderResult<Bytes> open_zip_container(const DocSource& source, std::string_view entry_name);

}  // namespace kl
