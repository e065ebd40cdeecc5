/*
 * Judges whether the text files below a folder could be re-encoded by actually decoding and
 * encoding them in memory. run_batch_encoding_scan pulls paths from a BatchWalk, drops unreadable
 * and binary files, and passes the bytes with the encoding guess to examine, which fills one
 * record per file. A file that fails to convert stays in the result with its error text.
 * batch_encoding_scan_json then turns the finished result into one JSON string.
 */
#include "services/batch/batch_encoding_scan.hpp"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "services/batch/batch_walk.hpp"
#include "text/encoding.hpp"
#include "text/line_endings.hpp"

namespace kl {

namespace {

BatchEncodingFile examine(std::string path, std::string bytes, const EncodingGuess& guess,
                          TextEncoding target) {
  BatchEncodingFile f;
  // File names are raw bytes, and dump() throws on a string that is not valid UTF-8, so the path
  // is converted before it reaches the JSON.
  f.path = utf8_lossy(path);
  f.size = bytes.size();
  f.encoding = guess.encoding;
  f.confidence = guess.confidence;
  f.detected = guess.certain;
  auto text = decode_strict(bytes, guess.encoding);
  if (!text) {
    f.convertible = false;
    // Without decoded text there is no line ending to judge; Lf is only a filler here.
    f.eol = LineEnding::Lf;
    f.error =
        fmt::format("无法按 {} 解码：{}", encoding_label(guess.encoding), text.error().message);
    return f;
  }
  f.eol = dominant_line_ending(*text);
  auto encoded = encode_text(*text, target);
  if (encoded) {
    f.convertible = true;
  } else {
    const Unencodable& u = encoded.error();
    std::string ch;
    append_utf8(ch, u.character);
    f.convertible = false;
    f.error = fmt::format("第 {} 行第 {} 列的字符「{}」无法用 {} 表示", u.line, u.column, ch,
                          encoding_label(target));
  }
  return f;
}

// The shortest decimal that reads back to the same 32-bit float (0.6, not 0.6000000238...).
double float_as_written(float v) {
  char buf[32];
  // to_chars writes no terminating zero, which strtod needs; a float's shortest form leaves room
  // for it in 32 bytes.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  *r.ptr = 0;
  return std::strtod(buf, nullptr);
}

}  // namespace

BatchEncodingScanResult run_batch_encoding_scan(const std::string& root, TextEncoding target,
                                                std::uint32_t file_limit,
                                                const std::vector<std::string>& ignored_dirs) {
  BatchEncodingScanResult r;
  BatchWalk walk(root, ignored_dirs, /*sorted=*/false);
  while (auto e = walk.next()) {
    if (e->kind == EntryKind::Unreadable) continue;  // attributes unreadable: passed over
    // The limit counts reported files, not visited ones. With a limit of 2 and two files reported,
    // a third file entry sets truncated before it is read, even if it would have proved binary.
    if (r.files.size() >= file_limit) {
      r.truncated = true;
      break;
    }
    ++r.files_scanned;
    FileBytes f = read_batch_file(e->path);
    if (f.status != FileReadStatus::Ok) {
      ++r.files_skipped;
      continue;
    }
    const EncodingGuess guess = detect_text_encoding(f.bytes);
    if (looks_binary(f.bytes, guess.encoding)) {
      ++r.files_skipped;
      continue;
    }
    r.files.push_back(examine(std::move(e->path), std::move(f.bytes), guess, target));
  }
  return r;
}

std::string batch_encoding_scan_json(const BatchEncodingScanResult& r) {
  using OJson = nlohmann::ordered_json;
  OJson files = OJson::array();
  for (const auto& f : r.files) {
    OJson o;
    o["path"] = f.path;
    o["encoding"] = to_string(f.encoding);
    o["detected"] = f.detected;
    o["confidence"] = float_as_written(f.confidence);
    o["size"] = f.size;
    o["eol"] = to_string(f.eol);
    o["convertible"] = f.convertible;
    o["error"] = f.error ? OJson(*f.error) : OJson(nullptr);
    files.push_back(std::move(o));
  }
  OJson out;
  out["files"] = std::move(files);
  out["filesScanned"] = r.files_scanned;
  out["filesSkipped"] = r.files_skipped;
  out["truncated"] = r.truncated;
  return out.dump();
}

}  // namespace kl
