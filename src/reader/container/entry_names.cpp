/*
 * Turns the raw names of archive entries into UTF-8 paths and classifies them by extension.
 * Decoding tries the strictest reading first and ends with one that accepts any bytes, so a name
 * always comes out. Path clean-up is a separate step, and entry_file_name relies on it because it
 * splits at "/" alone. The type lookups share one extension helper and ignore ASCII case.
 */
#include "reader/container/entry_names.hpp"

#include <iconv.h>

#include <array>
#include <cstdint>

#include "base/utf8.hpp"

namespace kl {

namespace {

std::string last_extension_lower(std::string_view name) {
  auto dot = name.rfind('.');
  // Without a dot the whole name is the extension, so a file called "PNG" counts as png. A dot in
  // a folder counts too: "a.b/c" gives "b/c", which matches no known type.
  return ascii_lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

// CP437 bytes 0x80..0xFF as Unicode.
constexpr std::array<std::uint16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

std::string cp437_to_utf8(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() * 2);
  // The unsigned loop variable keeps the table index between 0 and 127; byte 0x81 takes entry 1,
  // U+00FC.
  for (unsigned char c : raw) append_utf8(out, c < 0x80 ? c : kCp437High[c - 0x80]);
  return out;
}

// Strict GBK -> UTF-8 through the C library's converter; none when any byte is not GBK.
bool gbk_to_utf8(std::string_view raw, std::string& out) {
  struct Converter {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    ~Converter() {
      if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
  };
  // An iconv descriptor carries conversion state and cannot be used by two threads at once, so
  // each thread opens one and keeps it.
  thread_local Converter conv;
  if (conv.cd == reinterpret_cast<iconv_t>(-1)) return false;
  // Resets the descriptor, since an earlier name that failed midway may have left state behind.
  iconv(conv.cd, nullptr, nullptr, nullptr, nullptr);
  std::string in(raw);
  // Two GBK bytes become at most three of UTF-8, so double the input is room enough.
  out.assign(raw.size() * 2 + 4, '\0');
  char* src = in.data();
  std::size_t src_left = in.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  // On failure `out` still holds scratch bytes, so the caller must not use it.
  if (iconv(conv.cd, &src, &src_left, &dst, &dst_left) == static_cast<std::size_t>(-1) ||
      src_left != 0)
    return false;
  out.resize(out.size() - dst_left);
  return is_valid_utf8(out);
}

}  // namespace

std::string decode_zip_entry_name(std::string_view raw, bool flagged_utf8) {
  // UTF-8 is tested before GBK because many UTF-8 sequences are valid GBK as well: C3 A9 is "é" in
  // one and a Chinese character in the other.
  if (flagged_utf8 || is_valid_utf8(raw)) return utf8_lossy(raw);
  std::string out;
  if (gbk_to_utf8(raw, out)) return out;
  return cp437_to_utf8(raw);
}

std::string normalize_entry_path(std::string_view stored_name) {
  std::string out(stored_name);
  // Backslashes go first so that a leading ".\" is removed too: ".\a\b.txt" becomes "a/b.txt".
  for (char& c : out)
    if (c == '\\') c = '/';
  std::size_t start = 0;
  while (out.compare(start, 2, "./") == 0) start += 2;
  if (start > 0) out.erase(0, start);
  return out;
}

bool is_folder_name(std::string_view stored_name) {
  return !stored_name.empty() && (stored_name.back() == '/' || stored_name.back() == '\\');
}

// The result points into `path` and lives no longer than it; a path ending in "/" gives an empty
// name.
std::string_view entry_file_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string archive_entry_mime(std::string_view path) {
  static constexpr std::string_view kText[] = {
      "c",   "h",   "md",   "js",   "ts",   "py",   "rs",   "go",      "sh",  "txt",
      "log", "csv", "tsv",  "xml",  "yml",  "ini",  "htm",  "css",     "cpp", "bat",
      "ps1", "sql", "json", "yaml", "toml", "html", "java", "markdown"};
  struct Pair {
    std::string_view ext, mime;
  };
  static constexpr Pair kTypes[] = {
      {"png", "image/png"},   {"jpg", "image/jpeg"},    {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},   {"bmp", "image/bmp"},     {"webp", "image/webp"},
      {"avif", "image/avif"}, {"svg", "image/svg+xml"}, {"pdf", "application/pdf"}};
  std::string ext = last_extension_lower(path);
  for (auto t : kText)
    if (ext == t) return "text/plain";
  for (auto p : kTypes)
    if (ext == p.ext) return std::string(p.mime);
  return "application/octet-stream";
}

// svg is not in this list although archive_entry_mime gives it an image type, so the two can
// differ.
bool is_image_name(std::string_view name) {
  static constexpr std::string_view kImages[] = {"jpg",  "jpeg", "png", "gif",
                                                 "webp", "bmp",  "avif"};
  std::string ext = last_extension_lower(name);
  for (auto e : kImages)
    if (ext == e) return true;
  return false;
}

}  // namespace kl
