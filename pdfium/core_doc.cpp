// The document as Poppler's core library sees it, opened over the same bytes (or the same
// block reader) and with the same password as the document itself. Rendering (Splash, the
// path pdftoppm takes) and the text engine both draw from it.
#include "pdfium/core_doc.hpp"

#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Stream.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

namespace {

// A BaseStream over an FPDF_FILEACCESS block reader: Poppler reads only what it needs.
class AccessStream final : public BaseStream {
 public:
  AccessStream(const FPDF_FILEACCESS& access, Goffset start, bool limited, Goffset length,
               Object&& dict)
      : BaseStream(std::move(dict), length),
        access_(access),
        start_(start),
        limited_(limited),
        buf_pos_(start) {}
  ~AccessStream() override { close(); }

  BaseStream* copy() override {
    return new AccessStream(access_, start_, limited_, length, dict.copy());
  }
  Stream* makeSubStream(Goffset start, bool limited, Goffset length, Object&& dict) override {
    return new AccessStream(access_, start, limited, length, std::move(dict));
  }
  StreamKind getKind() const override { return strWeird; }
  void reset() override {
    save_pos_ = getPos();
    saved_ = true;
    buf_pos_ = start_;
    ptr_ = end_ = buf_;
  }
  void close() override {
    if (!saved_) return;
    setPos(save_pos_);
    saved_ = false;
  }
  int getChar() override { return (ptr_ >= end_ && !fill()) ? EOF : (*ptr_++ & 0xff); }
  int lookChar() override { return (ptr_ >= end_ && !fill()) ? EOF : (*ptr_ & 0xff); }
  Goffset getPos() override { return buf_pos_ + (ptr_ - buf_); }
  void setPos(Goffset pos, int dir = 0) override {
    const Goffset size = file_size();
    if (dir >= 0) {
      buf_pos_ = std::clamp<Goffset>(pos, 0, size);
    } else {
      buf_pos_ = size - std::clamp<Goffset>(pos, 0, size);
    }
    ptr_ = end_ = buf_;
  }
  Goffset getStart() override { return start_; }
  void moveStart(Goffset delta) override {
    start_ += delta;
    buf_pos_ = start_;
    ptr_ = end_ = buf_;
  }
  int getUnfilteredChar() override { return getChar(); }
  void unfilteredReset() override { reset(); }

 private:
  bool hasGetChars() override { return true; }
  int getChars(int n_chars, unsigned char* buffer) override {
    int n = 0;
    while (n < n_chars) {
      if (ptr_ >= end_ && !fill()) break;
      const int m = std::min<int>(static_cast<int>(end_ - ptr_), n_chars - n);
      std::memcpy(buffer + n, ptr_, static_cast<size_t>(m));
      ptr_ += m;
      n += m;
    }
    return n;
  }

  Goffset file_size() const { return static_cast<Goffset>(access_.m_FileLen); }

  bool fill() {
    buf_pos_ += end_ - buf_;
    ptr_ = end_ = buf_;
    Goffset stop = file_size();
    if (limited_) stop = std::min(stop, start_ + length);
    if (buf_pos_ < 0 || buf_pos_ >= stop) return false;
    const auto n = static_cast<unsigned long>(std::min<Goffset>(sizeof buf_, stop - buf_pos_));
    if (!access_.m_GetBlock(access_.m_Param, static_cast<unsigned long>(buf_pos_),
                            reinterpret_cast<unsigned char*>(buf_), n))
      return false;
    end_ = buf_ + n;
    return true;
  }

  FPDF_FILEACCESS access_;
  Goffset start_;
  bool limited_;
  char buf_[16384];
  char* ptr_ = buf_;
  char* end_ = buf_;
  Goffset buf_pos_;
  Goffset save_pos_ = 0;
  bool saved_ = false;
};

}  // namespace

namespace klpdf {

void core_doc_free(CoreDoc* core) {
  if (!core) return;
  for (auto& dev : core->devices) dev.reset();  // before the document they refer to
  delete core;
}

SplashOutputDev* splash_device(CoreDoc& core, DrawStyle style) {
  auto& slot = core.devices[static_cast<size_t>(style.index())];
  if (!slot) {
    // R, G, B bytes, as pdftoppm draws, and no paper colour: the page stays on a
    // transparent sheet (its coverage in the alpha plane) and the copy into the caller's
    // bitmap lays it on white, so no pass of its own composites the whole page.
    slot = std::make_unique<SplashOutputDev>(splashModeRGB8, 4, false, nullptr);
    slot->setFontAntialias(style.smooth_text);
    slot->setVectorAntialias(style.smooth_paths);
    slot->startDoc(core.doc.get());
  }
  return slot.get();
}

namespace {

BaseStream* new_stream(const kl_fpdf_document* d) {
  if (d->bytes) {
    gsize size = 0;
    const void* data = g_bytes_get_data(d->bytes, &size);
    return new MemStream(static_cast<const char*>(data), 0, static_cast<Goffset>(size),
                         Object(objNull));
  }
  if (d->access)
    return new AccessStream(*d->access, 0, false, static_cast<Goffset>(d->access->m_FileLen),
                            Object(objNull));
  return nullptr;
}

}  // namespace

// Opened once per document, on first use. The password goes in as poppler-glib passes it
// when it opened the document: as given, and if that is refused, converted from UTF-8 to
// Latin-1 (older encryption revisions take Latin-1 passwords).
PDFDoc* core_doc(kl_fpdf_document* d) {
  if (d->core) return d->core->doc.get();
  if (d->core_failed) return nullptr;
  std::optional<GooString> password;
  if (d->password) password.emplace(d->password->c_str());
  BaseStream* stream = new_stream(d);
  if (!stream) {
    d->core_failed = true;
    return nullptr;
  }
  auto doc = std::make_unique<PDFDoc>(stream, password, password);  // owns the stream
  if (!doc->isOk() && doc->getErrorCode() == errEncrypted && d->password) {
    gchar* latin1 = g_convert(d->password->c_str(), -1, "ISO-8859-1", "UTF-8", nullptr,
                              nullptr, nullptr);
    if (latin1) {
      std::optional<GooString> alt(std::in_place, latin1);
      g_free(latin1);
      if (BaseStream* again = new_stream(d)) doc = std::make_unique<PDFDoc>(again, alt, alt);
    }
  }
  if (!doc->isOk()) {
    d->core_failed = true;
    return nullptr;
  }
  d->core = new CoreDoc;
  d->core->doc = std::move(doc);
  return d->core->doc.get();
}

}  // namespace klpdf
