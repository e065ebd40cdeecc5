#include "services/media_server/media_server.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/ids.hpp"
#include "base/task_pool.hpp"
#include "platform/linux/glib_library.hpp"
#include "reader/core/archive_reader.hpp"
#include "reader/core/documents.hpp"
#include "reader/core/media_file.hpp"
#include "reader/core/paths.hpp"
#include "reader/engine/media/media_engine.hpp"
#include "services/media_server/entry_stream_cache.hpp"
#include "services/media_server/soup_library.hpp"

namespace kl {

struct MediaServer::State {
  ReaderCorePtr core;
  std::string token;
  std::string origin;
  std::uint16_t port = 0;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  SoupServer* server = nullptr;
  std::thread thread;
  std::shared_ptr<EntryStreamCache> streams = std::make_shared<EntryStreamCache>();
  // Positions archive entry streams off the server's thread: reaching a range far into a
  // compressed entry inflates everything before it, and the other requests must not wait.
  std::unique_ptr<TaskPool> openers;
  std::shared_ptr<const std::function<void(const std::string&)>> open_hook;
};

namespace {

void not_found(SoupServerMessage* msg) {
  soup().soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
  soup().soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_STATIC,
                                   "not found", 9);
}

// Compares without stopping at the first difference, so the answer's timing says nothing of
// how much of a guessed token was right.
bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The docId of a path "/{token}/media/{docId}", or none.
std::optional<std::string> doc_id_of(std::string_view path, std::string_view token) {
  if (!path.starts_with('/')) return std::nullopt;
  path.remove_prefix(1);
  const auto slash = path.find('/');
  if (slash == std::string_view::npos || !same_token(path.substr(0, slash), token))
    return std::nullopt;
  path.remove_prefix(slash + 1);
  if (!path.starts_with("media/")) return std::nullopt;
  path.remove_prefix(6);
  if (path.empty() || path.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(path);
}

// The whole media of a document as shared bytes without copying: a file is mapped, an
// in-memory entry lent with a reference held until the bytes are released.
struct MediaBody {
  GBytes* bytes = nullptr;
  std::string mime;
};

std::optional<MediaBody> media_body(ReaderCore& core, const std::string& doc_id) {
  auto doc = get_document(core, doc_id);
  if (!doc || doc->meta.engine != EngineKind::Media) return std::nullopt;
  if (doc->data) {
    auto* hold = new SharedBytes(doc->data);
    GBytes* b =
        glib().g_bytes_new_with_free_func((*hold)->data(), (*hold)->size(),
                                   +[](gpointer p) { delete static_cast<SharedBytes*>(p); }, hold);
    return MediaBody{b, std::string(media_mime_for_media_ext(doc->meta.file.ext))};
  }
  const auto* source = find_capability<MediaFileSource>(core);
  if (!source) return std::nullopt;
  auto file = source->media_file(*doc);
  if (!file) return std::nullopt;
  if (file->size == 0) return MediaBody{glib().g_bytes_new(nullptr, 0), file->mime};
  GMappedFile* mapped = glib().g_mapped_file_new(file->path.c_str(), FALSE, nullptr);
  if (!mapped) return std::nullopt;
  GBytes* b = glib().g_mapped_file_get_bytes(mapped);
  glib().g_mapped_file_unref(mapped);
  return MediaBody{b, file->mime};
}

// A body sent piece by piece: each piece is read into a fresh buffer when libsoup has written
// the one before, so a request holds one piece however long its range.
constexpr gsize kFeedPiece = 2 * 1024 * 1024;

struct Feed {
  std::uint64_t left = 0;  // bytes still to send
  virtual ~Feed() = default;
  // Up to n bytes into buf; 0 at the end or at a failed read.
  virtual std::size_t fill(std::uint8_t* buf, std::size_t n) = 0;
};

// A file read by offset. Copying through a buffer beats mapping the file here: writing from a
// mapping faults every page in and out.
struct FileFeed final : Feed {
  int fd = -1;
  std::uint64_t next = 0;
  ~FileFeed() override {
    if (fd >= 0) ::close(fd);
  }
  std::size_t fill(std::uint8_t* buf, std::size_t n) override {
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd, buf + got, n - got, off_t(next + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += std::size_t(r);
    }
    next += got;
    return got;
  }
};

// An archive entry read front to back. The stream goes back to the cache where it stopped,
// so the player's next range, usually just after, goes on from there.
struct EntryFeed final : Feed {
  std::shared_ptr<EntryStreamCache> cache;
  std::string key;
  std::uint64_t at = 0;
  std::unique_ptr<EntryStream> stream;
  ~EntryFeed() override {
    if (stream) cache->put(std::move(key), at, std::move(stream));
  }
  std::size_t fill(std::uint8_t* buf, std::size_t n) override {
    std::size_t got = 0;
    while (got < n) {
      auto r = stream->read(std::span(buf + got, n - got));
      if (!r) {
        stream.reset();  // a failed stream is not reused
        break;
      }
      if (*r == 0) break;
      got += *r;
    }
    at += got;
    return got;
  }
};

// Appends the next piece, or completes the body after the last one (or at a failed read: the
// answer then ends short and the client sees the connection close early).
void feed_piece(SoupServerMessage* msg, gpointer data) {
  auto* f = static_cast<Feed*>(data);
  SoupMessageBody* body = soup().soup_server_message_get_response_body(msg);
  if (f->left == 0) {
    soup().soup_message_body_complete(body);
    return;
  }
  const auto n = static_cast<gsize>(std::min<std::uint64_t>(kFeedPiece, f->left));
  auto* buf = static_cast<guchar*>(glib().g_malloc(n));
  const std::size_t got = f->fill(buf, n);
  if (got == 0) {
    glib().g_free(buf);
    f->left = 0;
    soup().soup_message_body_complete(body);
    return;
  }
  f->left -= got;
  soup().soup_message_body_append_take(body, buf, got);
}

// True when the request asks for a single range that starts at or past the end of a body of
// `total` bytes ("bytes=N-" or "bytes=N-M" with N >= total, or the empty suffix "bytes=-0"):
// such a request is refused with 416, never answered with the whole body.
bool range_past_end(SoupServerMessage* msg, std::uint64_t total) {
  const char* value =
      soup().soup_message_headers_get_one(soup().soup_server_message_get_request_headers(msg), "Range");
  if (!value) return false;
  std::string_view v(value);
  auto trim = [](std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
  };
  v = trim(v);
  if (!v.starts_with("bytes=")) return false;
  v = trim(v.substr(6));
  if (v.find(',') != std::string_view::npos) return false;
  const auto dash = v.find('-');
  if (dash == std::string_view::npos) return false;
  auto number = [](std::string_view t) -> std::optional<std::uint64_t> {
    if (t.empty() || t.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + std::uint64_t(c - '0');
    }
    return n;
  };
  const std::string_view first_text = trim(v.substr(0, dash)), last_text = trim(v.substr(dash + 1));
  if (first_text.empty()) {
    const auto suffix = number(last_text);
    return suffix && *suffix == 0;
  }
  const auto first = number(first_text);
  if (!first) return false;
  if (!last_text.empty()) {
    const auto last = number(last_text);
    if (!last || *last < *first) return false;  // malformed: ignored, the whole body goes out
  }
  return *first >= total;
}

// Answers 416 with "Content-Range: bytes */{total}" and no body.
void range_not_satisfiable(SoupServerMessage* msg, std::uint64_t total) {
  SoupMessageHeaders* out = soup().soup_server_message_get_response_headers(msg);
  soup().soup_message_headers_remove(out, "Content-Type");
  soup().soup_message_headers_replace(out, "Content-Range", fmt::format("bytes */{}", total).c_str());
  soup().soup_message_headers_set_content_length(out, 0);
  soup().soup_server_message_set_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE, nullptr);
}

// The one satisfiable range [first, last] a GET asks for, or none (no range, several ranges or
// a malformed range: the whole body is answered with 200; a range past the end is refused by
// the caller first).
std::optional<std::pair<std::uint64_t, std::uint64_t>> single_range(SoupServerMessage* msg,
                                                                    std::uint64_t total) {
  SoupMessageHeaders* in = soup().soup_server_message_get_request_headers(msg);
  SoupRange* ranges = nullptr;
  int count = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> out;
  if (total > 0 && soup().soup_message_headers_get_ranges(in, goffset(total), &ranges, &count) &&
      count == 1 && ranges[0].start >= 0 && ranges[0].start <= ranges[0].end &&
      std::uint64_t(ranges[0].end) < total)
    out.emplace(std::uint64_t(ranges[0].start), std::uint64_t(ranges[0].end));
  if (ranges) soup().soup_message_headers_free_ranges(in, ranges);
  return out;
}

// Sets the status, Content-Range and Content-Length of a body of `total` bytes answered for
// `range`, and sends it from `feed` (a HEAD gets the headers only).
void send_feed(SoupServerMessage* msg, std::unique_ptr<Feed> feed, std::uint64_t total,
               std::optional<std::pair<std::uint64_t, std::uint64_t>> range) {
  SoupMessageHeaders* out = soup().soup_server_message_get_response_headers(msg);
  if (range) {
    soup().soup_message_headers_set_content_range(out, goffset(range->first), goffset(range->second),
                                           goffset(total));
    soup().soup_server_message_set_status(msg, SOUP_STATUS_PARTIAL_CONTENT, nullptr);
  } else {
    soup().soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  }
  const std::uint64_t length = range ? range->second - range->first + 1 : total;
  soup().soup_message_headers_set_content_length(out, goffset(length));
  if (!feed) return;
  feed->left = length;
  SoupMessageBody* body = soup().soup_server_message_get_response_body(msg);
  soup().soup_message_body_set_accumulate(body, FALSE);
  Feed* f = feed.release();
  glib().g_signal_connect_data(
      msg, "wrote-chunk", G_CALLBACK(feed_piece), f,
      +[](gpointer p, GClosure*) { delete static_cast<Feed*>(p); }, GConnectFlags(0));
  feed_piece(msg, f);
}

// Answers a GET of a media file: one valid range gives 206 with that range, anything else 200
// with the whole file (several ranges are answered whole). False when the file cannot be
// opened, so the caller answers 404.
bool send_file(SoupServerMessage* msg, const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  auto feed = std::make_unique<FileFeed>();
  feed->fd = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto total = std::uint64_t(st.st_size);
  if (range_past_end(msg, total)) {
    range_not_satisfiable(msg, total);
    return true;  // the feed closes the file
  }
  const auto range = single_range(msg, total);
  feed->next = range ? range->first : 0;
  send_feed(msg, std::move(feed), total, range);
  return true;
}

// Where the media of an archive entry is read from: the archive and the entry's path in it.
struct EntrySource {
  Document archive;
  std::string entry;
  std::uint64_t size = 0;  // the size the archive declares
  std::string mime;
  std::string key;  // the stream cache's key: the entry and the archive's size and mtime
};

std::optional<EntrySource> entry_source(ReaderCore& core, const Document& doc) {
  if (doc.in_memory()) return std::nullopt;
  auto split = split_archive_path_on_disk(doc.meta.file.path);
  if (!split) return std::nullopt;
  auto archive = open_archive_document(core, split->first);
  if (!archive) return std::nullopt;
  std::string key = fmt::format("{}\n{}\n{}\n{}", split->first, split->second,
                                archive->meta.file.size, archive->meta.file.mtime);
  return EntrySource{std::move(*archive), std::move(split->second), doc.meta.file.size,
                     std::string(media_mime_for_media_ext(doc.meta.file.ext)), std::move(key)};
}

// Answers a GET or HEAD of a media entry of an archive by range, streaming it from the archive
// (a stored entry is sought, a compressed one inflated from the nearest cached position).
// The stream is positioned on a worker while the message waits, paused; the answer is sent
// from the server's thread when it is ready (404 when the entry cannot be opened).
void send_entry(SoupServerMessage* msg, MediaServer::State& s, EntrySource src, bool head_only) {
  if (range_past_end(msg, src.size)) return range_not_satisfiable(msg, src.size);
  const auto range = single_range(msg, src.size);
  if (head_only) {
    send_feed(msg, nullptr, src.size, range);
    return;
  }
  struct Ready {
    SoupServerMessage* msg;
    std::shared_ptr<EntryStreamCache> cache;
    std::string key;
    std::uint64_t start = 0, size = 0;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
    std::unique_ptr<EntryStream> stream;  // none: the entry could not be opened
    ~Ready() { glib().g_object_unref(msg); }
  };
  using ContextRef = std::unique_ptr<GMainContext, decltype(&g_main_context_unref)>;
  auto ready = std::make_unique<Ready>();
  ready->msg = static_cast<SoupServerMessage*>((glib().g_object_ref)(msg));
  ready->cache = s.streams;
  ready->start = range ? range->first : 0;
  ready->size = src.size;
  ready->range = range;
  soup().soup_server_message_pause(msg);
  auto job = [core = s.core,
              context = ContextRef(glib().g_main_context_ref(s.context), glib().g_main_context_unref),
              hook = s.open_hook, src = std::move(src), ready = std::move(ready)]() mutable {
    try {
      if (hook && *hook) (*hook)(src.entry);
      auto stream = ready->cache->take(src.key, ready->start, [&](std::uint64_t offset) {
        const auto* archives = find_capability<ArchiveReader>(*core);
        if (!archives)
          return ReaderResult<std::unique_ptr<EntryStream>>(
              std::unexpected(reader_error_generic("no archive reader")));
        return archives->archive_open_entry_stream(src.archive, src.entry, offset);
      });
      if (stream) ready->stream = std::move(*stream);
    } catch (...) {
      ready->stream.reset();  // answered as an entry that cannot be opened
    }
    ready->key = std::move(src.key);
    glib().g_main_context_invoke_full(
        context.get(), G_PRIORITY_DEFAULT,
        +[](gpointer p) -> gboolean {
          auto* r = static_cast<Ready*>(p);
          if (r->stream) {
            auto feed = std::make_unique<EntryFeed>();
            feed->cache = r->cache;
            feed->key = std::move(r->key);
            feed->at = r->start;
            feed->stream = std::move(r->stream);
            send_feed(r->msg, std::move(feed), r->size, r->range);
          } else {
            soup().soup_message_headers_clear(soup().soup_server_message_get_response_headers(r->msg));
            not_found(r->msg);
          }
          soup().soup_server_message_unpause(r->msg);
          return G_SOURCE_REMOVE;
        },
        ready.release(), +[](gpointer p) { delete static_cast<Ready*>(p); });
  };
  if (!s.openers->post(std::move(job))) {
    // More far seeks waiting than the workers' queue holds: the player asks again.
    soup().soup_server_message_set_status(msg, SOUP_STATUS_SERVICE_UNAVAILABLE, nullptr);
    soup().soup_server_message_unpause(msg);
  }
}

// The file behind a registered media document read from disk (not one held in memory).
std::optional<MediaFile> media_file_of(ReaderCore& core, const std::string& doc_id) {
  auto doc = get_document(core, doc_id);
  if (!doc || doc->meta.engine != EngineKind::Media || doc->data) return std::nullopt;
  const auto* source = find_capability<MediaFileSource>(core);
  if (!source) return std::nullopt;
  auto file = source->media_file(*doc);
  if (!file) return std::nullopt;
  return *file;
}

// Several ranges in one request are cut by libsoup itself from a whole body.
bool has_several_ranges(SoupServerMessage* msg) {
  const char* range =
      soup().soup_message_headers_get_one(soup().soup_server_message_get_request_headers(msg), "Range");
  return range != nullptr && std::strchr(range, ',') != nullptr;
}

void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  auto* s = static_cast<MediaServer::State*>(data);
  const char* method = soup().soup_server_message_get_method(msg);
  if (std::string_view(method) != "GET" && std::string_view(method) != "HEAD")
    return not_found(msg);
  auto doc_id = doc_id_of(path ? path : "", s->token);
  if (!doc_id) return not_found(msg);
  auto doc = get_document(*s->core, *doc_id);
  if (!doc || doc->meta.engine != EngineKind::Media) return not_found(msg);
  if (auto entry = entry_source(*s->core, *doc)) {
    SoupMessageHeaders* out = soup().soup_server_message_get_response_headers(msg);
    soup().soup_message_headers_set_content_type(out, entry->mime.c_str(), nullptr);
    soup().soup_message_headers_replace(out, "Accept-Ranges", "bytes");
    soup().soup_message_headers_replace(out, "Cache-Control", "no-store");
    return send_entry(msg, *s, std::move(*entry), std::string_view(method) == "HEAD");
  }
  if (std::string_view(method) == "GET") {
    if (auto file = media_file_of(*s->core, *doc_id)) {
      SoupMessageHeaders* out = soup().soup_server_message_get_response_headers(msg);
      soup().soup_message_headers_set_content_type(out, file->mime.c_str(), nullptr);
      soup().soup_message_headers_replace(out, "Accept-Ranges", "bytes");
      soup().soup_message_headers_replace(out, "Cache-Control", "no-store");
      if (file->size > 0 && !has_several_ranges(msg) && send_file(msg, file->path)) return;
      soup().soup_message_headers_clear(out);
    }
  }
  auto body = media_body(*s->core, *doc_id);
  if (!body) return not_found(msg);

