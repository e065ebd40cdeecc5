#include "reader/core/folder_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "reader/core/paths.hpp"
#include "reader/core/file_kind.hpp"
#include "reader/core/documents.hpp"
#include "text/text_case.hpp"

namespace kl {
namespace {

// The folder of a path; none when it names none. A bare name has the empty path as its
// parent, which is no folder: it is not taken as the working directory, which the pages
// never meant (their paths are absolute) and whose listing would expose unrelated files.
std::optional<std::string> parent_folder(const std::string& path) {
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  auto slash = p.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (slash == 0) return p.size() > 1 ? std::optional<std::string>("/") : std::nullopt;
  return std::string(p.substr(0, slash));
}

unsigned char type_of(int dir_fd, const char* name, unsigned char type) {
  if (type != DT_UNKNOWN) return type;
  struct stat st;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  if (S_ISLNK(st.st_mode)) return DT_LNK;
  if (S_ISREG(st.st_mode)) return DT_REG;
  return DT_FIFO;  // any other special file
}

std::string join(const std::string& folder, std::string_view name) {
  if (folder == ".") return std::string(name);
  std::string p;
  p.reserve(folder.size() + 1 + name.size());
  p += folder;
  if (p.back() != '/') p += '/';
  p += name;
  return p;
}

std::int64_t mtime_ms(const struct stat& st) {
  std::int64_t ms = std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return ms > 0 ? ms : 0;
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

char ascii_lower(char c) {
  return unsigned(static_cast<unsigned char>(c)) - 'A' < 26u ? char(c + ('a' - 'A')) : c;
}

// The chosen entries of a folder with their lower-cased sort keys, for folders of 100,000
// files: names go from getdents64 straight into one arena and only 16-byte records are
// sorted. Page faults on fresh memory cost more than the sort here, so an ASCII name (most
// names) keeps no separate key: it is its name lower-cased on the fly. Each key's first eight
// bytes are kept big-endian in an integer (zero-padded), so most comparisons are one integer
// comparison; that order agrees with comparing the bytes as unsigned values, as std::string
// does. Equal keys fall back to the arena offset, which follows the listing order: the result
// is that of a stable sort.
class FolderNames {
 public:
  struct Entry {
    std::uint64_t prefix;
    std::uint32_t off;   // the name, then a NUL (for the *at calls)
    std::uint16_t len;
    unsigned char type;  // d_type; DT_UNKNOWN where the file system does not give it
    bool folded;         // the key is the name ASCII-lower-cased; otherwise it follows the NUL
  };                     // as a 16-bit length and the bytes

  FolderNames() = default;
  FolderNames(const FolderNames&) = delete;
  FolderNames& operator=(const FolderNames&) = delete;
  ~FolderNames() {
    if (fd_ >= 0) ::close(fd_);
  }

  int fd() const { return fd_; }
  const std::vector<Entry>& entries() const { return entries_; }
  std::string_view name(const Entry& e) const { return {arena_.data() + e.off, e.len}; }
  const char* c_name(const Entry& e) const { return arena_.data() + e.off; }

  // Reads the folder in the order the file system returns its entries, without "." and "..",
  // keeping those for which keep(name, type) holds (it may resolve the type). Non-ASCII keys
  // are lower-cased from the name made valid UTF-8 when `valid_keys`, else from its bytes. A
  // read error part-way keeps what was read, as readdir would.
  template <typename Keep>
  bool read(const std::string& folder, bool valid_keys, Keep keep) {
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return false;
    // Reserved from the folder's own size where it gives one: reserving touches no page, and
    // growing by copies would fault every page twice. Capped, as a folder once much fuller
    // keeps its size.
    struct stat st;
    const std::size_t hint =
        ::fstat(fd_, &st) == 0 && st.st_size > 0
            ? std::min<std::size_t>(std::size_t(st.st_size), std::size_t(1) << 24)
            : 0;
    arena_.reserve(std::max<std::size_t>(hint, 1 << 16));
    entries_.reserve(std::max<std::size_t>(hint / 12, 1024));
    // dirent64 records need 8-byte alignment.
    constexpr std::size_t kBufWords = (64 * 1024) / sizeof(std::uint64_t);
    auto buf = std::make_unique_for_overwrite<std::uint64_t[]>(kBufWords);
    char* const base = reinterpret_cast<char*>(buf.get());
    for (;;) {
      const ssize_t n = ::getdents64(fd_, base, kBufWords * sizeof(std::uint64_t));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t pos = 0; pos < n;) {
        const auto* d = reinterpret_cast<const struct dirent64*>(base + pos);
        pos += d->d_reclen;
        const std::string_view nm(d->d_name);
        if (nm == "." || nm == ".." || nm.size() > UINT16_MAX) continue;
        unsigned char type = d->d_type;
        if (!keep(nm, type)) continue;
        // Offsets are 32-bit: a folder whose names pass 4 GiB ends there.
        if (arena_.size() + 2 * nm.size() * 4 + 8 > UINT32_MAX) return true;
        add(nm, type, valid_keys);
      }
    }
    return true;
  }

  // Sorts the entries by key, keeping the first `keep` (all when larger).
  void sort(std::size_t keep = SIZE_MAX) {
    auto less = [this](const Entry& a, const Entry& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      const int c = compare_keys(a, b);
      return c != 0 ? c < 0 : a.off < b.off;
    };
    // Only the first `keep` need an order: select them, then sort those alone.
    if (keep < entries_.size()) {
      std::nth_element(entries_.begin(), entries_.begin() + std::ptrdiff_t(keep), entries_.end(),
                       less);
      entries_.resize(keep);
    }
    std::sort(entries_.begin(), entries_.end(), less);
  }

 private:
  void add(std::string_view name, unsigned char type, bool valid_keys) {
    Entry e{0, std::uint32_t(arena_.size()), std::uint16_t(name.size()), type, is_ascii(name)};
    arena_.append(name);
    arena_.push_back('\0');
    unsigned char head[8] = {};
    if (e.folded) {
      for (std::size_t i = 0; i < 8 && i < name.size(); ++i)
        head[i] = static_cast<unsigned char>(ascii_lower(name[i]));
    } else {
      const std::string key = unicode_lower(valid_keys ? utf8_lossy(name) : std::string(name));
      const auto key_len = std::uint16_t(std::min<std::size_t>(key.size(), UINT16_MAX));
      char len_bytes[2];
      std::memcpy(len_bytes, &key_len, 2);
      arena_.append(len_bytes, 2);
      arena_.append(key, 0, key_len);
      std::memcpy(head, key.data(), std::min<std::size_t>(key.size(), 8));
    }
    for (unsigned char b : head) e.prefix = (e.prefix << 8) | b;
    entries_.push_back(e);
  }

  // The key's bytes, and whether they still need ASCII lower-casing.
  std::pair<std::string_view, bool> key(const Entry& e) const {
    if (e.folded) return {name(e), true};
    const char* p = arena_.data() + e.off + e.len + 1;
    std::uint16_t n;
    std::memcpy(&n, p, 2);
    return {std::string_view(p + 2, n), false};
  }

  int compare_keys(const Entry& a, const Entry& b) const {
    const auto [ka, fa] = key(a);
    const auto [kb, fb] = key(b);
    if (!fa && !fb) return ka.compare(kb);
    const std::size_t n = std::min(ka.size(), kb.size());
    for (std::size_t i = 0; i < n; ++i) {
      const auto ca = static_cast<unsigned char>(fa ? ascii_lower(ka[i]) : ka[i]);
      const auto cb = static_cast<unsigned char>(fb ? ascii_lower(kb[i]) : kb[i]);
      if (ca != cb) return ca < cb ? -1 : 1;
    }
    return ka.size() < kb.size() ? -1 : ka.size() > kb.size() ? 1 : 0;
  }

  int fd_ = -1;
  std::string arena_;
  std::vector<Entry> entries_;
};

// Stable sort by lower-cased name, with each name lower-cased once (archive entries; folders
// use FolderNames).
template <typename T, typename NameOf>
void sort_by_lower_name(std::vector<T>& items, NameOf name_of) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(unicode_lower(name_of(items[i])), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (auto& [_, i] : keys) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

// The head of a regular file and its size, opening nothing else. The type is checked before
// opening (opening a device can have side effects) and again on the open descriptor, which
// decides; O_NONBLOCK keeps a FIFO that appears in between from blocking, O_NOFOLLOW a link.
struct Sized {
  std::uint64_t size = 0;
  bool regular = false;
  HeadBytes head{};
};
Sized stat_and_head(int dir_fd, const char* name, bool want_head) {
  Sized r;
  struct stat st;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return r;
  r.size = std::uint64_t(st.st_size);
  if (!want_head || !S_ISREG(st.st_mode)) return r;
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return r;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    r.regular = true;
    // A file that reports its size is read no further than that, sparing the read that
    // would only confirm the end; one that reports 0 (as some virtual files do) is read on.
    const std::size_t want =
        st.st_size > 0 ? std::min<std::size_t>(kHeadSize, std::size_t(st.st_size)) : kHeadSize;
    std::size_t got = 0;
    while (got < want) {
      const ssize_t n = ::read(fd, r.head.data() + got, kHeadSize - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += std::size_t(n);
    }
  }
  ::close(fd);
  return r;
}

// Image extensions the image engine reads from an archive entry.
bool archive_image_ext(std::string_view ext) {
  return is_image_ext(ext) && ext != "heic" && ext != "heif" && ext != "hif" && ext != "psd";
}

std::string_view folder_of(std::string_view entry_path) {
  auto slash = entry_path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : entry_path.substr(0, slash);
}

}  // namespace

std::vector<FolderDocEntry> list_sibling_files(const std::string& path) {
  auto folder = parent_folder(path);
  if (!folder) return {};
  FolderNames names;
  const bool ok = names.read(*folder, false, [&names](std::string_view nm, unsigned char& type) {
    if (type == DT_UNKNOWN) type = type_of(names.fd(), std::string(nm).c_str(), type);
    return type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN;
  });
  if (!ok) return {};
  // Sorting first and keeping 2000 gives the same list as reading every file first, while
  // opening at most 2000 files of a huge folder.
  names.sort(kMaxSiblingFiles);

  std::vector<FolderDocEntry> out;
  out.reserve(names.entries().size());
  for (const auto& e : names.entries()) {
    const std::string_view raw_name = names.name(e);
    FolderDocEntry d;
    d.path = utf8_lossy(join(*folder, raw_name));
    d.name = utf8_lossy(raw_name);
    d.ext = unicode_lower(name_extension(d.name));
    // Only regular files are opened for their head, and only when the extension alone does
    // not decide; anything else is unsupported.
    const bool regular = e.type == DT_REG;
    const bool need_head = regular && probe_needs_head(d.ext);
    const Sized st = stat_and_head(names.fd(), names.c_name(e), need_head);
    d.size = st.size;
    if (regular) d.supported = probe_kind(d.ext, st.head).has_value();
    d.image = is_image_ext(d.ext) || is_raw_ext(d.ext);
    out.push_back(std::move(d));
  }
  return out;
}

ReaderResult<std::vector<FileRef>> list_folder_images(ReaderCore& core, const std::string& path) {
  if (auto split = split_archive_path_on_disk(path)) {
    const auto& [archive_path, inner] = *split;
    auto archive = open_archive_document(core, archive_path);
    if (!archive) return std::vector<FileRef>{};
    // The requested picture itself, answered when nothing else can be listed.
    std::vector<FileRef> self{FileRef{archive_path + "::" + inner,
                                      std::string(last_path_component(inner)),
                                      unicode_lower(name_extension(last_path_component(inner))), 0,
                                      archive->meta.file.mtime}};
    // The entries of a 7z archive are not listed: reading its directory means decoding it.
    const auto* archives = find_capability<ArchiveReader>(core);
    if (is_7z_extension(archive->meta.file.ext) || !archives) return self;
    auto entries = archives->archive_list_entries(*archive);
    if (!entries) return self;
    const std::string_view folder = folder_of(inner);
    std::vector<FileRef> out;
    for (const auto& e : *entries) {
      if (folder_of(e.path) != folder) continue;
      std::string ext = unicode_lower(name_extension(last_path_component(e.path)));
      if (!archive_image_ext(ext)) continue;
      out.push_back(FileRef{archive_path + "::" + e.path, e.name, std::move(ext), e.size,
                            archive->meta.file.mtime});
    }
    if (out.empty()) return self;
    sort_by_lower_name(out, [](const FileRef& f) -> const std::string& { return f.name; });
    return out;
  }

  auto folder = parent_folder(path);
  if (!folder) return std::vector<FileRef>{};
  FolderNames names;
  const bool ok = names.read(*folder, true, [](std::string_view nm, unsigned char&) {
    // Most names are ASCII: their extension is tested without any copy.
    const std::string ext = is_ascii(nm) ? std::string(name_extension(nm))
                                         : unicode_lower(name_extension(utf8_lossy(nm)));
    return is_image_ext(ext) || is_raw_ext(ext);
  });
  if (!ok) return std::vector<FileRef>{};
  names.sort();
  const bool folder_valid = is_valid_utf8(*folder);
  std::vector<FileRef> out;
  out.reserve(names.entries().size());
  for (const auto& e : names.entries()) {
    const std::string_view raw_name = names.name(e);
    FileRef f;
    f.path = e.folded && folder_valid ? join(*folder, raw_name) : utf8_lossy(join(*folder, raw_name));
    if (e.folded) {
      f.name = raw_name;
      f.ext = name_extension(raw_name);
      for (char& c : f.ext) c = ascii_lower(c);
    } else {
      f.name = utf8_lossy(raw_name);
      f.ext = unicode_lower(name_extension(f.name));
    }
    // Metadata only (never opened): a link reports its target when it has one.
    struct stat st;
    const char* c_name = names.c_name(e);
    if (::fstatat(names.fd(), c_name, &st, 0) == 0 ||
        ::fstatat(names.fd(), c_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      f.size = std::uint64_t(st.st_size);
      f.mtime = mtime_ms(st);
    }
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace kl
