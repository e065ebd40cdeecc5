#include "base/app_error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kl {

std::string_view app_error_kind_str(AppErrorKind kind) {
  switch (kind) {
    case AppErrorKind::NotFound: return "notfound";
    case AppErrorKind::Io: return "io";
    case AppErrorKind::Permission: return "permission";
    case AppErrorKind::Encode: return "encode";
    case AppErrorKind::Invalid: return "invalid";
    case AppErrorKind::Unsupported: return "unsupported";
    case AppErrorKind::Expired: return "expired";
    case AppErrorKind::ExternalChange: return "externalchange";
    case AppErrorKind::Internal: return "internal";
  }
  return "internal";
}

AppError app_error(AppErrorKind kind, std::string message) {
  return AppError{std::move(message), std::nullopt, kind};
}

AppErrorKind app_error_kind_for_errno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return AppErrorKind::NotFound;
    case EACCES:
    case EPERM: return AppErrorKind::Permission;
    default: return AppErrorKind::Io;
  }
}

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  std::string s(text);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t'))
    s.pop_back();
  return fmt::format("{} (os error {})", s, err);
}

AppError app_error_from_errno(int err) {
  return AppError{os_error_text(err), std::nullopt, app_error_kind_for_errno(err)};
}

AppError app_error_from_io(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return app_error_from_errno(ec.value());
  return AppError{ec.message(), std::nullopt, AppErrorKind::Io};
}

AppError io_error_with_context(std::string_view context, int err) {
  AppError e = app_error_from_errno(err);
  e.message.insert(0, context);
  return e;
}

AppError io_error_with_context(std::string_view context, const std::error_code& ec) {
  AppError e = app_error_from_io(ec);
  e.message.insert(0, context);
  return e;
}

nlohmann::json app_error_to_json(const AppError& e) {
  nlohmann::json j = nlohmann::json::object();
  j["detail"] = e.detail ? nlohmann::json(*e.detail) : nlohmann::json(nullptr);
  j["kind"] = std::string(app_error_kind_str(e.kind));
  j["message"] = e.message;
  return j;
}

}  // namespace kl
