/*
 * Gathers the facts about one path and renders them as JSON. collect_file_info takes the file's
 * status first, then, for a regular file, lets small helpers look at it as a document, picture or
 * media file, each writing into the shared FileInfo. A helper that finds nothing returns early and
 * leaves its optionals unset, so only a failing stat makes the whole call fail. file_info_json
 * then writes an unset optional as null.
 */
#include "services/file_info/file_info.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file_helpers.hpp"
#include "base/path_text.hpp"
#include "base/utf8.hpp"
#include "models/text_enums.hpp"
#include "models/unicode_text.hpp"
#include "reader/core/csv_paging.hpp"
#include "reader/core/documents.hpp"
#include "reader/core/file_kind.hpp"
#include "reader/core/paths.hpp"
#include "reader/core/reader_core.hpp"
#include "reader/image/decode.hpp"
#include "reader/image/raw_preview.hpp"
#include "reader/media_tools/ffmpeg.hpp"
#include "text/magic_table.hpp"
#include "text/text_case.hpp"
#include "base/app_error.hpp"

namespace kl {

namespace {

namespace fs = std::filesystem;

// Reads up to n bytes from the start of a regular file.
std::string read_head(const std::string& path, std::size_t n) {
  std::string buf;
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, should the path have
  // changed since its stat. O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return buf;
  buf.resize(n);
  std::size_t have = 0;
  // One read may deliver less than asked, so the loop runs until n bytes, the end of the file or
  // an error. An interrupted call is simply repeated.
  while (have < n) {
    const ssize_t r = ::read(fd, buf.data() + have, n - have);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    have += static_cast<std::size_t>(r);
  }
  ::close(fd);
  // Cuts the buffer to what arrived: a 100-byte file read with n = 512 gives 100 bytes, and an
  // error midway gives the bytes before it.
  buf.resize(have);
  return buf;
}

// Raises the first byte only when it is a to z, so the lead byte of a multi-byte character stays
// as it is.
std::string capitalised(std::string_view s) {
  std::string out(s);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z')
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// Opens the file through the reader core and lets the engine kind decide which facts are asked
// for. When nothing opens, all of them stay unset, the engine name included.
void document_facts(ReaderCore& core, const std::string& path, FileInfo& info) {
  const FileRef ref = file_ref_for_path(path);
  auto doc = open_document(core, ref);
  if (!doc) return;
  const EngineKind kind = doc->meta.engine;
  info.engine = std::string(engine_kind_name(kind));
  info.pages = doc->meta.pages;
  // An empty table of contents leaves toc unset, so the JSON shows null and not 0.
  if (const auto toc = get_toc(core, doc->doc_id); !toc.empty()) info.toc = toc.size();
  if (kind == EngineKind::Csv) {
    // The row scan is an optional capability of the core; without it, or without a scan, both CSV
    // facts stay null.
    if (const auto* csv = find_capability<CsvPaging>(core)) {
      if (auto scan = csv->csv_scan_for(ref)) {
        info.csv_rows = scan->total_rows;
        info.csv_columns = scan->columns.size();
      }
    }
  }
  if (kind == EngineKind::Archive) {
    if (auto tree = get_archive_tree(core, doc->doc_id)) info.archive_entries = tree->size();
  }
  if (kind == EngineKind::Markdown || kind == EngineKind::Code || kind == EngineKind::Csv ||
      kind == EngineKind::Html) {
    if (auto text = get_text_payload(core, ref)) {
      info.encoding = text->encoding;
      info.line_ending = text->line_ending;
      // Both counts come from the payload's text and not from the bytes on disk, so chars need not
      // match the file size.
      info.lines = count_text_lines(text->text);
      info.chars = utf8_char_count(text->text);
    }
  }
}

// Expects a lower-case extension without its dot. image_facts compares the result with the format
// found in the file's header.
std::optional<ImageFormat> decoder_for_ext(std::string_view ext) {
  if (ext == "png" || ext == "apng") return ImageFormat::Png;
  if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return ImageFormat::Jpeg;
  if (ext == "gif") return ImageFormat::Gif;
  if (ext == "webp") return ImageFormat::Webp;
  if (ext == "tif" || ext == "tiff") return ImageFormat::Tiff;
  if (ext == "bmp") return ImageFormat::Bmp;
  return std::nullopt;  // formats without a decoder here, or none at all
}

// A RAW file gets the size of its embedded JPEG preview, any other picture the size in its own
// header; image_source records which one it was.
void image_facts(const std::string& path, const std::string& ext, std::uint64_t size,
                 FileInfo& info) {
  if (is_raw_ext(ext)) {
    auto preview = find_embedded_jpeg(path);
    if (!preview) return;
    auto dims = read_picture_size(ByteView(preview->first));
    if (!dims) return;
    info.image_width = dims->width;
    info.image_height = dims->height;
    info.image_source = "内嵌预览";
    return;
  }
  const auto format = decoder_for_ext(ext);
  if (!format) return;
  // The header is near the start; a JPEG's may follow large metadata segments.
  constexpr std::size_t kHead = 1 << 20, kMaxHead = 16 << 20;
  std::string head = read_head(path, kHead);
  auto dims =
      read_picture_size(ByteView(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()));
  // A second read helps only when the file goes on past the first 1 MiB. It starts again at the
  // beginning: a 5 MiB file is then read whole, a 40 MiB file up to 16 MiB.
  if (!dims && size > kHead) {
    head = read_head(path, static_cast<std::size_t>(std::min<std::uint64_t>(size, kMaxHead)));
    dims = read_picture_size(
        ByteView(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()));
  }
  // The header must agree with the extension: a PNG named photo.jpg gets no dimensions.
  if (!dims || dims->format != *format) return;
  info.image_width = dims->width;
  info.image_height = dims->height;
  info.image_source = "原图";
}

void media_facts(const std::string& path, FileInfo& info) {
  // run_media_info: "file:" + the absolute path, under ffmpeg's time limit.
  auto text = run_media_info(path);
  if (!text) return;
  const MediaInfo m = parse_media_info(*text);
  // Without a duration the codec and frame size are dropped as well. A file with sound only gets
  // just the duration.
  if (!m.duration_ms) return;
  info.media_duration_ms = m.duration_ms;
  if (m.video) {
    info.media_codec = m.video->codec;
    info.media_width = m.video->width;
    info.media_height = m.video->height;
  }
}

// The creation time is not part of struct stat, so statx is asked. The call can succeed on a file
// system that records no such time, hence the test of the returned mask.
std::optional<std::uint64_t> birth_time_ms(const std::string& path) {
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME))
    return std::nullopt;
  struct timespec ts {
    static_cast<time_t>(sx.stx_btime.tv_sec), static_cast<long>(sx.stx_btime.tv_nsec)
  };
  return timespec_to_unix_ms(ts);
}

}  // namespace

