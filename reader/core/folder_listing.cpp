/*
 * Lists what lies beside a given path in two forms: sibling files, each flagged for whether it can
 * be opened as a document, and the images in the same folder on disk or inside an archive. On
 * disk, both hold the folder open by descriptor, so type, size and head are read by entry name
 * relative to it. System calls get the raw name bytes, while results carry valid UTF-8. Order is
 * by lower-cased name, with ties left in listing order. A folder that cannot be opened gives an
 * empty list, whereas archive failures are returned as errors.
 */
#include "reader/core/folder_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "reader/core/paths.hpp"
#include "reader/core/probe.hpp"
#include "reader/core/registry.hpp"
#include "reader/core/text_case.hpp"

namespace kl {
namespace {

struct RawEntry {
  std::string name;  // bytes as the file system has them
  unsigned char type = DT_UNKNOWN;
};

// The folder of a path; none when it has no parent.
std::optional<std::string> parent_folder(const std::string& path) {
  // Trailing slashes go first, so "/a/b/" is read as "/a/b" and gives "/a"; the size check keeps a
  // lone "/" from shrinking to nothing.
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  auto slash = p.rfind('/');
  // A bare name such as "x.pdf" lies in the working folder, written "."; an empty path, "." and
  // ".." give none.
  if (slash == std::string_view::npos) {
    if (p.empty() || p == "." || p == "..") return std::nullopt;
    return std::string(".");
  }
  // "/x" has the root as its folder, while "/" itself has none.
  if (slash == 0) return p.size() > 1 ? std::optional<std::string>("/") : std::nullopt;
  return std::string(p.substr(0, slash));
}

// The folder's entries, with their types where the file system gives them.
bool read_folder(const std::string& folder, int& dir_fd, std::vector<RawEntry>& out) {
  // On success the caller owns dir_fd and must close it; on failure nothing is left open.
  // O_DIRECTORY makes the open fail when the path is not a folder.
  dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (dir_fd < 0) return false;
  // fdopendir takes over the descriptor it is given and closedir closes it, so the stream gets a
  // duplicate and dir_fd stays usable for later calls.
  int dup_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = dup_fd >= 0 ? ::fdopendir(dup_fd) : nullptr;
  if (!dir) {
    // A failed fdopendir has not taken the duplicate over, so it is closed here.
    if (dup_fd >= 0) ::close(dup_fd);
    ::close(dir_fd);
    return false;
  }
  while (dirent* e = ::readdir(dir)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    out.push_back(RawEntry{std::string(n), e->d_type});
  }
  ::closedir(dir);
  return true;
}

unsigned char type_of(int dir_fd, const RawEntry& e) {
  // Some file systems leave d_type unknown; only those entries cost a stat.
  if (e.type != DT_UNKNOWN) return e.type;
  struct stat st;
  // Links are not followed, so a link is reported as a link here just as d_type would report it.
  if (::fstatat(dir_fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  if (S_ISLNK(st.st_mode)) return DT_LNK;
  if (S_ISREG(st.st_mode)) return DT_REG;
  return DT_FIFO;  // any other special file
}

std::string join(const std::string& folder, std::string_view name) {
  // Names in the working folder stay bare: "." and "a.png" give "a.png", not "./a.png".
  if (folder == ".") return std::string(name);
  std::string p = folder;
  // The root already ends in a slash, so "/" and "a.png" give "/a.png" without a doubled one.
  if (p.back() != '/') p += '/';
  p += name;
  return p;
}

std::int64_t mtime_ms(const struct stat& st) {
  // 5 s and 250000000 ns give 5250; times before 1970 become 0.
  std::int64_t ms = std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return ms > 0 ? ms : 0;
}

// Stable sort by lower-cased name, with each name lower-cased once.
template <typename T, typename NameOf>
void sort_by_lower_name(std::vector<T>& items, NameOf name_of) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(unicode_lower(name_of(items[i])), i);
  // Only the key is compared, not the index, so equal names keep their order through the stable
  // sort.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  // Each index occurs once in keys, so no item is moved from twice.
  for (auto& [_, i] : keys) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

// Image extensions the image engine reads from an archive entry.
bool archive_image_ext(std::string_view ext) {
  // The literals are lower-case, so callers pass an extension that is already lower-cased.
  return is_image_ext(ext) && ext != "heic" && ext != "heif" && ext != "hif" && ext != "psd";
}

// "a/b/1.png" gives "a/b", and an entry at the top level gives an empty view. The result points
// into the argument, which must outlive it.
std::string_view folder_of(std::string_view entry_path) {
  auto slash = entry_path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : entry_path.substr(0, slash);
}

}  // namespace

std::vector<FolderDocEntry> list_sibling_files(const std::string& path) {
  auto folder = parent_folder(path);
  if (!folder) return {};
  // The descriptor stays open until the end, because the files kept after sorting are measured and
  // probed through it.
  int dir_fd = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (dir_fd < 0) return {};
  int dup_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = dup_fd >= 0 ? ::fdopendir(dup_fd) : nullptr;
  if (!dir) {
    if (dup_fd >= 0) ::close(dup_fd);
    ::close(dir_fd);
    return {};
  }

  // A folder may hold 100,000 files: names and their lower-cased keys go into one arena and
  // only small index records are sorted, so the listing costs little beyond reading the folder.
  struct Item {
    // Offsets are stored instead of pointers because the arena may move as it grows.
    std::uint32_t name_off, name_len, key_off, key_len;
    unsigned char type;
  };
  std::string arena;
  std::vector<Item> items;
  arena.reserve(1 << 16);
  items.reserve(1024);
  while (dirent* e = ::readdir(dir)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    unsigned char t = e->d_type;
    if (t == DT_UNKNOWN) t = type_of(dir_fd, RawEntry{std::string(n), DT_UNKNOWN});
    // Folders, links and entries whose type cannot be found are left out; other special files stay
    // and end up unsupported.
    if (t == DT_DIR || t == DT_LNK || t == DT_UNKNOWN) continue;
    Item it{std::uint32_t(arena.size()), std::uint32_t(n.size()), 0, 0, t};
    arena.append(n);
    it.key_off = std::uint32_t(arena.size());
    bool ascii = true;
    // The key is written straight after the name: "A.PDF" as the first entry makes the arena
    // "A.PDFa.pdf", with key_off 5 and key_len 5.
    for (unsigned char c : n) {
      if (c >= 0x80) ascii = false;
      arena.push_back(c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : char(c));
    }
    // Byte-wise lowering is right only for ASCII, so the key just written is cut off and rebuilt
    // with full Unicode lowering.
    if (!ascii) {
      arena.resize(it.key_off);
      arena.append(unicode_lower(n));
    }
    it.key_len = std::uint32_t(arena.size() - it.key_off);
    items.push_back(it);
  }
  ::closedir(dir);

  // These views stay valid because the arena no longer changes once the folder has been read.
  auto key = [&](const Item& i) { return std::string_view(arena).substr(i.key_off, i.key_len); };
  // Sorting first and keeping 2000 gives the same list as reading every file first, while
  // opening at most 2000 files of a huge folder.
  // Equal keys keep the listing order (name_off grows with it): a stable order, sorted in
  // place.
  std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    const auto ka = key(a), kb = key(b);
    return ka != kb ? ka < kb : a.name_off < b.name_off;
  });
  if (items.size() > kMaxSiblingFiles) items.resize(kMaxSiblingFiles);