  SoupMessageHeaders* out = soup().soup_server_message_get_response_headers(msg);
  soup().soup_message_headers_set_content_type(out, body->mime.c_str(), nullptr);
  soup().soup_message_headers_replace(out, "Accept-Ranges", "bytes");
  soup().soup_message_headers_replace(out, "Cache-Control", "no-store");
  const gsize total = glib().g_bytes_get_size(body->bytes);
  if (range_past_end(msg, total)) {
    glib().g_bytes_unref(body->bytes);
    return range_not_satisfiable(msg, total);
  }
  SoupRange* ranges = nullptr;
  int count = 0;
  SoupMessageHeaders* in = soup().soup_server_message_get_request_headers(msg);
  GBytes* send = body->bytes;
  if (total > 0 && soup().soup_message_headers_get_ranges(in, goffset(total), &ranges, &count) &&
      count == 1 && ranges[0].start >= 0 && ranges[0].start <= ranges[0].end &&
      gsize(ranges[0].end) < total) {
    // One range: a slice of the mapping, still without a copy.
    const gsize start = gsize(ranges[0].start), end = gsize(ranges[0].end);
    send = glib().g_bytes_new_from_bytes(body->bytes, start, end - start + 1);
    glib().g_bytes_unref(body->bytes);
    soup().soup_message_headers_set_content_range(out, goffset(start), goffset(end), goffset(total));
    soup().soup_server_message_set_status(msg, SOUP_STATUS_PARTIAL_CONTENT, nullptr);
  } else {
    // Several ranges or none: the whole body with 200 (libsoup cuts several ranges itself).
    soup().soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  }
  if (ranges) soup().soup_message_headers_free_ranges(in, ranges);
  soup().soup_message_body_append_bytes(soup().soup_server_message_get_response_body(msg), send);
  glib().g_bytes_unref(send);
}

