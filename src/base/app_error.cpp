/*
 * Turns errno values and std::error_code into AppError values with a Chinese message and a kind,
 * and writes such an error as JSON. The int overloads do the real work: the error_code ones hand
 * ec.value() to them only for the generic and system categories, and otherwise keep ec.message().
 * The io_error_with_context pair builds on both and changes only the message. Nothing here reads
 * errno itself, so the caller passes the value in.
 */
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
  // Reached only by a value outside the enumerators; with no default above, the compiler can warn
  // when a new kind lacks its string.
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

std::string os_error_words(int err) {
  switch (err) {
    case EPERM: return "操作不被允许";
    case ENOENT: return "找不到文件或目录";
    case EINTR: return "操作被中断";
    case EIO: return "输入输出错误";
    case ENXIO: return "设备或地址不存在";
    case E2BIG: return "参数列表太长";
    case EBADF: return "文件句柄无效";
    // On Linux EWOULDBLOCK has the same value as EAGAIN, and ENOTSUP the same as EOPNOTSUPP, so a
    // case for either would be a duplicate label.
    case EAGAIN: return "资源暂时不可用";
    case ENOMEM: return "内存不足";
    case EACCES: return "没有访问权限";
    case EBUSY: return "设备或资源正忙";
    case EEXIST: return "文件已存在";
    case EXDEV: return "不能跨文件系统链接";
    case ENODEV: return "设备不存在";
    case ENOTDIR: return "路径中有一段不是目录";
    case EISDIR: return "这是一个目录";
    case EINVAL: return "参数无效";
    case ENFILE: return "系统打开的文件太多";
    case EMFILE: return "打开的文件太多";
    case ETXTBSY: return "文件正被执行，不能写入";
    case EFBIG: return "文件太大";
    case ENOSPC: return "磁盘空间不足";
    case ESPIPE: return "不能在管道上定位";
    case EROFS: return "文件系统是只读的";
    case EMLINK: return "链接太多";
    case EPIPE: return "管道已断开";
    case ENAMETOOLONG: return "文件名太长";
    case ENOTEMPTY: return "目录不是空的";
    case ELOOP: return "符号链接层数太多";
    case EDQUOT: return "超出磁盘配额";
    case ETIMEDOUT: return "操作超时";
    case ECONNREFUSED: return "连接被拒绝";
    case ECONNRESET: return "连接被对方重置";
    case EOPNOTSUPP: return "不支持该操作";
    case ECANCELED: return "操作已取消";
    case EOVERFLOW: return "数值太大，超出数据类型范围";
    case EILSEQ: return "无效的字节序列";
    default: break;
  }
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  // Copied before returning, since text may point into buf, which ends with this call.
  std::string s(text);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t'))
    s.pop_back();
  return s;
}

std::string os_error_words(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return os_error_words(ec.value());
  return ec.message();
}

// For ENOENT, which is 2, this gives "找不到文件或目录 (os error 2)".
std::string os_error_text(int err) {
  return fmt::format("{} (os error {})", os_error_words(err), err);
}

AppError app_error_from_errno(int err) {
  return AppError{os_error_text(err), std::nullopt, app_error_kind_for_errno(err)};
}

AppError app_error_from_io(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return app_error_from_errno(ec.value());
  // Numbers of another category are not errno values: a 2 there need not mean a missing file, so
  // the kind stays Io and no number is appended.
  return AppError{ec.message(), std::nullopt, AppErrorKind::Io};
}

AppError io_error_with_context(std::string_view context, int err) {
  AppError e = app_error_from_errno(err);
  // Only the text changes: EACCES with a context still has the kind Permission.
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
  // A missing detail is written as null, so the object has the same three keys for every error.
  j["detail"] = e.detail ? nlohmann::json(*e.detail) : nlohmann::json(nullptr);
  j["kind"] = std::string(app_error_kind_str(e.kind));
  j["message"] = e.message;
  return j;
}

}  // namespace kl
