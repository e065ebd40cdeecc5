// The folder walk shared by batch find and the batch encoding scan: a stack of folder
// listings, depth first, links never followed, ".git" and the ignored folders passed over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kl {

// Size above which a file is not read (8 MiB).
inline constexpr std::uint64_t kBatchMaxFileBytes = 8388608;
// Name part of the workspace's backup copies, which no batch operation reads.
inline constexpr std::string_view kBackupNameMark = ".quorvel-bak-";

// The normalised list, or the defaults; ".git" is put in front when no entry is ".git".
std::vector<std::string> ignored_dirs_with_git(
    const std::optional<std::vector<std::string>>& names);

// The hit or file limit: absent 2000, 0 becomes 1, above 20000 becomes 20000.
std::uint32_t batch_limit(const std::uint32_t* requested);

enum class EntryKind : std::uint8_t { Unreadable, Link, Folder, File, Other };

struct WalkEntry {
  std::string path;  // the folder's path joined with the name (bytes as the system gives them)
  std::string name;
  EntryKind kind = EntryKind::Other;
};

// One folder's listing on the stack.
struct WalkListing {
  std::vector<WalkEntry> entries;
  std::size_t next = 0;
};

// Depth-first walk over a stack of listings. Folders named ".git" or on the ignored list are
// not entered; links and special files are passed over; every other file is handed out.
class BatchWalk {
 public:
  // sorted: each listing in byte order of the names; else in the order the system lists them.
  BatchWalk(const std::string& root, std::vector<std::string> ignored, bool sorted);
  // The next file (kind File or Unreadable), or none when the walk is over.
  std::optional<WalkEntry> next();

 private:
  bool push_listing(const std::string& folder);
  std::vector<WalkListing> stack_;
  std::vector<std::string> ignored_;
  bool sorted_;
};

// Joins a folder path and an entry name with one '/'.
std::string join_path(const std::string& folder, const std::string& name);

// The whole file, when it is a regular file of at most kBatchMaxFileBytes.
enum class FileReadStatus : std::uint8_t { Ok, Failed, TooLarge, NotRegular };
struct FileBytes {
  FileReadStatus status = FileReadStatus::Failed;
  std::string bytes;
  std::uint64_t size = 0;
};
// Opens without following a final link and without waiting on a FIFO swapped in after the
// listing; reads at most kBatchMaxFileBytes + 1 bytes.
FileBytes read_batch_file(const std::string& path);

}  // namespace kl
