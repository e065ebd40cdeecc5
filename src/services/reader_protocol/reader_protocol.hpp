// The `tl` scheme: page images, thumbnails and document parts served to the reader views.
//
//   tl://localhost/doc/{docId}/page/{n}?zoom={percent}&v={stamp}
//   tl://localhost/doc/{docId}/thumb/{n}?v={stamp}
//   tl://localhost/doc/{docId}/res/{part path}
//
// route_reader_request is a pure function of the reader core and the request: it never opens
// a document, so a URL is good only while its document is registered. It is called on a
// worker of the shell's bounded scheme pool (never one thread per request); it may block on
// an engine render. Every failure is a 404 with a plain-text body; no other error status is
// used, and a byte range that cannot be served is never refused (the whole body, 200).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reader/core/reader_core.hpp"

namespace kl {

// The address under which the pages reach the scheme on Linux; every URL builder writes it.
inline constexpr std::string_view kTlBase = "tl://localhost/";

struct ReaderRequest {
  std::string path;                  // raw (still percent-encoded), usually beginning with "/"
  std::optional<std::string> query;  // raw text after "?", none when the URI has no "?"
  std::optional<std::string> range;  // value of the "range" header (name matched ignoring case)
};

using ResponseHeaders = std::vector<std::pair<std::string, std::string>>;

// A body produced while it is sent, for parts too large to hold (archive entries above
// kHeldEntryBytes): exactly `length` bytes read from `source` in pieces.
struct BodyStream {
  std::shared_ptr<EntryStream> source;
  std::uint64_t length = 0;
};

struct ReaderResponse {
  int status = 200;
  ResponseHeaders headers;  // in the order they are sent; Content-Type is one of them
  Bytes body;
  std::shared_ptr<BodyStream> stream;  // when set, the body instead of `body`

  // The first header of that name (ASCII case ignored), or "".
  std::string header(std::string_view name) const;
};

// The request of a whole URI ("tl://localhost/doc/d1/page/2?zoom=150") and the request headers
// as name/value pairs. Scheme and host are not examined.
ReaderRequest reader_request_from_uri(std::string_view uri, const ResponseHeaders& headers);

// Reads the parts of office documents (and of EPUB books in tests): gets the registered
// document and the decoded, normalised part path; answers the bytes and MIME type. Without
// one, EPUB entries are read through the core's EpubBooks and archive entries through its
// ArchiveReader.
using PartReader = std::function<ReaderResult<EntryContent>(const Document&, const std::string&)>;

class OfficeImageCache;

// Archive entries up to this size are read whole (and kept in the archive engine's bounded
// cache, so each range request of a video does not inflate it again); larger ones are streamed.
inline constexpr std::uint64_t kHeldEntryBytes = 33'554'432ULL;  // 32 MiB

struct ReaderProtocolOptions {
  PartReader epub_part;
  PartReader office_part;                    // none: the OPC layer with `office_cache`
  OfficeImageCache* office_cache = nullptr;  // none: the process's own cache
  std::uint64_t held_entry_bytes = kHeldEntryBytes;
};

ReaderResponse route_reader_request(ReaderCore& core, const ReaderRequest& req,
                                    const ReaderProtocolOptions& options = {});

// The one range a "range" header value asks of a body of `length` bytes, both ends inclusive;
// none when the value is malformed, lists several ranges, is inverted or the body is empty.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_byte_range(std::string_view value,
                                                                        std::uint64_t length);

// The policy every body answer carries. A part may be opened as a document of its own (an SVG
// cover, an HTML or XHTML entry of an archive or a book, an XML file): it then runs no script,
// embeds no plug-in or frame, sends nothing anywhere and loads only from its own origin. A
// picture, style sheet or font loaded by a page is not affected by it.
inline constexpr std::string_view kDocumentAnswerPolicy =
    "default-src 'none'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:; media-src 'self' data: blob:; script-src 'none'; object-src 'none'; "
    "frame-src 'none'; connect-src 'none'; base-uri 'self'; form-action 'none'";

ReaderResponse full_content_response(std::string mime, Bytes body);
ReaderResponse partial_content_response(std::string mime, const Bytes& body, std::uint64_t start,
                                        std::uint64_t end);
// The 206 of a range of `total` bytes whose bytes are already cut out (or streamed).
ReaderResponse partial_content_response(std::string mime, Bytes part, std::uint64_t start,
                                        std::uint64_t end, std::uint64_t total);
ReaderResponse reader_error_response(std::string_view message);
// Whether a "range" value is fit to be read: visible ASCII and tabs only.
bool range_header_text(std::string_view value);
// The refusal of an XML body (SVG, XHTML, any "xml" type) whose prolog declares markup: the web
// view's XML parser would expand its entities without bound.
inline constexpr std::string_view kRefusedMarkupMessage =
    "文档类型声明含内部子集（实体声明），为防止界面卡死已拒绝显示";
// Why an XML body may not go to the web view, none when it may: markup declarations in its
// prolog (kRefusedMarkupMessage), or for SVG `<use>` references that cycle or expand past
// their budget.
std::optional<std::string> xml_body_refusal(std::string_view mime, std::string_view body);
// 206 for a servable range (a value of visible ASCII and tabs), else 200 with the whole body;
// an XML body refused by xml_body_refusal answers 404 with its reason.
ReaderResponse body_response(std::string mime, Bytes body, const std::optional<std::string>& range);

// The decoded path normalised: "\" becomes "/", empty and "." segments dropped, ".." removes
// the last kept segment. None (invalid) for a path with ":", a ".." above the top, or no
// segment left.
std::optional<std::string> normalize_part_path(std::string_view raw);

// The query's zoom: the first "zoom=" piece read as a 32-bit float; 100 when absent or
// unreadable.
float query_zoom(const std::optional<std::string>& query);
// Rust-style reading of an unsigned 64-bit decimal ("+7" allowed; no blanks, no "-").
std::optional<std::uint64_t> parse_u64_decimal(std::string_view s);
// Decimal float text (sign, fraction, exponent, "inf"/"infinity"/"nan" in any case) as f32;
// values beyond the range become infinity, tiny ones zero.
std::optional<float> parse_f32_decimal(std::string_view s);

}  // namespace kl
