/*
 * Turns a URI into an answer for a page image, a thumbnail or a part of a document.
 * reader_request_from_uri cuts the URI into path, query and range, and route_reader_request splits
 * the path into document id, route and argument. Pages and thumbnails come from the core's caches,
 * while "res" goes on to route_resource, which picks a source by the document's engine. Bodies
 * held in memory meet in body_response, where XML is checked before any range is cut. Large
 * archive entries bypass it, so streamed_entry_response makes the same check and range choice
 * itself.
 */
#include "services/reader_protocol/reader_protocol.hpp"

#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "reader/container/entry_names.hpp"
#include "reader/container/xml_prolog.hpp"
#include "reader/core/documents.hpp"
#include "reader/core/epub_package.hpp"
#include "reader/core/page_cache.hpp"
#include "reader/core/thumb_cache.hpp"
#include "services/reader_protocol/office_parts.hpp"

namespace kl {
namespace {

// Only A to Z are folded, whatever the locale; other bytes must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

ReaderResponse error_response(const ReaderError& e) {
  return reader_error_response(fmt::format("{}: {}", e.title, e.message));
}

// The view borrows the bytes, so it must not be used after the vector is moved or changed.
std::string_view bytes_view(const Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// XML the web view would parse goes out only without markup declarations (its parser expands
// their entities without bound); the whole body is looked at, whatever range was asked.
std::optional<ReaderResponse> refused_markup(std::string_view mime, std::string_view head) {
  // Types that are not XML pass without a scan. The text given is either a whole body or the first
  // window of a streamed entry.
  if (!xml_mime(mime) || scan_xml_prolog(head) == XmlProlog::Plain) return std::nullopt;
  return error_response(reader_error_generic(std::string(kRefusedMarkupMessage)));
}

ReaderResponse image_response(ReaderResult<RenderedImage> image, const ReaderRequest& req) {
  if (!image) return error_response(image.error());
  return body_response(std::move(image->mime), std::move(image->bytes), req.range);
}

ReaderResponse content_response(ReaderResult<EntryContent> part, const ReaderRequest& req) {
  if (!part) return error_response(part.error());
  return body_response(std::move(part->mime), std::move(part->bytes), req.range);
}

// The cache is created on first use and shared by every request whose options name no cache of
// their own; it does its own locking.
OfficeImageCache& process_office_cache() {
  static OfficeImageCache cache;
  return cache;
}

// The declared size of an archive entry named by the raw route argument, when listed.
std::optional<std::uint64_t> declared_entry_size(const ArchiveReader& archives, const Document& doc,
                                                 std::string_view arg) {
  // The listing is compared with the normalised path, so the raw argument has to be brought to the
  // same form first.
  auto path = normalize_part_path(arg);
  if (!path) return std::nullopt;
  auto list = archives.archive_list_entries(doc);
  // No size is reported on failure; the caller then takes the whole-read route, which produces the
  // error for the client.
  if (!list) return std::nullopt;
  for (const auto& e : *list)
    if (e.path == *path) return e.size;
  return std::nullopt;
}

// An entry too large to hold, streamed: the asked range (or the whole entry) read from the
// entry in pieces while the answer is sent.
ReaderResponse streamed_entry_response(const ArchiveReader& archives, const Document& doc,
                                       const std::string& arg, std::uint64_t size,
                                       const ReaderRequest& req) {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
  // A range that is absent, unreadable or unservable leaves this empty, and the whole entry is
  // sent with 200.
  if (req.range && range_header_text(*req.range)) range = parse_byte_range(*req.range, size);
  const std::uint64_t start = range ? range->first : 0;
  std::string mime = archive_entry_mime(normalize_part_path(arg).value_or(arg));
  if (xml_mime(mime)) {
    // The prolog window read from the entry's start, whatever range was asked.
    auto head = archives.archive_open_entry_stream(doc, arg, 0);
    if (!head) return error_response(head.error());
    std::string window(kXmlPrologWindow + 1, '\0');  // one past: a prolog that fills it is unfinished
    std::size_t have = 0;
    // A read may return less than asked, so reading goes on until the window is full or the entry
    // ends. A single short read could hide the end of the prolog from the scan.
    while (have < window.size()) {
      auto n = (*head)->read(std::span(reinterpret_cast<std::uint8_t*>(window.data()) + have,
                                       window.size() - have));
      if (!n) return error_response(n.error());
      if (*n == 0) break;
      have += *n;
    }
    window.resize(have);
    if (auto refused = refused_markup(mime, window)) return std::move(*refused);
  }
  // A second stream is opened at the start of the range, since the one above has already consumed
  // the beginning of the entry.
  auto source = archives.archive_open_entry_stream(doc, arg, start);
  if (!source) return error_response(source.error());
  ReaderResponse r =
      range ? partial_content_response(std::move(mime), {}, range->first, range->second, size)
            : full_content_response(std::move(mime), {});
  // The length must agree with the headers: a range 0-1023 streams 1023 - 0 + 1 = 1024 bytes, and
  // no range streams the full size.
  r.stream =
      std::make_shared<BodyStream>(BodyStream{std::shared_ptr<EntryStream>(std::move(*source)),
                                              range ? range->second - range->first + 1 : size});
  return r;
}

ReaderError invalid_part_path(std::string_view arg) {
  return reader_error_generic(fmt::format("非法资源路径：{}", arg));
}

// Parts of a document: EPUB chapters and pictures, office pictures, archive entries.
ReaderResponse route_resource(ReaderCore& core, const std::string& doc_id, const std::string& arg,
                              const ReaderRequest& req, const ReaderProtocolOptions& options) {
  auto doc = get_document(core, doc_id);
  if (!doc) return error_response(doc.error());
  const EngineKind kind = doc->meta.engine;
  const PartReader* reader = nullptr;
  switch (kind) {
    case EngineKind::Epub:
      reader = &options.epub_part;
      // A reader supplied in the options takes precedence and is called below, after the path has
      // been normalised.
      if (*reader) break;
      // The book's package first (it types the entry), then the path, then the entry.
      if (const auto* books = find_capability<EpubBooks>(core)) {
        auto pkg = books->epub_open_package(*doc);
        // Only success matters here, as the package is not used further in this function. Testing
        // it first means a broken book is reported ahead of a bad path.
        if (!pkg) return error_response(pkg.error());
        auto path = normalize_part_path(arg);
        if (!path) return error_response(invalid_part_path(arg));
        return content_response(books->epub_read_part(*doc, *path), req);
      }
      break;
    case EngineKind::Office:
      reader = &options.office_part;
      break;
    case EngineKind::Archive:
      // The archive engine decodes and normalises the raw path by the same rules itself.
      if (const auto* archives = find_capability<ArchiveReader>(core)) {
        // Only an entry whose declared size is known and above the limit is streamed. One of
        // exactly held_entry_bytes, or one not found in the listing, is read whole with
        // max_entry_bytes passed as the bound.
        if (auto size = declared_entry_size(*archives, *doc, arg);
            size && *size > options.held_entry_bytes)
          return streamed_entry_response(*archives, *doc, arg, *size, req);
        return content_response(
            archives->archive_read_entry(*doc, arg, core.opts.max_entry_bytes), req);
      }
      break;
    default:
      break;
  }
  // EPUB and archive documents also arrive here when the core lacks their capability. A bad path
  // is then reported first, and a good one falls through to the final error.
  const bool has_parts =
      kind == EngineKind::Epub || kind == EngineKind::Office || kind == EngineKind::Archive;
  if (has_parts) {
    auto path = normalize_part_path(arg);
    if (!path) return error_response(invalid_part_path(arg));
    // The pointer is null for archives, and the function behind it may be empty for the other
    // kinds, so both are tested.
    if (reader && *reader) return content_response((*reader)(*doc, *path), req);
    if (kind == EngineKind::Office) {
      OfficeImageCache& cache =
          options.office_cache ? *options.office_cache : process_office_cache();
      return content_response(read_office_part(cache, *doc, *path), req);
    }
  }
  // A kind without parts, or one whose package reader this build does not carry.
  return error_response(reader_error_generic(
      fmt::format("该文档不提供内部资源（engine={}）", engine_kind_name(kind))));
}

}  // namespace

std::string ReaderResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (ascii_iequal(k, name)) return v;
  // A missing header and one with an empty value look the same to the caller.
  return {};
}

ReaderRequest reader_request_from_uri(std::string_view uri, const ResponseHeaders& headers) {
  ReaderRequest req;
  std::string_view rest = uri;
  // A colon ends a scheme only when it comes before the first "/", "?" or "#", so a bare path such
  // as "/a:b" is left whole.
  if (auto colon = rest.find(':');
      colon != std::string_view::npos && rest.find_first_of("/?#") > colon)
    rest.remove_prefix(colon + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    // With nothing after the host the search finds no position; the bound then removes the whole
    // rest and leaves an empty path.
    rest.remove_prefix(std::min(rest.find_first_of("/?#"), rest.size()));
  }
  // The fragment goes first, so that a "?" inside it is not taken for the start of a query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    // A "?" with nothing after it yields an empty query, which differs from none.
    req.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  req.path = std::string(rest);
  for (const auto& [k, v] : headers) {
    // The first range header counts and later ones are ignored.
    if (ascii_iequal(k, "range")) {
      req.range = v;
      break;
    }
  }
  return req;
}

ReaderResponse route_reader_request(ReaderCore& core, const ReaderRequest& req,
                                    const ReaderProtocolOptions& options) {
  std::string_view path = req.path;
  while (path.starts_with('/')) path.remove_prefix(1);

  // doc / {docId} / {route} / {argument, which may hold further "/"}
  std::vector<std::string_view> pieces;
  std::string_view rest = path;
  // For "doc/d1/res/a/b.png" the pieces are "doc", "d1" and "res", and the rest is "a/b.png".
  // Splitting stops at three so that slashes in a part path survive.
  while (pieces.size() < 3) {
    auto slash = rest.find('/');
    pieces.push_back(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Without this stop, "doc/d1" would gain an empty third piece and pass the count below.
    if (slash == std::string_view::npos) break;
  }
  if (pieces.size() < 3 || pieces[0] != "doc")
    return reader_error_response(fmt::format("tl:// path invalid: {}", path));
  const std::string doc_id(pieces[1]);
  const std::string_view route = pieces[2];
  const std::string arg(rest);

  // Resources branch off before the number is read, because their argument is a path.
  if (route == "res") return route_resource(core, doc_id, arg, req, options);

  // The page number is read before the route name is looked at.
  auto page = parse_u64_decimal(arg);
  // An unknown route with a bad number therefore reports the number: "doc/d1/foo/x" answers "page
  // invalid: x", while "doc/d1/foo/2" answers "unknown tl resource: foo".
  if (!page) return reader_error_response(fmt::format("page invalid: {}", arg));
  if (route == "page")
    return image_response(render_page_cached(core, doc_id, *page, query_zoom(req.query)), req);
  if (route == "thumb") return image_response(get_thumbnail(core, doc_id, *page), req);
  return reader_error_response(fmt::format("unknown tl resource: {}", route));
}

// The body may be empty when the caller sets a stream afterwards. Only this 200 answer carries a
// cache lifetime; the 206 has none.
ReaderResponse full_content_response(std::string mime, Bytes body) {
  ReaderResponse r;
  r.status = 200;
  r.headers = {{"Content-Type", std::move(mime)},
               {"Accept-Ranges", "bytes"},
               {"Cache-Control", "max-age=3600"},
               {"Access-Control-Allow-Origin", "*"},
               {"Content-Security-Policy", std::string(kDocumentAnswerPolicy)}};
  r.body = std::move(body);
  return r;
}

// Requires start <= end < body.size(), because the slice is cut without a check. The end is
// inclusive, so 2-4 copies three bytes.
ReaderResponse partial_content_response(std::string mime, const Bytes& body, std::uint64_t start,
                                        std::uint64_t end) {
  ReaderResponse r = partial_content_response(std::move(mime), {}, start, end, body.size());
  r.body.assign(body.begin() + std::ptrdiff_t(start), body.begin() + std::ptrdiff_t(end) + 1);
  return r;
}

// The total is the size of the whole resource, not of the part: bytes 100 to 199 of 5000 give
// "bytes 100-199/5000".
ReaderResponse partial_content_response(std::string mime, Bytes part, std::uint64_t start,
                                        std::uint64_t end, std::uint64_t total) {
  ReaderResponse r;
  r.status = 206;
  r.headers = {{"Content-Type", std::move(mime)},
               {"Accept-Ranges", "bytes"},
               {"Content-Range", fmt::format("bytes {}-{}/{}", start, end, total)},
               {"Access-Control-Allow-Origin", "*"},
               {"Content-Security-Policy", std::string(kDocumentAnswerPolicy)}};
  r.body = std::move(part);
  return r;
}

// An empty value passes. Callers treat a value that fails as if no range had been asked.
bool range_header_text(std::string_view value) {
  for (unsigned char c : value)
    if (!((c >= 0x20 && c < 0x7F) || c == '\t')) return false;
  return true;
}

// Each failure in this file ends here, so they all share one status and differ only in their text.
ReaderResponse reader_error_response(std::string_view message) {
  ReaderResponse r;
  r.status = 404;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.body.assign(message.begin(), message.end());
  return r;
}

ReaderResponse body_response(std::string mime, Bytes body,
                             const std::optional<std::string>& range) {
  // The check runs on the whole body before the range is read; a request for later bytes would
  // otherwise get past a refused prolog.
  if (auto refused = refused_markup(mime, bytes_view(body))) return std::move(*refused);
  if (range && range_header_text(*range)) {
    // The partial answer copies its slice out of the body, while the full answer below takes the
    // body over by move.
    if (auto r = parse_byte_range(*range, body.size()))
      return partial_content_response(std::move(mime), body, r->first, r->second);
  }
  return full_content_response(std::move(mime), std::move(body));
}

}  // namespace kl
