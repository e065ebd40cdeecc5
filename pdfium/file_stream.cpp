// A seekable GInputStream that reads through the caller's FPDF_FILEACCESS block reader, so
// Poppler fetches the parts of a file it needs on demand instead of reading it whole.
#include "pdfium/internal.hpp"

#include <gio/gio.h>

#include <algorithm>

namespace {

// GObject needs the parent instance as the first member: the same pointer then serves as a
// GInputStream and, through the cast macro, as this type.
struct KlAccessStream {
  GInputStream parent;
  // A copy of the caller's record, so only what m_Param points at has to outlive the stream.
  FPDF_FILEACCESS access;
  // Next byte to read; read, skip and seek all keep it between 0 and the file length.
  goffset pos;
};

struct KlAccessStreamClass {
  GInputStreamClass parent_class;
};

GType kl_access_stream_get_type();
void kl_access_stream_seekable_init(GSeekableIface* iface);

#define KL_ACCESS_STREAM(o) (reinterpret_cast<KlAccessStream*>(o))

G_DEFINE_TYPE_WITH_CODE(KlAccessStream, kl_access_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_SEEKABLE, kl_access_stream_seekable_init))

goffset length_of(KlAccessStream* s) { return static_cast<goffset>(s->access.m_FileLen); }

// Clips the request to what is left and returns 0 at the end of the file. With length 100 and pos
// 90, a request for 64 bytes returns 10.
gssize access_read(GInputStream* stream, void* buffer, gsize count, GCancellable*,
                   GError** error) {
  KlAccessStream* s = KL_ACCESS_STREAM(stream);
  goffset left = length_of(s) - s->pos;
  if (left <= 0 || count == 0) return 0;
  gsize n = std::min<gsize>(count, static_cast<gsize>(left));
  // Large reads go out in pieces the callback's unsigned long can always express.
  gsize done = 0;
  while (done < n) {
    gsize piece = std::min<gsize>(n - done, 1u << 30);
    // A zero result fails the whole read. Since pos moves only after the last piece, it still
    // holds the old position, even if earlier pieces have already filled part of the buffer.
    if (!s->access.m_GetBlock(s->access.m_Param, static_cast<unsigned long>(s->pos + done),
                              static_cast<unsigned char*>(buffer) + done,
                              static_cast<unsigned long>(piece))) {
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "block read failed");
      return -1;
    }
    done += piece;
  }
  s->pos += static_cast<goffset>(n);
  return static_cast<gssize>(n);
}

// Moves pos without calling the block reader, stopping at the end of the file.
gssize access_skip(GInputStream* stream, gsize count, GCancellable*, GError**) {
  KlAccessStream* s = KL_ACCESS_STREAM(stream);
  goffset left = std::max<goffset>(0, length_of(s) - s->pos);
  gsize n = std::min<gsize>(count, static_cast<gsize>(left));
  s->pos += static_cast<goffset>(n);
  return static_cast<gssize>(n);
}

gboolean access_close(GInputStream*, GCancellable*, GError**) { return TRUE; }

goffset access_tell(GSeekable* seekable) { return KL_ACCESS_STREAM(seekable)->pos; }

gboolean access_can_seek(GSeekable*) { return TRUE; }

gboolean access_seek(GSeekable* seekable, goffset offset, GSeekType type, GCancellable*,
                     GError** error) {
  KlAccessStream* s = KL_ACCESS_STREAM(seekable);
  // The remaining case counts from the end: length 100 with offset -20 gives 80.
  goffset base = type == G_SEEK_SET ? 0 : type == G_SEEK_CUR ? s->pos : length_of(s);
  goffset target = base + offset;
  // A target equal to the length is accepted; the next read there returns 0.
  if (target < 0 || target > length_of(s)) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "seek out of range");
    return FALSE;
  }
  s->pos = target;
  return TRUE;
}

gboolean access_can_truncate(GSeekable*) { return FALSE; }

gboolean access_truncate(GSeekable*, goffset, GCancellable*, GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "read-only stream");
  return FALSE;
}

void kl_access_stream_class_init(KlAccessStreamClass* klass) {
  GInputStreamClass* in = G_INPUT_STREAM_CLASS(klass);
  in->read_fn = access_read;
  in->skip = access_skip;
  in->close_fn = access_close;
}

// Runs inside g_object_new, before the caller's record is copied in; until then the length is 0.
void kl_access_stream_init(KlAccessStream* s) {
  s->access = FPDF_FILEACCESS{};
  s->pos = 0;
}

void kl_access_stream_seekable_init(GSeekableIface* iface) {
  iface->tell = access_tell;
  iface->can_seek = access_can_seek;
  iface->seek = access_seek;
  iface->can_truncate = access_can_truncate;
  iface->truncate_fn = access_truncate;
}

}  // namespace

namespace klpdf {

// The caller owns the returned reference and must release it.
GInputStream* file_access_stream_new(const FPDF_FILEACCESS& access) {
  auto* s = static_cast<KlAccessStream*>(g_object_new(kl_access_stream_get_type(), nullptr));
  s->access = access;
  return G_INPUT_STREAM(s);
}

}  // namespace klpdf
