/*
 * Names a file's kind by comparing its leading bytes with a constant table, row by row from the
 * top. Each row pairs a byte signature and its offset with the id, label and category to report,
 * and lookup_magic copies those out of the first row that fits. The table is fixed at compile
 * time, so lookups share no mutable state.
 */
#include "text/magic_table.hpp"

#include <array>

namespace kl {

namespace {

struct MagicRow {
  std::string_view signature;
  std::string_view id;
  std::string_view label;
  // Counted from the start of the file: "WEBP" has 8, so it is compared with bytes 8 to 11.
  std::size_t offset;
  MagicCategory category;
};

using C = MagicCategory;
using namespace std::string_view_literals;

// The sv suffix keeps zero bytes that a plain literal would be cut at. Splitting "\x7F" "ELF"
// stops the hex escape from taking the E as a digit. A kMagicRows above the rows listed would add
// empty signatures, which match any head.
constexpr std::array<MagicRow, kMagicRows> kTable{{
    {"\x89PNG\r\n\x1a\n"sv, "png", "PNG 图片", 0, C::Image},
    {"\xFF\xD8\xFF"sv, "jpeg", "JPEG 图片", 0, C::Image},
    {"GIF87a"sv, "gif", "GIF 图片", 0, C::Image},
    {"GIF89a"sv, "gif", "GIF 图片", 0, C::Image},
    {"BM"sv, "bmp", "BMP 位图", 0, C::Image},
    {"\x00\x00\x01\x00"sv, "ico", "Windows 图标", 0, C::Image},
    {"II*\x00"sv, "tiff", "TIFF 图片", 0, C::Image},
    {"MM\x00*"sv, "tiff", "TIFF 图片", 0, C::Image},
    {"WEBP"sv, "webp", "WebP 图片", 8, C::Image},
    {"PK\x03\x04"sv, "zip", "ZIP 压缩包", 0, C::Archive},
    {"PK\x05\x06"sv, "zip", "ZIP 压缩包", 0, C::Archive},
    {"PK\x07\x08"sv, "zip", "ZIP 压缩包", 0, C::Archive},
    {"Rar!\x1a\x07"sv, "rar", "RAR 压缩包", 0, C::Archive},
    {"7z\xBC\xAF\x27\x1C"sv, "7z", "7-Zip 压缩包", 0, C::Archive},
    {"\x1F\x8B"sv, "gzip", "GZIP 压缩包", 0, C::Archive},
    {"BZh"sv, "bzip2", "BZIP2 压缩包", 0, C::Archive},
    {"\xFD" "7zXZ\x00"sv, "xz", "XZ 压缩包", 0, C::Archive},
    {"%PDF"sv, "pdf", "PDF 文档", 0, C::Document},
    {"{\\rtf"sv, "rtf", "RTF 文档", 0, C::Document},
    {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, "ole2", "Office 旧版文档（doc/xls/ppt）", 0, C::Document},
    {"SQLite format 3\x00"sv, "sqlite", "SQLite 数据库", 0, C::Data},
    {"\x7F" "ELF"sv, "elf", "ELF 程序", 0, C::Executable},
    {"MZ"sv, "pe", "Windows 程序（exe/dll）", 0, C::Executable},
    {"L\x00\x00\x00"sv, "lnk", "Windows 快捷方式", 0, C::Executable},
    {"\xFE\xED\xFA\xCE"sv, "macho", "macOS 程序", 0, C::Executable},
    {"\xCE\xFA\xED\xFE"sv, "macho", "macOS 程序", 0, C::Executable},
    {"\xFE\xED\xFA\xCF"sv, "macho", "macOS 程序", 0, C::Executable},
    {"\xCF\xFA\xED\xFE"sv, "macho", "macOS 程序", 0, C::Executable},
    {"\xCA\xFE\xBA\xBE"sv, "java_class", "Java 类文件", 0, C::Executable},
    {"WAVE"sv, "wav", "WAV 音频", 8, C::Media},
    {"AVI "sv, "avi", "AVI 视频", 8, C::Media},
    {"ID3"sv, "mp3", "MP3 音频", 0, C::Media},
    {"OggS"sv, "ogg", "OGG 音视频", 0, C::Media},
    {"fLaC"sv, "flac", "FLAC 音频", 0, C::Media},
    {"ftyp"sv, "mp4", "MP4 视频", 4, C::Media},
    {"\x00\x01\x00\x00\x00"sv, "ttf", "TrueType 字体", 0, C::Font},
    {"OTTO"sv, "otf", "OpenType 字体", 0, C::Font},
    {"wOFF"sv, "woff", "WOFF 网页字体", 0, C::Font},
    {"wOF2"sv, "woff2", "WOFF2 网页字体", 0, C::Font},
}};

}  // namespace

std::optional<MagicEntry> lookup_magic(std::string_view head) {
  for (const auto& row : kTable) {
    // Must come before substr, which throws when the offset lies past the end of the head.
    if (head.size() < row.offset + row.signature.size()) continue;
    if (head.substr(row.offset, row.signature.size()) == row.signature)
      return MagicEntry{std::string(row.id), std::string(row.label), row.category};
  }
  return std::nullopt;
}

}  // namespace kl
