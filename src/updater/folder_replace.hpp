// What the update helper does to the program folder, and its undo: a tree package copied
// over the folder with a backup of every file it replaces, the "lib" folder swapped with
// "lib.old" kept, and the rollback of a failed update (tree, lib, program file).
//
// Every file is written beside its destination under a temporary name and renamed over it,
// so a crash never leaves a half-written program file and a library mapped by a running
// process is replaced, not changed under it. Mode bits travel with the content. Links are
// never followed: a link where a file would go is refused.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "updater/repair_helpers.hpp"

namespace kl {

struct TreeBackup {
  std::filesystem::path dir;                       // update/tree-backup
  std::vector<std::filesystem::path> overwritten;  // relative paths, in replacement order
  std::vector<std::filesystem::path> created;      // relative paths, in creation order
};

// How files are copied and renamed; tests inject failures. Empty members do the real work.
struct FolderOps {
  // A fresh copy of `from` at `to` (replacing a regular file there), with `from`'s mode.
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>
      copy_file;
  // One plain rename (the undo moves); rename_with_retry goes through `retry`.
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>
      rename;
  RetryPacing retry;
};

// The real copy: temporary file beside `to`, content and mode of `from`, renamed over `to`.
std::error_code copy_file_replacing(const std::filesystem::path& from,
                                    const std::filesystem::path& to);

// Copies every regular file below `current` (a folder below `root`) to the same relative
// path in `program`, recording in `backup` what it replaced or created.
std::expected<void, std::string> overwrite_tree(const std::filesystem::path& root,
                                                const std::filesystem::path& current,
                                                const std::filesystem::path& program,
                                                TreeBackup& backup, const FolderOps& ops = {});

// Undoes overwrite_tree; the failure texts in the order they happened.
std::vector<std::string> restore_tree_from_backup(const TreeBackup& backup,
                                                  const std::filesystem::path& program,
                                                  const FolderOps& ops = {});

enum class LibsOutcome { Replaced, NotInPackage };
std::expected<LibsOutcome, std::string> replace_runtime_libs(const std::filesystem::path& package,
                                                             const std::filesystem::path& program,
                                                             const FolderOps& ops = {});

// Undoes a failed update as far as it can, logs one line, and returns the failure text.
std::string rollback_update(const std::filesystem::path& target,
                            const std::filesystem::path& old_copy,
                            const std::filesystem::path& program,
                            const std::optional<TreeBackup>& backup,
                            const std::filesystem::path& log, std::string_view reason,
                            const FolderOps& ops = {});

}  // namespace kl
