#include "reader/engine/pdf/pdfium_slot.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "reader/core/file_errors.hpp"
#include "reader/engine/pdf/pdf_common.hpp"
#include "reader/engine/pdf/pdfium_binding.hpp"
#include "base/app_error.hpp"

namespace kl::pdfium {
namespace {

struct Slot {
  std::mutex mutex;
  // Operations waiting for the lock, and a count of the times it was taken: a long operation
  // that offers the lock between its steps knows from them whether anyone wants it and
  // whether someone took it.
  std::atomic<int> waiting{0};
  std::atomic<unsigned long> taken{0};
  std::unique_ptr<Binding> binding;  // set once, never replaced or unloaded
  std::atomic<const Api*> api{nullptr};  // &binding->api once set, for bound_api
  std::atomic<bool> broken{false};
};

Slot& slot() {
  // Never destroyed: other threads may still hold the binding when the process exits.
  static Slot* s = new Slot;
  return *s;
}

}  // namespace

void mark_library_broken() { slot().broken.store(true); }
bool library_broken() { return slot().broken.load(); }

std::string unavailable_message(const std::string& load_error) {
  return fmt::format(
      "{}。请将 libpdfium.so 放到程序目录的 lib/ 子目录（lib/libpdfium.so）或设置 "
      "PDFIUM_DLL_PATH（该库随程序一起构建：运行 scripts/run 或 cmake --build 即可生成）。",
      load_error);
}

struct SessionStart {
  static ReaderResult<Session> under(std::unique_lock<std::mutex> lock);
};

ReaderResult<Session> SessionStart::under(std::unique_lock<std::mutex> lock) {
  Slot& s = slot();
  if (s.broken.load()) {
    return std::unexpected(reader_error_str(ReaderErrorKind::Generic, kTitleCannotOpen,
                                            kBrokenLockMessage));
  }
  if (!s.binding) {
    auto b = load_pdfium(library_search_from_process());
    if (!b) {
      return std::unexpected(reader_error(ReaderErrorKind::Generic, kTitlePdfUnavailable,
                                          unavailable_message(b.error())));
    }
    call((*b)->api.FPDF_InitLibrary);
    s.binding = std::move(*b);
    s.api.store(&s.binding->api);
  }
  return Session(std::move(lock), &s.binding->api);
}

ReaderResult<Session> begin_session() {
  Slot& s = slot();
  std::unique_lock lock(s.mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    s.waiting.fetch_add(1);
    lock.lock();
    s.waiting.fetch_sub(1);
  }
  s.taken.fetch_add(1);
  return SessionStart::under(std::move(lock));
}

void Session::let_waiting_operations_in() {
  Slot& s = slot();
  if (!lock_.owns_lock() || s.waiting.load() == 0) return;
  const unsigned long seen = s.taken.load();
  lock_.unlock();
  // std::mutex promises no order: wait until a waiting operation has the lock (or none is
  // left waiting) before asking for it again, so the hand-over really happens.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (s.taken.load() == seen && s.waiting.load() > 0 &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  lock_.lock();
  s.taken.fetch_add(1);
}

std::optional<ReaderResult<Session>> try_begin_session() {
  std::unique_lock lock(slot().mutex, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  slot().taken.fetch_add(1);
  return SessionStart::under(std::move(lock));
}

const Api* bound_api() {
  Slot& s = slot();
  return s.broken.load() ? nullptr : s.api.load();
}

// ---------------------------------------------------------------------------------------
// Loading documents

struct FileReader {
  int fd = -1;
  FileAccess access{};
  ~FileReader() {
    if (fd >= 0) ::close(fd);
  }
  // Called from inside the library: never lets anything unwind, reads what is asked or fails.
  static int get_block(void* param, unsigned long position, unsigned char* buf,
                       unsigned long size) noexcept {
    auto* self = static_cast<FileReader*>(param);
    unsigned long done = 0;
    while (done < size) {
      const ssize_t n = ::pread(self->fd, buf + done, size - done,
                                static_cast<off_t>(position + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 0;
      done += static_cast<unsigned long>(n);
    }
    return 1;
  }
};

PdfDoc::PdfDoc() = default;
PdfDoc::PdfDoc(PdfDoc&&) noexcept = default;
PdfDoc::~PdfDoc() {
  // The form environment goes before its document, the document before its file.
  form_.reset();
  doc_.reset();
}
PdfDoc& PdfDoc::operator=(PdfDoc&& o) noexcept {
  if (this != &o) {
    form_.reset();
    doc_.reset();
    file_ = std::move(o.file_);
    doc_ = std::move(o.doc_);
    form_ = std::move(o.form_);
  }
  return *this;
}

std::string last_error_text(const Api& api) {
  const unsigned long code = call(api.FPDF_GetLastError);
  const char* what = "未知错误";
  switch (code) {
    case 0: what = "未知错误"; break;
    case 1: what = "未知错误"; break;
    case 2: what = "文件无法打开"; break;
    case 3: what = "不是 PDF 文件或文件已损坏"; break;
    case 4: what = "文档有密码保护"; break;
    case 5: what = "不支持的加密方式"; break;
    case 6: what = "页面不存在或已损坏"; break;
    default: break;
  }
  return fmt::format("{}（错误码 {}）", what, code);
}

namespace {

// The library's codes for a document that needs a password it was not given (4) and for an
// encryption it cannot undo (5): the file is protected, not damaged.
constexpr unsigned long kErrPassword = 4;
constexpr unsigned long kErrSecurity = 5;

// The error of a load that failed: a protected document gets the protected-document kind (no
// password is asked for or stored), anything else the generic form with `message`.
ReaderError load_failure(const Api& api, std::string_view prefix) {
  const unsigned long code = call(api.FPDF_GetLastError);
  std::string message = fmt::format("{}{}", prefix, last_error_text(api));
  if (code == kErrPassword || code == kErrSecurity)
    return reader_error(ReaderErrorKind::EncryptedArchive, kTitleProtectedPdf, std::move(message));
  return reader_error_generic(std::move(message));
}

}  // namespace

ReaderResult<PdfDoc> load_document(const Api& api, const PdfSource& src, Forms forms) {
  PdfDoc d;
  if (src.data) {
    FPDF_DOCUMENT doc = call(api.FPDF_LoadMemDocument64, src.data, src.size, nullptr);
    if (!doc) return std::unexpected(load_failure(api, "PDF 打开失败（条目可能已加密或损坏）："));
    d.doc_ = Owned<FPDF_DOCUMENT>(doc, api.FPDF_CloseDocument);
  } else {
    struct stat st{};
    if (::stat(src.path.c_str(), &st) != 0)
      return std::unexpected(file_stat_error(src.path, errno));
    auto file = std::make_unique<FileReader>();
    file->fd = ::open(src.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file->fd < 0) {
      if (errno == EACCES || errno == EPERM)
        return std::unexpected(file_open_error(src.path, errno));
      return std::unexpected(
          reader_error_generic(fmt::format("PDF 打开失败：{}", os_error_words(errno))));
    }
    const off_t len = ::lseek(file->fd, 0, SEEK_END);
    if (len < 0) {
      return std::unexpected(
          reader_error_generic(fmt::format("PDF 打开失败：{}", os_error_words(errno))));
    }
    // unsigned long is 64 bits here, so files of 4 GiB and more keep their true length.
    file->access.file_len = static_cast<unsigned long>(len);
    file->access.get_block = &FileReader::get_block;
    file->access.param = file.get();
    FPDF_DOCUMENT doc = call(api.FPDF_LoadCustomDocument, &file->access, nullptr);
    if (!doc) return std::unexpected(load_failure(api, "PDF 打开失败："));
    d.file_ = std::move(file);
    d.doc_ = Owned<FPDF_DOCUMENT>(doc, api.FPDF_CloseDocument);
  }

  if (forms == Forms::Load) load_forms(api, d);
  return d;
}

void load_forms(const Api& api, PdfDoc& d) {
  FormFillInfo info;
  if (FPDF_FORMHANDLE form = call(api.FPDFDOC_InitFormFillEnvironment, d.doc_.get(), &info)) {
    Owned<FPDF_FORMHANDLE> owned(form, api.FPDFDOC_ExitFormFillEnvironment);
    if (call(api.FPDF_GetFormType, d.doc_.get()) != kFormTypeNone) d.form_ = std::move(owned);
  }
}

int page_count(const Api& api, const PdfDoc& doc) {
  const int n = call(api.FPDF_GetPageCount, doc.get());
  return n < 0 ? 0 : n;
}

Page load_page(const Api& api, const PdfDoc& doc, int index) {
  return Page(call(api.FPDF_LoadPage, doc.get(), index), api.FPDF_ClosePage);
}

TextPage load_text_page(const Api& api, const Page& page, bool content_only) {
  if (!content_only && api.KLPDF_LoadShownTextPage)
    return TextPage(call(api.KLPDF_LoadShownTextPage, page.get()), api.FPDFText_ClosePage);
  return TextPage(call(api.FPDFText_LoadPage, page.get()), api.FPDFText_ClosePage);
}

// ---------------------------------------------------------------------------------------
// Text conversion

namespace {

// Decodes; on an unpaired surrogate either substitutes U+FFFD or fails.
bool decode_utf16(std::span<const unsigned short> u, std::string& out, bool strict) {
  out.reserve(out.size() + u.size());
  for (std::size_t i = 0; i < u.size(); ++i) {
    char32_t c = u[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 &&
        u[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      if (strict) return false;
      c = 0xFFFD;
    }
    pdf::append_utf8(out, c);
  }
  return true;
}

}  // namespace

std::string utf16_to_utf8(std::span<const unsigned short> units) {
  std::string out;
  decode_utf16(units, out, false);
  return out;
}

std::optional<std::string> utf16_to_utf8_strict(std::span<const unsigned short> units) {
  std::string out;
  if (!decode_utf16(units, out, true)) return std::nullopt;
  return out;
}

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0 || (c & 0xF0) == 0xE0 || (c & 0xF8) == 0xF0) {
      len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
      cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
      bool ok = i + len <= s.size();
      for (std::size_t k = 1; ok && k < len; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        ok = (cc & 0xC0) == 0x80;
        cp = (cp << 6) | (cc & 0x3F);
      }
      if (!ok) {
        cp = 0xFFFD;
        len = 1;
      }
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

}  // namespace kl::pdfium
