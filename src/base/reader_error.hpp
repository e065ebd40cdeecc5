// The reader side's error value: {kind, title, message}.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kl {

enum class ReaderErrorKind : std::uint8_t {
  EncryptedArchive = 0,
  FileLocked = 1,
  UnsupportedLayout = 2,
  Generic = 3,
};

std::string_view reader_error_kind_str(ReaderErrorKind kind);

// Titles in use across the reader side.
inline constexpr std::string_view kTitleCannotOpen = "无法打开该文件";
inline constexpr std::string_view kTitleFileLocked = "文件占用，无法读取";
inline constexpr std::string_view kTitleEncryptedArchive = "暂不支持带密码压缩包";
inline constexpr std::string_view kTitleDrmBook = "暂不支持带 DRM 的电子书";
inline constexpr std::string_view kTitleProtectedPdf = "暂不支持带密码的 PDF";
inline constexpr std::string_view kTitleProtectedOffice = "暂不支持带密码的 Office 文档";
inline constexpr std::string_view kTitleFixedLayout = "暂不支持固定版式的电子书";
inline constexpr std::string_view kTitlePdfUnavailable = "PDF 引擎不可用";
inline constexpr std::string_view kTitleDiagramUnparsable = "无法解析该设计文件";
inline constexpr std::string_view kTitleRarUnsupported = "暂不支持该压缩包格式";
inline constexpr std::string_view kTitlePermissionDenied = "没有读取权限";
// Files that are intact but hold nothing this program shows, or are not there at all: their
// headline must not call them damaged.
inline constexpr std::string_view kTitleNotFound = "文件不存在";
inline constexpr std::string_view kTitleEmptyArchive = "压缩包为空";
inline constexpr std::string_view kTitleNoPictures = "没有可显示的图片";
inline constexpr std::string_view kTitleNoContent = "没有可显示的内容";
inline constexpr std::string_view kTitleOldXmind = "暂不支持旧版 XMind 格式";

struct ReaderError {
  std::string title;
  std::string message;
  ReaderErrorKind kind = ReaderErrorKind::Generic;

  bool operator==(const ReaderError&) const = default;
};

ReaderError reader_error(ReaderErrorKind kind, std::string_view title, std::string message);
ReaderError reader_error_str(ReaderErrorKind kind, std::string_view title, std::string_view message);
// The usual form: generic kind, title "无法打开该文件".
ReaderError reader_error_generic(std::string message);

// A file the system refuses to open for want of permission (EACCES, EPERM). On Linux that says
// nothing about other programs (files are not locked against reading), so it is not the
// file-locked error: generic kind, title "没有读取权限", "没有权限读取该文件：{path}".
ReaderError permission_denied_error(std::string_view path);

// A path that names no file: generic kind, title "文件不存在", "文件不存在：{path}".
ReaderError not_found_error(std::string_view path);

// {"kind": ..., "title": ..., "message": ...} in that order.
nlohmann::ordered_json reader_error_to_json(const ReaderError& e);

template <typename T>
using ReaderResult = std::expected<T, ReaderError>;

}  // namespace kl
