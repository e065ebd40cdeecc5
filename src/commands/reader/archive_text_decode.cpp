#include "commands/reader/archive_text_decode.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "base/utf8.hpp"

namespace kl {
namespace {

std::string utf16_to_utf8(const std::u16string& units, bool& lossless) {
  if (units.empty()) return {};
  UErrorCode err = U_ZERO_ERROR;
  std::int32_t len = 0, subs = 0;
  u_strToUTF8WithSub(nullptr, 0, &len, units.data(), std::int32_t(units.size()), 0xFFFD, &subs,
                     &err);
  std::string out(std::size_t(len), '\0');
  err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), len, &len, units.data(), std::int32_t(units.size()), 0xFFFD, &subs,
                     &err);
  if (subs > 0) lossless = false;
  return out;
}

DecodedEntry decode_utf16(std::string_view bytes, bool big_endian) {
  DecodedEntry d;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == (big_endian ? 0xFE : 0xFF) &&
      static_cast<unsigned char>(bytes[1]) == (big_endian ? 0xFF : 0xFE))
    bytes.remove_prefix(2);
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    units[i] = char16_t(big_endian ? (a << 8 | b) : (b << 8 | a));
  }
  d.text = utf16_to_utf8(units, d.lossless);
  if (bytes.size() % 2) {  // a cut last unit
    d.text += "\xEF\xBF\xBD";
    d.lossless = false;
  }
  return d;
}

DecodedEntry decode_gb18030(std::string_view bytes) {
  DecodedEntry d;
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> cnv(ucnv_open("GB18030", &err), ucnv_close);
  if (U_FAILURE(err)) return DecodedEntry{utf8_lossy(bytes), false};
  // First strictly, to learn whether anything needs replacing; then with replacements.
  ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  std::u16string units(bytes.size() + 1, u'\0');
  err = U_ZERO_ERROR;
  std::int32_t n = ucnv_toUChars(cnv.get(), units.data(), std::int32_t(units.size()), bytes.data(),
                                 std::int32_t(bytes.size()), &err);
  if (U_FAILURE(err)) {
    d.lossless = false;
    ucnv_reset(cnv.get());
    err = U_ZERO_ERROR;
    ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);
    units.assign(bytes.size() * 2 + 1, u'\0');
    err = U_ZERO_ERROR;
    n = ucnv_toUChars(cnv.get(), units.data(), std::int32_t(units.size()), bytes.data(),
                      std::int32_t(bytes.size()), &err);
    if (U_FAILURE(err)) return DecodedEntry{utf8_lossy(bytes), false};
  }
  units.resize(std::size_t(n));
  bool ok = true;
  d.text = utf16_to_utf8(units, ok);
  d.lossless = d.lossless && ok;
  return d;
}

struct MagicRow {
  std::string_view signature;
  std::size_t offset;
  std::string_view id;
  std::string_view label;
  MagicCategory category;
};

using C = MagicCategory;
using namespace std::string_view_literals;
constexpr std::array<MagicRow, 39> kMagic = {{
    {"\x89PNG\r\n\x1A\n"sv, 0, "png", "PNG 图片", C::Image},
    {"\xFF\xD8\xFF"sv, 0, "jpeg", "JPEG 图片", C::Image},
    {"GIF87a"sv, 0, "gif", "GIF 图片", C::Image},
    {"GIF89a"sv, 0, "gif", "GIF 图片", C::Image},
    {"BM"sv, 0, "bmp", "BMP 位图", C::Image},
    {"\x00\x00\x01\x00"sv, 0, "ico", "Windows 图标", C::Image},
    {"II*\x00"sv, 0, "tiff", "TIFF 图片", C::Image},
    {"MM\x00*"sv, 0, "tiff", "TIFF 图片", C::Image},
    {"WEBP"sv, 8, "webp", "WebP 图片", C::Image},
    {"PK\x03\x04"sv, 0, "zip", "ZIP 压缩包", C::Archive},
    {"PK\x05\x06"sv, 0, "zip", "ZIP 压缩包", C::Archive},
    {"PK\x07\x08"sv, 0, "zip", "ZIP 压缩包", C::Archive},
    {"Rar!\x1A\x07"sv, 0, "rar", "RAR 压缩包", C::Archive},
    {"7z\xBC\xAF\x27\x1C"sv, 0, "7z", "7-Zip 压缩包", C::Archive},
    {"\x1F\x8B"sv, 0, "gzip", "GZIP 压缩包", C::Archive},
    {"BZh"sv, 0, "bzip2", "BZIP2 压缩包", C::Archive},
    {"\xFD"
     "7zXZ\x00"sv,
     0, "xz", "XZ 压缩包", C::Archive},
    {"%PDF"sv, 0, "pdf", "PDF 文档", C::Document},
    {"{\\rtf"sv, 0, "rtf", "RTF 文档", C::Document},
    {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, 0, "ole2", "Office 旧版文档（doc/xls/ppt）",
     C::Document},
    {"SQLite format 3\x00"sv, 0, "sqlite", "SQLite 数据库", C::Data},
    {"\x7F"
     "ELF"sv,
     0, "elf", "ELF 程序", C::Executable},
    {"MZ"sv, 0, "pe", "Windows 程序（exe/dll）", C::Executable},
    {"L\x00\x00\x00"sv, 0, "lnk", "Windows 快捷方式", C::Executable},
    {"\xFE\xED\xFA\xCE"sv, 0, "macho", "macOS 程序", C::Executable},
    {"\xCE\xFA\xED\xFE"sv, 0, "macho", "macOS 程序", C::Executable},
    {"\xFE\xED\xFA\xCF"sv, 0, "macho", "macOS 程序", C::Executable},
    {"\xCF\xFA\xED\xFE"sv, 0, "macho", "macOS 程序", C::Executable},
    {"\xCA\xFE\xBA\xBE"sv, 0, "java_class", "Java 类文件", C::Executable},
    {"WAVE"sv, 8, "wav", "WAV 音频", C::Media},
    {"AVI "sv, 8, "avi", "AVI 视频", C::Media},
    {"ID3"sv, 0, "mp3", "MP3 音频", C::Media},
    {"OggS"sv, 0, "ogg", "OGG 音视频", C::Media},
    {"fLaC"sv, 0, "flac", "FLAC 音频", C::Media},
    {"ftyp"sv, 4, "mp4", "MP4 视频", C::Media},
    {"\x00\x01\x00\x00\x00"sv, 0, "ttf", "TrueType 字体", C::Font},
    {"OTTO"sv, 0, "otf", "OpenType 字体", C::Font},
    {"wOFF"sv, 0, "woff", "WOFF 网页字体", C::Font},
    {"wOF2"sv, 0, "woff2", "WOFF2 网页字体", C::Font},
}};

}  // namespace

