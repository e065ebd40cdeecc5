/*
 * Lists folders and reads files for callers that take one path at a time. A BatchWalk lists the
 * root on construction, and next() works on the listing at the top of its stack: files go out to
 * the caller, while a subfolder's listing is pushed and finished before its parent resumes. An
 * entry's kind may be out of date by the time the file is opened, so read_batch_file checks the
 * opened descriptor before it reads.
 */
#include "services/batch/batch_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "models/settings.hpp"

namespace kl {

std::vector<std::string> ignored_dirs_with_git(
    const std::optional<std::vector<std::string>>& names) {
  std::vector<std::string> list = names ? normalize_ignored_dirs(*names) : default_ignored_dirs();
  if (std::find(list.begin(), list.end(), ".git") == list.end()) list.insert(list.begin(), ".git");
  return list;
}

std::uint32_t batch_limit(const std::uint32_t* requested) {
  if (!requested) return 2000;
  return std::clamp<std::uint32_t>(*requested, 1, 20000);
}

std::string join_path(const std::string& folder, const std::string& name) {
  std::string p;
  p.reserve(folder.size() + 1 + name.size());
  p = folder;
  // "a" and "a/" both give "a/x" for the name x; an empty folder gives "/x".
  if (p.empty() || p.back() != '/') p.push_back('/');
  p += name;
  return p;
}

namespace {

EntryKind kind_of_mode(mode_t m) {
  if (S_ISLNK(m)) return EntryKind::Link;
  if (S_ISDIR(m)) return EntryKind::Folder;
  if (S_ISREG(m)) return EntryKind::File;
  return EntryKind::Other;
}

}  // namespace

BatchWalk::BatchWalk(const std::string& root, std::vector<std::string> ignored, bool sorted)
    : ignored_(std::move(ignored)), sorted_(sorted) {
  push_listing(root);
}

// Reads the whole folder and closes it before anything below is entered, so a deep tree does not
// pile up open descriptors. Both callers ignore a false result, which makes a folder that cannot
// be opened count as empty.
bool BatchWalk::push_listing(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return false;
  WalkListing listing;
  const int dfd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    // Entering "." or ".." would make the walk go round in circles.
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    WalkEntry w;
    w.name = n;
    switch (e->d_type) {
      case DT_LNK:
        w.kind = EntryKind::Link;
        break;
      case DT_DIR:
        w.kind = EntryKind::Folder;
        break;
      case DT_REG:
        w.kind = EntryKind::File;
        break;
      // Some file systems leave d_type unset; the status then decides, taken without following a
      // link so that a link is still seen as one.
      case DT_UNKNOWN: {
        struct stat st;
        w.kind = ::fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) == 0 ? kind_of_mode(st.st_mode)
                                                                  : EntryKind::Unreadable;
        break;
      }
      default:
        w.kind = EntryKind::Other;
        break;
    }
    listing.entries.push_back(std::move(w));
  }
  ::closedir(d);
  // Names are compared within one folder, not whole paths: folder "a" sorts before "a.txt", so
  // "a/x" is handed out first although '.' is below '/' in byte order.
  if (sorted_)
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const WalkEntry& a, const WalkEntry& b) { return a.name < b.name; });
  for (auto& w : listing.entries) w.path = join_path(folder, w.name);
  stack_.push_back(std::move(listing));
  return true;
}

std::optional<WalkEntry> BatchWalk::next() {
  while (!stack_.empty()) {
    WalkListing& top = stack_.back();
    if (top.next >= top.entries.size()) {
      stack_.pop_back();
      continue;
    }
    // The entry is moved out and the index advanced before any push, so the parent resumes behind
    // this entry once the subfolder is done.
    WalkEntry e = std::move(top.entries[top.next++]);
    switch (e.kind) {
      case EntryKind::Unreadable:
        return e;
      case EntryKind::Folder:
        if (e.name == ".git" ||
            std::find(ignored_.begin(), ignored_.end(), e.name) != ignored_.end())
          continue;
        push_listing(e.path);  // `top` may dangle from here on
        continue;
      case EntryKind::File:
        if (e.name.find(kBackupNameMark) != std::string::npos) continue;
        return e;
      case EntryKind::Link:
      case EntryKind::Other:
        continue;
    }
  }
  return std::nullopt;
}

FileBytes read_batch_file(const std::string& path) {
  FileBytes out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return out;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    out.status = FileReadStatus::NotRegular;
    return out;
  }
  out.size = static_cast<std::uint64_t>(st.st_size);
  if (out.size > kBatchMaxFileBytes) {
    ::close(fd);
    out.status = FileReadStatus::TooLarge;
    return out;
  }
  // One byte more than the size, to see a file that grew since its status was read.
  out.bytes.resize(static_cast<std::size_t>(out.size) + 1);
  const std::size_t expected = out.bytes.size() - 1;
  std::size_t have = 0;
  // For a 100-byte file the buffer holds 101: the first read asks for 101, gets 100, and the loop
  // ends without a second read.
  while (have < out.bytes.size()) {
    const std::size_t asked = out.bytes.size() - have;
    const ssize_t r = ::read(fd, out.bytes.data() + have, asked);
    if (r < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      out.bytes.clear();
      return out;
    }
    if (r == 0) break;
    have += static_cast<std::size_t>(r);
    // The size the status gave, and less than asked: the end (one read for most files).
    if (have == expected && static_cast<std::size_t>(r) < asked) break;
    if (have > kBatchMaxFileBytes) {
      ::close(fd);
      out.bytes.clear();
      out.status = FileReadStatus::TooLarge;
      return out;
    }
    // A full buffer means the file outgrew its status. At most kBatchMaxFileBytes are held here,
    // so the capped doubling still adds at least one byte, and the loop goes on.
    if (have == out.bytes.size())
      out.bytes.resize(std::min<std::size_t>(have * 2, kBatchMaxFileBytes + 1));
  }
  ::close(fd);
  out.bytes.resize(have);
  out.size = have;
  out.status = FileReadStatus::Ok;
  return out;
}

}  // namespace kl
