/*
 * Takes apart and joins the path strings the reader works with, and converts a few small values.
 * Most routines work on the text alone; only split_archive_path_on_disk and file_ref_for_path ask
 * the file system, through stat, and a failed stat leads to a fallback result instead of an error.
 */
#include "reader/core/paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "text/text_case.hpp"

namespace kl {

std::optional<std::pair<std::string, std::string>> split_archive_path(std::string_view path) {
  auto at = path.find("::");
  // Both sides need at least one character: "a::b" splits into "a" and "b", while "::b" and "a::"
  // give none.
  if (at == std::string_view::npos || at == 0 || at + 2 >= path.size()) return std::nullopt;
  return std::pair{std::string(path.substr(0, at)), std::string(path.substr(at + 2))};
}

std::optional<std::pair<std::string, std::string>> split_archive_path_on_disk(
    const std::string& path) {
  auto split = split_archive_path(path);
  if (!split) return split;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return std::nullopt;  // a real file named with "::"
  // The archive itself may have "::" in its name: split after the first prefix that exists.
  for (auto at = path.find("::"); at != std::string::npos; at = path.find("::", at + 1)) {
    if (at == 0 || at + 2 >= path.size()) continue;
    // Only a regular file counts as the archive, so a directory of that name is passed over. For
    // "x::y.zip::p.png", where only "x::y.zip" exists, the prefix "x" fails and the next one gives
    // "x::y.zip" and "p.png".
    if (::stat(path.substr(0, at).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      return std::pair{path.substr(0, at), path.substr(at + 2)};
  }
  // No prefix is an existing file, so the split at the first "::" stands and the caller still gets
  // an archive name.
  return split;
}

// A path ending in "/" comes back whole: "a/b/" gives "a/b/", not "b".
std::string_view last_path_component(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return path;
  auto name = path.substr(slash + 1);
  return name.empty() ? path : name;
}

std::string_view name_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

FileRef file_ref_for_path(const std::string& path) {
  FileRef f;
  f.path = utf8_lossy(path);
  // The last component, ignoring trailing "/" as the file system does; a path without one
  // ("/", "..", "a/..") is its own name and has no extension.
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  std::string_view last = p.substr(p.rfind('/') == std::string_view::npos ? 0 : p.rfind('/') + 1);
  if (last.empty() || last == "." || last == "..") {
    f.name = utf8_lossy(path);
  } else {
    f.name = utf8_lossy(last);
    f.ext = utf8_lossy(name_extension(last));
  }
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    f.size = std::uint64_t(st.st_size);
    std::int64_t ms = std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    f.mtime = ms > 0 ? ms : 0;
  }
  return f;
}

// Resolves the reference by text alone, with the whole of base taken as a directory: "a/text" and
// "../img/p.png" give "a/img/p.png". A leading "/" ignores base, and a ".." that climbs above the
// root gives none, as does a ":", which also rules out URLs with a scheme.
std::optional<std::string> join_zip_path(std::string_view base, std::string_view reference) {
  std::string ref(reference);
  for (char& c : ref)
    if (c == '\\') c = '/';
  if (ref.find(':') != std::string::npos) return std::nullopt;
  // Views into base and ref, which must stay unchanged until the result is built.
  std::vector<std::string_view> segs;
  auto split = [](std::string_view s, auto&& fn) {
    std::size_t i = 0;
    while (i <= s.size()) {
      auto j = s.find('/', i);
      if (j == std::string_view::npos) j = s.size();
      fn(s.substr(i, j - i));
      i = j + 1;
    }
  };
  if (ref.empty() || ref[0] != '/')
    split(base, [&](std::string_view s) {
      if (!s.empty()) segs.push_back(s);
    });
  bool ok = true;
  split(ref, [&](std::string_view s) {
    if (!ok || s.empty() || s == ".") return;
    if (s == "..") {
      if (segs.empty()) ok = false;
      else segs.pop_back();
      return;
    }
    segs.push_back(s);
  });
  if (!ok || segs.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if (i) out += '/';
    out += segs[i];
  }
  return out;
}

// Cuts at the last dot even when it comes first, unlike name_extension: "a/b.tar.gz" gives "b.tar"
// and ".bashrc" gives "".
std::string path_stem(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name);
}

bool is_7z_extension(std::string_view ext) { return unicode_lower(ext) == "7z"; }

Bytes unit_floats_to_bytes(std::span<const float> samples) {
  Bytes out;
  out.reserve(samples.size());
  for (float x : samples) {
    // clamp lets NaN through, and converting it to an integer is undefined. Ordinary samples scale
    // to 0..255: 0.5 becomes 127.5 and rounds to 128.
    if (std::isnan(x)) {
      out.push_back(0);
      continue;
    }
    double v = std::clamp(double(x), 0.0, 1.0) * 255.0;
    out.push_back(std::uint8_t(std::round(v)));  // std::round: halves away from zero
  }
  return out;
}

// Chapter i gets page offset + i + 1: with offset 2 the first chapter is on page 3.
std::vector<TocEntry> chapters_as_toc(std::span<const Chapter> chapters, std::uint32_t offset) {
  std::vector<TocEntry> out;
  out.reserve(chapters.size());
  for (std::size_t i = 0; i < chapters.size(); ++i)
    out.push_back(TocEntry{chapters[i].title, offset + std::uint32_t(i) + 1, 0, std::nullopt});
  return out;
}

}  // namespace kl