TextEncoding detect_entry_encoding(std::string_view bytes) {
  auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  if (starts("\xEF\xBB\xBF")) return TextEncoding::Utf8Bom;
  if (starts("\xFF\xFE")) return TextEncoding::Utf16Le;
  if (starts("\xFE\xFF")) return TextEncoding::Utf16Be;
  return is_valid_utf8(bytes) ? TextEncoding::Utf8 : TextEncoding::Gbk;
}

DecodedEntry decode_entry(std::string bytes, TextEncoding enc) {
  switch (enc) {
    case TextEncoding::Utf16Le:
      return decode_utf16(bytes, false);
    case TextEncoding::Utf16Be:
      return decode_utf16(bytes, true);
    case TextEncoding::Gbk:
    case TextEncoding::Ansi:
      return decode_gb18030(bytes);
    case TextEncoding::Utf8Bom:
      if (std::string_view(bytes).starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
      [[fallthrough]];
    case TextEncoding::Utf8:
      break;
  }
  if (is_valid_utf8(bytes)) return DecodedEntry{std::move(bytes), true};
  return DecodedEntry{utf8_lossy(bytes), false};
}

bool entry_looks_binary(std::string_view bytes, TextEncoding enc) {
  if (enc == TextEncoding::Utf16Le || enc == TextEncoding::Utf16Be) return false;
  return bytes.substr(0, 8192).find('\0') != std::string_view::npos;
}

EolProfileSummary entry_eol_summary(std::string_view text) {
  EolProfileSummary s;
  struct Ending {
    std::uint32_t line;
    LineEnding kind;
  };
  std::vector<Ending> endings;
  std::uint32_t line = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++s.counts.lf;
      endings.push_back({line++, LineEnding::Lf});
    } else if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') {
        ++s.counts.crlf;
        endings.push_back({line++, LineEnding::Crlf});
        ++i;
      } else {
        ++s.counts.cr;
        endings.push_back({line++, LineEnding::Cr});
      }
    }
  }
  const auto& c = s.counts;
  s.dominant = c.crlf >= c.lf && c.crlf >= c.cr && c.crlf > 0 ? LineEnding::Crlf
               : c.cr > c.lf                                  ? LineEnding::Cr
                                                              : LineEnding::Lf;
  for (const auto& e : endings) {
    if (e.kind == s.dominant) continue;
    ++s.minority_total;
    if (s.minority.size() < 50) s.minority.push_back({e.line, e.kind});
  }
  s.mixed = (c.lf > 0) + (c.crlf > 0) + (c.cr > 0) >= 2;
  return s;
}

std::uint64_t entry_line_count(std::string_view text) {
  if (text.empty()) return 0;
  const auto lf = std::uint64_t(std::count(text.begin(), text.end(), '\n'));
  return text.back() == '\n' ? lf : lf + 1;
}

std::optional<MagicEntry> entry_magic(std::string_view bytes) {
  for (const auto& row : kMagic) {
    if (bytes.size() < row.offset + row.signature.size()) continue;
    if (bytes.substr(row.offset, row.signature.size()) == row.signature)
      return MagicEntry{std::string(row.id), std::string(row.label), row.category};
  }
  return std::nullopt;
}

}  // namespace kl