// Workers positioning entry streams, and the far seeks that may wait for one.
constexpr std::size_t kOpeners = 2;
constexpr std::size_t kOpenersQueue = 32;

}  // namespace

MediaServer::MediaServer(std::unique_ptr<State> s) : s_(std::move(s)) {}

std::expected<std::unique_ptr<MediaServer>, std::string> MediaServer::start(ReaderCorePtr core) {
  if (const auto& api = soup_api(); !api) return std::unexpected(api.error());
  if (const auto& api = glib_api(); !api) return std::unexpected(api.error());
  auto s = std::make_unique<State>();
  s->core = std::move(core);
  s->token = format_hex_id();
  s->openers = std::make_unique<TaskPool>(kOpeners, "media-open", kOpenersQueue);
  s->context = glib().g_main_context_new();
  s->loop = glib().g_main_loop_new(s->context, FALSE);
  std::promise<std::string> ready;  // "" when listening
  auto listening = ready.get_future();
  State* st = s.get();
  s->thread = std::thread([st, &ready] {
    glib().g_main_context_push_thread_default(st->context);
    st->server = soup().soup_server_new("server-header", "", nullptr);
    soup().soup_server_add_handler(st->server, nullptr, handle, st, nullptr);
    GError* err = nullptr;
    // Loopback IPv4 only: the server is never reachable from another machine.
    GInetAddress* loopback = glib().g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* where = glib().g_inet_socket_address_new(loopback, 0);
    glib().g_object_unref(loopback);
    const bool ok = soup().soup_server_listen(st->server, where, SoupServerListenOptions(0), &err);
    glib().g_object_unref(where);
    if (!ok) {
      std::string why = err ? err->message : "listen failed";
      if (err) glib().g_error_free(err);
      ready.set_value(why);
      glib().g_main_context_pop_thread_default(st->context);
      return;
    }
    GSList* uris = soup().soup_server_get_uris(st->server);
    if (uris) st->port = std::uint16_t(glib().g_uri_get_port(static_cast<GUri*>(uris->data)));
    glib().g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(glib().g_uri_unref));
    ready.set_value("");
    glib().g_main_loop_run(st->loop);
    soup().soup_server_disconnect(st->server);
    glib().g_object_unref(st->server);
    st->server = nullptr;
    glib().g_main_context_pop_thread_default(st->context);
  });
  if (std::string why = listening.get(); !why.empty()) {
    s->thread.join();
    if (s->server) glib().g_object_unref(s->server);
    glib().g_main_loop_unref(s->loop);
    glib().g_main_context_unref(s->context);
    return std::unexpected(why);
  }
  s->origin = fmt::format("http://127.0.0.1:{}", s->port);
  return std::unique_ptr<MediaServer>(new MediaServer(std::move(s)));
}