// "a\nb" has one line feed and an unfinished last line, so 2; "a\nb\n" has two line feeds, also 2.
std::uint64_t count_text_lines(std::string_view text) {
  const auto lf = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  return lf + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

AppResult<FileInfo> collect_file_info(ReaderCore& core, const std::string& path_text) {
  const std::string path = path_from_text(path_text);  // a name that is not UTF-8 arrives escaped
  // A steady clock keeps elapsed_ms right when the system time is changed during the run.
  const auto start = std::chrono::steady_clock::now();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(
        app_error(AppErrorKind::Io, fmt::format("无法读取文件属性：{}", os_error_words(errno))));
  FileInfo info;
  info.path = path_text;
  const fs::path p(path);
  // "/tmp/a.txt" gives the name "a.txt" and the directory "/tmp". "/" has no file name, so the
  // whole path becomes the name and the directory stays empty.
  info.name = p.has_filename() ? utf8_lossy(p.filename().string()) : utf8_lossy(path);
  info.dir = p.has_parent_path() && p.has_filename() ? utf8_lossy(p.parent_path().string()) : "";
  // substr(1) drops the dot: "a.tar.gz" gives "gz". A name such as ".bashrc" has no extension for
  // std::filesystem.
  const std::string raw_ext = p.has_extension() ? p.extension().string().substr(1) : "";
  info.ext = unicode_lower(raw_ext);
  info.size = static_cast<std::uint64_t>(st.st_size);
  const bool regular = S_ISREG(st.st_mode);

  // Magic: at most 512 bytes; what cannot be read stays zero.
  std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(info.size, 512)), '\0');
  if (regular) {
    // read_head returns at most head.size() bytes, so the copy cannot run past the buffer.
    const std::string got = read_head(path, head.size());
    std::memcpy(head.data(), got.data(), got.size());
  }
  if (!head.empty()) {
    if (auto magic = lookup_magic(head)) {
      info.magic_id = magic->id;
      info.magic_label = magic->label;
      info.magic_category = capitalised(to_string(magic->category));
    }
  }

  if (regular) {
    document_facts(core, path, info);
    const bool picture = is_image_ext(info.ext) || is_raw_ext(info.ext);
    if (picture) image_facts(path, info.ext, info.size, info);
    if (is_media_ext(info.ext) && locate_ffmpeg()) media_facts(path, info);
    if (picture) info.exif = read_exif_rows(path);
  }

  // A failed hash does not fail the call: exactly one of sha256 and sha256_note is set.
  if (auto h = sha256_file_hex(path))
    info.sha256 = std::move(*h);
  else
    info.sha256_note = fmt::format("未计算：{}", h.error());

  info.modified = timespec_to_unix_ms(st.st_mtim);
  info.accessed = timespec_to_unix_ms(st.st_atim);
  info.created = birth_time_ms(path);
  // No one may write it through its permission bits.
  info.readonly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  info.elapsed_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
  return info;
}

