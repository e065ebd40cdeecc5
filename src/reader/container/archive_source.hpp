// What the archive and comic engines share about the archive file behind a document: which
// reader serves it, and the stamp (size and modification time, read now) that keys their
// caches so that an archive changed on disk is read again.
#pragma once

#include <string>
#include <string_view>

namespace kl {

// "path\nsize\nmtime" of the file as it is now; the path alone when it cannot be queried.
std::string archive_stamp_key(const std::string& path);

}  // namespace kl
