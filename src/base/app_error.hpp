// The error value of the application commands: {kind, message, detail}.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json_fwd.hpp>

namespace kl {

enum class AppErrorKind : std::uint8_t {
  NotFound = 0,
  Io = 1,
  Permission = 2,
  Encode = 3,
  Invalid = 4,
  Unsupported = 5,
  Expired = 6,
  ExternalChange = 7,
  Internal = 8,
};

// Wire string of a kind: "notfound", "io", ... exactly as the pages expect them.
std::string_view app_error_kind_str(AppErrorKind kind);

struct AppError {
  std::string message;
  std::optional<std::string> detail;
  AppErrorKind kind = AppErrorKind::Internal;

  bool operator==(const AppError&) const = default;
};

AppError app_error(AppErrorKind kind, std::string message);

// From an errno value: ENOENT/ENOTDIR -> notfound, EACCES/EPERM -> permission, else io.
// The message is the system text followed by " (os error N)".
AppError app_error_from_errno(int err);
AppError app_error_from_io(const std::error_code& ec);
// The context text immediately followed by the error text (no separator added).
AppError io_error_with_context(std::string_view context, int err);
AppError io_error_with_context(std::string_view context, const std::error_code& ec);

// Kind for an errno value, per the mapping above.
AppErrorKind app_error_kind_for_errno(int err);
// The system's text for an errno value, in Chinese as the program's other messages are (the
// C library's own text, which is English in the program's locale, only for rare codes).
std::string os_error_words(int err);
// The same for an error code of the system (its own message for any other category).
std::string os_error_words(const std::error_code& ec);
// "<os_error_words> (os error N)".
std::string os_error_text(int err);

// {"detail": null|string, "kind": ..., "message": ...}
nlohmann::json app_error_to_json(const AppError& e);

template <typename T>
using AppResult = std::expected<T, AppError>;

}  // namespace kl