MediaServer::~MediaServer() {
  // The workers first: what they finish is answered by the loop, which still runs.
  s_->openers.reset();
  // Quit from inside the loop: a quit issued before the thread has entered the loop would be
  // lost and the join would wait for ever; a source attached to the loop's context is run once
  // the loop runs.
  GSource* quit = glib().g_idle_source_new();
  glib().g_source_set_callback(
      quit,
      +[](gpointer loop) -> gboolean {
        glib().g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      s_->loop, nullptr);
  glib().g_source_attach(quit, s_->context);
  glib().g_source_unref(quit);
  if (s_->thread.joinable()) s_->thread.join();
  glib().g_main_loop_unref(s_->loop);
  glib().g_main_context_unref(s_->context);
}

const std::string& MediaServer::origin() const {
  return s_->origin;
}
std::uint16_t MediaServer::port() const {
  return s_->port;
}

void MediaServer::set_entry_open_hook(std::function<void(const std::string& entry)> hook) {
  s_->open_hook = std::make_shared<const std::function<void(const std::string&)>>(std::move(hook));
}

std::string MediaServer::url_for(std::string_view doc_id) const {
  return fmt::format("{}/{}/media/{}", s_->origin, s_->token, doc_id);
}

namespace {

// The process's media server. The program stops it before it ends (stop_shared_media_server),
// so the core it holds goes with the program's own references; a process that never does
// (the command-line tool, tests) has it stopped by the exit handlers.
struct SharedServer {
  std::mutex lock;
  std::unique_ptr<MediaServer> server;
};

SharedServer& shared_server() {
  static SharedServer s;
  return s;
}

}  // namespace

std::expected<MediaServer*, std::string> shared_media_server(const ReaderCorePtr& core) {
  SharedServer& s = shared_server();
  std::lock_guard g(s.lock);
  if (!s.server) {
    auto started = MediaServer::start(core);
    if (!started) return std::unexpected(started.error());
    s.server = std::move(*started);
  }
  return s.server.get();
}

void stop_shared_media_server() {
  std::unique_ptr<MediaServer> gone;
  {
    SharedServer& s = shared_server();
    std::lock_guard g(s.lock);
    gone = std::move(s.server);
  }
  // Joined outside the lock: its thread may be answering a request that asks for it.
}

}  // namespace kl