  std::vector<FolderDocEntry> out;
  out.reserve(items.size());
  for (const auto& it : items) {
    const std::string raw_name(std::string_view(arena).substr(it.name_off, it.name_len));
    FolderDocEntry d;
    d.path = to_valid_utf8(join(*folder, raw_name));
    d.name = to_valid_utf8(raw_name);
    d.ext = unicode_lower(name_extension(d.name));
    struct stat st;
    // A file that vanished since the listing stays in the result with its default size.
    if (::fstatat(dir_fd, raw_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      d.size = std::uint64_t(st.st_size);
    // Only regular files are opened for their head; anything else is unsupported.
    if (it.type == DT_REG) {
      HeadBytes head = read_head_at(dir_fd, raw_name.c_str());
      d.supported = probe_kind(d.ext, head).has_value();
    }
    // This goes by extension alone, so a file can be marked as an image and still be unsupported.
    d.image = is_image_ext(d.ext) || is_raw_ext(d.ext);
    out.push_back(std::move(d));
  }
  ::close(dir_fd);
  return out;
}

ReaderResult<std::vector<FileRef>> list_folder_images(ReaderCore& core, const std::string& path) {
  // A path that splits into an archive and an entry is answered from the archive's entry list; any
  // other path falls through to the folder on disk.
  if (auto split = split_archive_path_on_disk(path)) {
    auto archive = open_archive_document(core, split->first);
    if (!archive) return std::unexpected(std::move(archive.error()));
    if (!core.archive_reader)
      return std::unexpected(reader_error_generic("无引擎处理：Archive"));
    auto entries = core.archive_reader->archive_list_entries(*archive);
    if (!entries) return std::unexpected(std::move(entries.error()));
    const std::string_view folder = folder_of(split->second);
    std::vector<FileRef> out;
    for (const auto& e : *entries) {
      // The folders must be equal, so for "a/1.png" the entry "a/2.png" is kept and "a/b/3.png" is
      // not.
      if (folder_of(e.path) != folder) continue;
      std::string ext = unicode_lower(name_extension(path_file_name(e.path)));
      if (!archive_image_ext(ext)) continue;
      // The entry is addressed as archive path, "::", entry path, and carries the archive file's
      // own mtime.
      out.push_back(FileRef{archive->meta.file.path + "::" + e.path, e.name, std::move(ext),
                            e.size, archive->meta.file.mtime});
    }
    sort_by_lower_name(out, [](const FileRef& f) -> const std::string& { return f.name; });
    return out;
  }

  auto folder = parent_folder(path);
  if (!folder) return std::vector<FileRef>{};
  int dir_fd = -1;
  std::vector<RawEntry> raw;
  if (!read_folder(*folder, dir_fd, raw)) return std::vector<FileRef>{};
  std::vector<FileRef> out;
  for (auto& e : raw) {
    std::string name = to_valid_utf8(e.name);
    std::string ext = unicode_lower(name_extension(name));
    if (!is_image_ext(ext) && !is_raw_ext(ext)) continue;
    FileRef f;
    // The path is joined from the raw name and cleaned afterwards; e.name stays untouched because
    // the stat calls below need the exact bytes.
    f.path = to_valid_utf8(join(*folder, e.name));
    f.name = std::move(name);
    f.ext = std::move(ext);
    // Metadata only (never opened): a link reports its target when it has one.
    struct stat st;
    if (::fstatat(dir_fd, e.name.c_str(), &st, 0) == 0 ||
        ::fstatat(dir_fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      f.size = std::uint64_t(st.st_size);
      f.mtime = mtime_ms(st);
    }
    out.push_back(std::move(f));
  }
  ::close(dir_fd);
  sort_by_lower_name(out, [](const FileRef& f) -> const std::string& { return f.name; });
  return out;
}

}  // namespace kl
