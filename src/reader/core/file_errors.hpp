// The reader's errors for a file that cannot be reached or read, by the system's reason: a
// missing file, a file the user may not read, a name that is not UTF-8, and everything else
// (a link loop, a name too long, an I/O error) with the system's own text.
#pragma once

#include <string>

#include "base/reader_error.hpp"

namespace kl {

// The metadata of `path` could not be read (errno `err`):
//   ENOENT, ENOTDIR  "文件不存在：{path}", or, when the path names an existing file whose
//                    name is not UTF-8 (the pages only hold UTF-8, so they sent its lossy
//                    form), "文件名不是 UTF-8 编码，暂无法打开：{path}";
//   EACCES, EPERM    permission_denied_error(path);
//   anything else    "打开失败：{system text}：{path}".
ReaderError file_stat_error(const std::string& path, int err);

// The file exists but opening or reading it failed: permission_denied_error for EACCES and
// EPERM, else "打开失败：{system text}：{path}".
ReaderError file_open_error(const std::string& path, int err);

// "文件为空：{path}": no engine recognises the file and it has no bytes at all.
ReaderError empty_file_error(const std::string& path);

// Whether `path` (UTF-8, with U+FFFD where the pages lost bytes) stands for an existing file
// or folder whose name, or the name of a folder on its way, is not valid UTF-8. Only
// components holding U+FFFD are looked up, each in a listing of at most 100,000 entries.
bool names_non_utf8_file(const std::string& path);

}  // namespace kl