std::string file_info_json(const FileInfo& i) {
  using OJson = nlohmann::ordered_json;
  // Generic, because the optionals hold strings and integers of several widths.
  auto opt = [](const auto& v) { return v ? OJson(*v) : OJson(nullptr); };
  OJson o;
  // ordered_json keeps insertion order, so the order of these assignments is the order of the keys
  // in the output.
  o["name"] = i.name;
  o["path"] = i.path;
  o["dir"] = i.dir;
  o["ext"] = i.ext;
  o["size"] = i.size;
  o["created"] = opt(i.created);
  o["modified"] = opt(i.modified);
  o["accessed"] = opt(i.accessed);
  o["readonly"] = i.readonly;
  o["magicId"] = opt(i.magic_id);
  o["magicLabel"] = opt(i.magic_label);
  o["magicCategory"] = opt(i.magic_category);
  o["engine"] = opt(i.engine);
  o["pages"] = opt(i.pages);
  o["toc"] = opt(i.toc);
  o["encoding"] = opt(i.encoding);
  o["lineEnding"] = opt(i.line_ending);
  o["lines"] = opt(i.lines);
  o["chars"] = opt(i.chars);
  o["archiveEntries"] = opt(i.archive_entries);
  o["csvRows"] = opt(i.csv_rows);
  o["csvColumns"] = opt(i.csv_columns);
  o["imageWidth"] = opt(i.image_width);
  o["imageHeight"] = opt(i.image_height);
  o["imageSource"] = opt(i.image_source);
  o["mediaDurationMs"] = opt(i.media_duration_ms);
  o["mediaWidth"] = opt(i.media_width);
  o["mediaHeight"] = opt(i.media_height);
  o["mediaCodec"] = opt(i.media_codec);
  // Built as an array from the start, so a picture without EXIF rows yields [] and not null.
  OJson exif = OJson::array();
  for (const auto& r : i.exif) {
    OJson row;
    row["label"] = r.label;
    row["value"] = r.value;
    exif.push_back(std::move(row));
  }
  o["exif"] = std::move(exif);
  o["sha256"] = opt(i.sha256);
  o["sha256Note"] = opt(i.sha256_note);
  o["elapsedMs"] = i.elapsed_ms;
  // By default dump() throws on a string that is not valid UTF-8, so each text fact must be UTF-8
  // by now.
  return o.dump();
}

}  // namespace kl
