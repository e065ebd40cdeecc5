// The documents and images beside a file, for stepping to neighbours in the reader. Listing
// never opens anything but regular files, and opens those without blocking, so a FIFO,
// socket or device in the folder can never hang it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/core/reader_core.hpp"

namespace kl {

struct FolderDocEntry {
  std::string path;
  std::string name;
  std::string ext;  // lower-cased
  std::uint64_t size = 0;
  bool supported = false;
  bool image = false;

  bool operator==(const FolderDocEntry&) const = default;
};

inline constexpr std::size_t kMaxSiblingFiles = 2000;

// The files of the path's folder (the file itself included; no folders, no symbolic links),
// by lower-cased name, at most 2000. An unreadable folder gives an empty list.
std::vector<FolderDocEntry> list_sibling_files(const std::string& path);

// The images beside a file: in its folder, or for "archive::entry" in the same folder inside
// the archive (formats the image engine opens from memory only). Sorted by lower-cased name.
// Never fails: a folder that cannot be listed or an archive that cannot be opened gives an
// empty list; a 7z archive, a failed archive listing or a folder without kept pictures gives
// the requested entry alone (size 0, the archive's time).
ReaderResult<std::vector<FileRef>> list_folder_images(ReaderCore& core, const std::string& path);

}  // namespace kl
