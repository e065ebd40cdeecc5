// Names of archive entries: how stored names are decoded and written as paths, which names
// are pictures, and the MIME type of an entry by its extension.
#pragma once

#include "base/ascii.hpp"

#include <string>
#include <string_view>

namespace kl {

// A zip entry's stored name as UTF-8. `raw` is the name's bytes; `flagged_utf8` says that the
// entry carries the UTF-8 flag. Flagged or valid UTF-8 names are taken as they are (invalid
// sequences of a flagged name replaced); other names are decoded as GBK when they are valid
// GBK, else as CP437.
std::string decode_zip_entry_name(std::string_view raw, bool flagged_utf8);


// "\" becomes "/", then every leading "./" is removed. Nothing else changes.
std::string normalize_entry_path(std::string_view stored_name);

// Whether a stored name names a folder (ends with "/" or "\").
bool is_folder_name(std::string_view stored_name);

// The text after the last "/" (the whole path when there is none).
std::string_view entry_file_name(std::string_view path);

// MIME type by the lower-cased text after the last "." (the whole path when none):
// text/plain for source and text files, the picture types, application/pdf, else
// application/octet-stream.
std::string archive_entry_mime(std::string_view path);

// jpg, jpeg, png, gif, webp, bmp or avif after the last "." (any letter case).
bool is_image_name(std::string_view name);

}  // namespace kl
