/*
 * Builds the reader side's error values and turns them into JSON. The helpers for a missing file,
 * refused access and plain failures all go through reader_error with the generic kind and differ
 * in title and message.
 */
#include "base/reader_error.hpp"

#include <nlohmann/json.hpp>

namespace kl {

std::string_view reader_error_kind_str(ReaderErrorKind kind) {
  switch (kind) {
    case ReaderErrorKind::EncryptedArchive: return "encrypted-archive";
    case ReaderErrorKind::FileLocked: return "file-locked";
    case ReaderErrorKind::UnsupportedLayout: return "unsupported-layout";
    case ReaderErrorKind::Generic: return "generic";
  }
  // Reached only by a value that is none of the enumerators, such as a cast integer.
  return "generic";
}

ReaderError reader_error(ReaderErrorKind kind, std::string_view title, std::string message) {
  return ReaderError{std::string(title), std::move(message), kind};
}

ReaderError reader_error_str(ReaderErrorKind kind, std::string_view title, std::string_view message) {
  // Copies the message, for callers that hold only a view; reader_error takes a string and moves
  // it.
  return ReaderError{std::string(title), std::string(message), kind};
}

ReaderError reader_error_generic(std::string message) {
  return reader_error(ReaderErrorKind::Generic, kTitleCannotOpen, std::move(message));
}

ReaderError permission_denied_error(std::string_view path) {
  return reader_error(ReaderErrorKind::Generic, kTitlePermissionDenied,
                      "没有权限读取该文件：" + std::string(path));
}

ReaderError not_found_error(std::string_view path) {
  return reader_error(ReaderErrorKind::Generic, kTitleNotFound, "文件不存在：" + std::string(path));
}

nlohmann::ordered_json reader_error_to_json(const ReaderError& e) {
  // ordered_json keeps insertion order, so the assignments below fix the order of the keys.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["kind"] = std::string(reader_error_kind_str(e.kind));
  j["title"] = e.title;
  j["message"] = e.message;
  return j;
}

}  // namespace kl
