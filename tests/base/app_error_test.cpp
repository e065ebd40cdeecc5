/*
 * Checks how failures become the two error types shown to users. AppError is built from errno
 * values or error codes, with a kind for the program and a Chinese message ending in the system's
 * number; ReaderError has kinds and a title of its own. Both are turned into JSON whose exact
 * text, key order included, is compared, since the receiving side reads these strings.
 */
#include "base/app_error.hpp"
#include "base/reader_error.hpp"

#include <cerrno>
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kl {
namespace {

TEST(AppError, ErrnoMapsToKinds) {
  struct Case {
    int err;
    AppErrorKind kind;
  } cases[] = {
      {ENOENT, AppErrorKind::NotFound},   {ENOTDIR, AppErrorKind::NotFound},
      {EACCES, AppErrorKind::Permission}, {EPERM, AppErrorKind::Permission},
      {EBUSY, AppErrorKind::Io},          {EIO, AppErrorKind::Io},
  };
  for (const auto& c : cases) {
    AppError e = app_error_from_errno(c.err);
    EXPECT_EQ(e.kind, c.kind) << c.err;
    EXPECT_TRUE(e.message.ends_with(" (os error " + std::to_string(c.err) + ")")) << e.message;
    EXPECT_FALSE(e.detail.has_value());
  }
}

TEST(AppError, WireStringsOfEveryKind) {
  struct Case {
    AppErrorKind kind;
    const char* wire;
  } cases[] = {
      {AppErrorKind::NotFound, "notfound"},     {AppErrorKind::Io, "io"},
      {AppErrorKind::Permission, "permission"}, {AppErrorKind::Encode, "encode"},
      {AppErrorKind::Invalid, "invalid"},       {AppErrorKind::Unsupported, "unsupported"},
      {AppErrorKind::Expired, "expired"},       {AppErrorKind::ExternalChange, "externalchange"},
      {AppErrorKind::Internal, "internal"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app_error_kind_str(c.kind), c.wire);
    AppError e = app_error(c.kind, "消息");
    e.detail = "细节";
    EXPECT_EQ(app_error_to_json(e).dump(),
              std::string(R"({"detail":"细节","kind":")") + c.wire + R"(","message":"消息"})");
  }
}

TEST(AppError, SystemTextsOfCommonCodesAreChinese) {
  // The codes a user meets on files, folders and devices: no English inside a Chinese message.
  for (int err : {EPERM, ENOENT, EINTR, EIO, ENXIO, EBADF, EAGAIN, ENOMEM, EACCES, EBUSY, EEXIST,
                  EXDEV, ENODEV, ENOTDIR, EISDIR, EINVAL, ENFILE, EMFILE, ETXTBSY, EFBIG, ENOSPC,
                  ESPIPE, EROFS, EPIPE, ENAMETOOLONG, ENOTEMPTY, ELOOP, EDQUOT, ETIMEDOUT,
                  ECONNREFUSED, ECONNRESET, EOPNOTSUPP, ECANCELED, EOVERFLOW, EILSEQ}) {
    // Checks the words alone, because the full text from os_error_text adds "(os error N)", whose
    // Latin letters would fail the loop below.
    const std::string words = os_error_words(err);
    EXPECT_FALSE(words.empty()) << err;
    for (char c : words)
      EXPECT_FALSE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) << err << ": " << words;
  }
  EXPECT_EQ(os_error_text(EISDIR), "这是一个目录 (os error 21)");
}

TEST(AppError, FromErrorCodes) {
  AppError e = app_error_from_io(std::error_code(ENOENT, std::system_category()));
  EXPECT_EQ(e.kind, AppErrorKind::NotFound);
  EXPECT_EQ(e.message, "找不到文件或目录 (os error 2)");
  // This code belongs to the generic category, unlike the system category used above, and must map
  // to the same kinds.
  EXPECT_EQ(app_error_from_io(std::make_error_code(std::errc::permission_denied)).kind,
            AppErrorKind::Permission);
  EXPECT_EQ(
      io_error_with_context("写入配置文件失败：", std::error_code(EACCES, std::system_category())),
      (AppError{"写入配置文件失败：没有访问权限 (os error 13)", std::nullopt,
                AppErrorKind::Permission}));
  // An error that does not come from the system keeps its own text and is an I/O failure.
  AppError other = app_error_from_io(std::make_error_code(std::future_errc::no_state));
  EXPECT_EQ(other.kind, AppErrorKind::Io);
  EXPECT_FALSE(other.message.ends_with(")"));
}

TEST(AppError, ContextIsJoinedWithoutSeparator) {
  // An empty context leaves the message unchanged, and any colon or space must be part of the
  // context the caller passes.
  EXPECT_EQ(io_error_with_context("", ENOENT).message, app_error_from_errno(ENOENT).message);
  EXPECT_EQ(io_error_with_context("无法访问文件：", ENOENT).message,
            "无法访问文件：" + app_error_from_errno(ENOENT).message);
}

TEST(AppError, JsonKeepsNullDetail) {
  auto j = app_error_to_json(app_error(AppErrorKind::Internal, "设置存储锁已损坏，请重启应用"));
  // An absent detail is written as null instead of being left out, so the receiver always finds
  // the key.
  EXPECT_EQ(j.dump(),
            R"({"detail":null,"kind":"internal","message":"设置存储锁已损坏，请重启应用"})");
}

TEST(ReaderError, JsonKeyOrderAndKinds) {
  auto e = reader_error_str(ReaderErrorKind::FileLocked, kTitleFileLocked, "");
  // Here the order is kind, title, message, which is not alphabetical, so the JSON type used must
  // keep insertion order. The empty message is still written.
  EXPECT_EQ(reader_error_to_json(e).dump(),
            R"({"kind":"file-locked","title":"文件占用，无法读取","message":""})");
  EXPECT_EQ(reader_error_kind_str(ReaderErrorKind::Generic), "generic");
  EXPECT_EQ(reader_error_kind_str(ReaderErrorKind::EncryptedArchive), "encrypted-archive");
  EXPECT_EQ(reader_error_kind_str(ReaderErrorKind::UnsupportedLayout), "unsupported-layout");
}

}  // namespace
}  // namespace kl
