// The loopback media server: a registered media document by byte range, everything else 404.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/app_fixture.hpp"
#include "commands/reader/reader_commands.hpp"
#include "reader/builtin/builtin_engines.hpp"
#include "reader/core/documents.hpp"
#include "services/media_server/entry_stream_cache.hpp"
#include "services/media_server/media_server.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;

std::string media_fixture(const std::string& name) {
  return std::string(KL_FIXTURES_DIR) + "/" + name;
}

struct HttpAnswer {
  int status = 0;
  std::string head;
  std::string body;
};

// One HTTP/1.0 request over a fresh loopback connection.
HttpAnswer http_get(std::uint16_t port, const std::string& path, const std::string& extra = "",
                    const std::string& method = "GET") {
  HttpAnswer a;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // A server that never answers fails the request instead of hanging the test.
  const timeval patience{120, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return a;
  }
  const std::string req = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
  (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string all;
  char buf[65536];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) all.append(buf, std::size_t(n));
  ::close(fd);
  const auto end = all.find("\r\n\r\n");
  if (end == std::string::npos) return a;
  a.head = all.substr(0, end);
  a.body = all.substr(end + 4);
  a.status = std::atoi(a.head.substr(a.head.find(' ') + 1).c_str());
  return a;
}

std::string file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// About 3 MiB, compressible yet never the same for long: deflated to about a fifth.
std::string media_payload() {
  std::string want(3 * 1024 * 1024 + 77, '\0');
  std::uint32_t x = 12345;
  for (auto& c : want) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>('a' + (x >> 16) % 8);
  }
  return want;
}

// A zip in `dir` holding the payload twice: "v/clip.mp4" deflated and "raw.webm" stored.
// Its path, or "" when it could not be made.
std::string make_media_zip(const fs::path& dir, const std::string& want) {
  fs::create_directories(dir);
  const std::string payload = (dir / "payload").string(), zip = (dir / "clips.zip").string();
  { std::ofstream(payload, std::ios::binary) << want; }
  const std::string make = fmt::format(
      "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); "
      "z.write(sys.argv[2],'v/clip.mp4',zipfile.ZIP_DEFLATED); "
      "z.write(sys.argv[2],'raw.webm',zipfile.ZIP_STORED); z.close()\" '{}' '{}'",
      zip, payload);
  if (std::system(make.c_str()) != 0) return {};
  // One entry deflated, one stored.
  if (fs::file_size(zip) >= want.size() * 3 / 2) return {};
  return zip;
}

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto core = builtin_engines(std::shared_ptr<ThumbStore>{});
    ASSERT_TRUE(core) << core.error();
    core_ = *core;
    auto server = MediaServer::start(core_);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }
  // The path part of a document's media address.
  std::string path_of(const std::string& doc_id) {
    const std::string url = server_->url_for(doc_id);
    EXPECT_TRUE(url.starts_with(server_->origin() + "/"));
    return url.substr(server_->origin().size());
  }
  ReaderCorePtr core_;
  std::unique_ptr<MediaServer> server_;
};

TEST_F(MediaServerTest, ServesRegisteredMediaByRangeAndNothingElse) {
  const std::string path = media_fixture("reader-views/clip-h264.mp4");
  auto doc = open_document(*core_, FileRef{path, "clip-h264.mp4", "mp4", 0, 0});
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(doc->meta.engine, EngineKind::Media);
  EXPECT_TRUE(server_->origin().starts_with("http://127.0.0.1:"));
  const std::string want = file_bytes(path);

  auto whole = http_get(server_->port(), path_of(doc->doc_id));
  EXPECT_EQ(whole.status, 200) << whole.head;
  EXPECT_EQ(whole.body, want);
  EXPECT_NE(whole.head.find("Content-Type: video/mp4"), std::string::npos) << whole.head;
  EXPECT_NE(whole.head.find("Accept-Ranges: bytes"), std::string::npos);

  auto mid = http_get(server_->port(), path_of(doc->doc_id), "Range: bytes=1000-1999\r\n");
  EXPECT_EQ(mid.status, 206);
  EXPECT_EQ(mid.body, want.substr(1000, 1000));
  EXPECT_NE(mid.head.find("Content-Range: bytes 1000-1999/" + std::to_string(want.size())),
            std::string::npos)
      << mid.head;

  // Without the token, with a wrong one, or for a document not registered: 404.
  const std::string token_path = path_of(doc->doc_id);
  EXPECT_EQ(http_get(server_->port(), "/media/" + doc->doc_id).status, 404);
  std::string wrong = token_path;
  wrong[1] = wrong[1] == 'a' ? 'b' : 'a';
  EXPECT_EQ(http_get(server_->port(), wrong).status, 404);
  EXPECT_EQ(http_get(server_->port(), path_of("d0000000000000000")).status, 404);
  EXPECT_EQ(http_get(server_->port(), path_of(doc->doc_id) + "/../x").status, 404);
  EXPECT_EQ(http_get(server_->port(), path_of(doc->doc_id), "", "POST").status, 404);
}

// A file of several of the pieces the server reads at a time: whole, a range over a piece's
// end, an open-ended range, a suffix range, several ranges and HEAD.
TEST_F(MediaServerTest, LargeFilesAreSentPieceByPiece) {
  const fs::path dir = fs::temp_directory_path() / ("kl-media-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "long.mp4").string();
  std::string want(5 * 1024 * 1024 + 123, '\0');
  for (std::size_t i = 0; i < want.size(); ++i)
    want[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
  { std::ofstream(path, std::ios::binary) << want; }
  auto doc = open_document(*core_, FileRef{path, "long.mp4", "mp4", 0, 0});
  ASSERT_TRUE(doc) << doc.error().message;
  const std::string p = path_of(doc->doc_id);
  const std::string total = std::to_string(want.size());

  auto whole = http_get(server_->port(), p);
  EXPECT_EQ(whole.status, 200);
  EXPECT_NE(whole.head.find("Content-Length: " + total), std::string::npos) << whole.head;
  EXPECT_TRUE(whole.body == want);
  auto over = http_get(server_->port(), p, "Range: bytes=2097000-4194999\r\n");
  EXPECT_EQ(over.status, 206);
  EXPECT_NE(over.head.find("Content-Range: bytes 2097000-4194999/" + total), std::string::npos);
  EXPECT_TRUE(over.body == want.substr(2097000, 2098000));
  auto open_end = http_get(server_->port(), p, "Range: bytes=5000000-\r\n");
  EXPECT_EQ(open_end.status, 206);
  EXPECT_TRUE(open_end.body == want.substr(5000000));
  auto suffix = http_get(server_->port(), p, "Range: bytes=-10\r\n");
  EXPECT_EQ(suffix.status, 206);
  EXPECT_EQ(suffix.body, want.substr(want.size() - 10));
  auto several = http_get(server_->port(), p, "Range: bytes=0-1,10-11\r\n");
  EXPECT_TRUE(several.status == 200 || several.status == 206) << several.head;
  // A range that starts at or past the end is refused with the size, never answered whole.
  for (const std::string& range : {"bytes=" + total + "-", "bytes=" + total + "-" + total + "0",
                                  std::string("bytes=-0")}) {
    auto past = http_get(server_->port(), p, "Range: " + range + "\r\n");
    EXPECT_EQ(past.status, 416) << range;
    EXPECT_NE(past.head.find("Content-Range: bytes */" + total), std::string::npos) << past.head;
    EXPECT_TRUE(past.body.empty()) << range;
  }
  auto last = http_get(server_->port(), p, "Range: bytes=" + std::to_string(want.size() - 1) + "-\r\n");
  EXPECT_EQ(last.status, 206);
  EXPECT_EQ(last.body, want.substr(want.size() - 1));
  auto head = http_get(server_->port(), p, "", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  fs::remove_all(dir);
}

// Media inside an archive is streamed from the archive by range, never held in memory: ranges
// anywhere in a compressed entry and in a stored one are byte-exact.
TEST_F(MediaServerTest, ArchiveMediaIsStreamedByRange) {
  const fs::path dir = fs::temp_directory_path() / ("kl-media-zip-" + std::to_string(::getpid()));
  const std::string want = media_payload();
  const std::string zip = make_media_zip(dir, want);
  ASSERT_FALSE(zip.empty());

  const std::string total = std::to_string(want.size());
  struct Case {
    const char* range;
    int status;
    std::size_t first, length;
  };
  const std::size_t n = want.size();
  const Case cases[] = {
      {"bytes=1500000-1599999", 206, 1500000, 100000},  // the middle
      {"bytes=0-1048575", 206, 0, 1048576},             // then the ranges that follow it
      {"bytes=1048576-2097151", 206, 1048576, 1048576},
      {"bytes=2097152-", 206, 2097152, n - 2097152},
      {"bytes=-10", 206, n - 10, 10},
      {"bytes=700000-700000", 206, 700000, 1},  // backwards again
      {"bytes=0-1,10-11", 200, 0, n},           // several ranges: the whole entry
      {"bytes=9999999-", 416, 0, 0},            // past the end: refused, with the size
      {"bytes=-0", 416, 0, 0},                  // an empty suffix cannot be satisfied either
      {nullptr, 200, 0, n},
  };
  for (const char* entry : {"v/clip.mp4", "raw.webm"}) {
    SCOPED_TRACE(entry);
    auto doc = open_archive_entry_path(*core_, zip, entry);
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_EQ(doc->meta.engine, EngineKind::Media);
    EXPECT_FALSE(doc->in_memory());
    EXPECT_EQ(doc->meta.file.size, want.size());
    const std::string p = path_of(doc->doc_id);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.range ? c.range : "whole");
      auto a = http_get(server_->port(), p,
                        c.range ? fmt::format("Range: {}\r\n", c.range) : std::string());
      EXPECT_EQ(a.status, c.status) << a.head;
      EXPECT_TRUE(a.body == want.substr(c.first, c.length)) << a.body.size();
      if (c.status == 416) {
        EXPECT_NE(a.head.find("Content-Range: bytes */" + total), std::string::npos) << a.head;
      }
      if (c.status == 206) {
        EXPECT_NE(a.head.find(fmt::format("Content-Range: bytes {}-{}/{}", c.first,
                                          c.first + c.length - 1, total)),
                  std::string::npos)
            << a.head;
      }
    }
    auto head = http_get(server_->port(), p, "", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_NE(head.head.find("Content-Length: " + total), std::string::npos) << head.head;
    EXPECT_TRUE(head.body.empty());
  }
  fs::remove_all(dir);
}

// A seek far into a compressed entry is positioned off the server's thread: while it is held
// on its worker, other requests are answered; then the seek is answered too, exactly.
TEST_F(MediaServerTest, FarSeekInAnEntryDoesNotHoldOtherRequests) {
  const fs::path dir = fs::temp_directory_path() / ("kl-media-seek-" + std::to_string(::getpid()));
  const std::string want = media_payload();
  const std::string zip = make_media_zip(dir, want);
  ASSERT_FALSE(zip.empty());
  auto far = open_archive_entry_path(*core_, zip, "v/clip.mp4");
  auto near = open_archive_entry_path(*core_, zip, "raw.webm");
  ASSERT_TRUE(far && near);

  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::atomic<int> opens{0};
  server_->set_entry_open_hook([&](const std::string& entry) {
    if (entry != "v/clip.mp4" || opens++ > 0) return;
    entered.set_value();
    released.wait();
  });

  std::mutex order_lock;
  std::vector<std::string> order;
  auto done = [&](std::string what) {
    std::lock_guard g(order_lock);
    order.push_back(std::move(what));
  };
  const std::string far_path = path_of(far->doc_id);
  HttpAnswer far_answer;
  std::thread seeker([&] {
    far_answer = http_get(server_->port(), far_path, "Range: bytes=3000000-3000099\r\n");
    done("far");
  });
  entered.get_future().wait();
  // The far seek is held on its worker now; these are answered meanwhile.
  auto stored = http_get(server_->port(), path_of(near->doc_id), "Range: bytes=100-199\r\n");
  done("stored entry");
  auto head = http_get(server_->port(), far_path, "", "HEAD");
  done("head");
  release.set_value();
  seeker.join();

  EXPECT_EQ(order, (std::vector<std::string>{"stored entry", "head", "far"}));
  EXPECT_EQ(stored.status, 206);
  EXPECT_TRUE(stored.body == want.substr(100, 100));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(far_answer.status, 206) << far_answer.head;
  EXPECT_TRUE(far_answer.body == want.substr(3000000, 100)) << far_answer.body.size();
  fs::remove_all(dir);
}

// A stream whose bytes are their own offsets (mod 256); counts what it reads, including the
// bytes an opening at an offset passes over, as a compressed entry would inflate them.
struct CountingStream final : EntryStream {
  std::uint64_t at;
  std::uint64_t* read_total;
  CountingStream(std::uint64_t offset, std::uint64_t* total) : at(offset), read_total(total) {
    *read_total += offset;
  }
  ReaderResult<std::size_t> read(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = std::uint8_t(at++ & 0xFF);
    *read_total += out.size();
    return out.size();
  }
};

TEST(EntryStreamCacheTest, SequentialRangesGoOnFromTheKeptStream) {
  EntryStreamCache cache;
  std::uint64_t read_total = 0;
  int opens = 0;
  auto opener = [&](std::uint64_t offset) -> ReaderResult<std::unique_ptr<EntryStream>> {
    ++opens;
    return std::make_unique<CountingStream>(offset, &read_total);
  };
  auto first_byte = [](EntryStream& s) {
    std::uint8_t b = 0;
    EXPECT_TRUE(s.read(std::span(&b, 1)));
    return b;
  };
  // Ranges of 1 MiB one after the other, from 10 MiB on: one opening, one pass.
  std::uint64_t at = 10 << 20;
  for (int i = 0; i < 8; ++i) {
    auto s = cache.take("a", at, opener);
    ASSERT_TRUE(s);
    std::vector<std::uint8_t> piece(1 << 20);
    ASSERT_TRUE((*s)->read(piece));
    EXPECT_EQ(piece[0], std::uint8_t(at & 0xFF));
    at += piece.size();
    cache.put("a", at, std::move(*s));
  }
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(read_total, at);
  // A little further on: passed forward. Far on, or backwards, or another entry: opened.
  struct Case {
    const char* key;
    std::uint64_t offset;
    int opens_after;
  };
  const Case cases[] = {{"a", at + 1000, 1}, {"a", at + (64 << 20), 2}, {"a", 5, 3}, {"b", at, 4}};
  for (const auto& c : cases) {
    auto s = cache.take(c.key, c.offset, opener);
    ASSERT_TRUE(s);
    EXPECT_EQ(first_byte(**s), std::uint8_t((c.offset) & 0xFF));
    EXPECT_EQ(opens, c.opens_after) << c.key << " " << c.offset;
    cache.put(c.key, c.offset + 1, std::move(*s));
  }
  for (int i = 0; i < 6; ++i) cache.put("c", i, std::make_unique<CountingStream>(i, &read_total));
  EXPECT_EQ(cache.size(), EntryStreamCache::kSlots);
}

TEST_F(MediaServerTest, OnlyMediaDocumentsAreServed) {
  auto zip =
      open_document(*core_, FileRef{media_fixture("reader-views/parts.zip"), "parts.zip", "zip", 0, 0});
  ASSERT_TRUE(zip);
  EXPECT_EQ(http_get(server_->port(), path_of(zip->doc_id)).status, 404);
}

TEST_F(MediaServerTest, ListensOnLoopbackOnly) {
  // The kernel's table of listening sockets: this port only on 127.0.0.1.
  std::ifstream tcp("/proc/net/tcp");
  std::string line, port_hex = fmt::format("{:04X}", server_->port());
  bool listening_on_loopback = false, listening_elsewhere = false;
  while (std::getline(tcp, line)) {
    if (line.find(":" + port_hex + " ") == std::string::npos ||
        line.find(" 0A ") == std::string::npos)
      continue;
    (line.find("0100007F:" + port_hex) != std::string::npos ? listening_on_loopback
                                                            : listening_elsewhere) = true;
  }
  EXPECT_TRUE(listening_on_loopback);
  EXPECT_FALSE(listening_elsewhere);
}

// reader_page_url answers the media address for media documents.
class MediaUrlTest : public testing::AppFixture {};

TEST_F(MediaUrlTest, PageUrlOfAMediaDocumentIsTheServersAddress) {
  auto core = builtin_engines(std::shared_ptr<ThumbStore>{});
  ASSERT_TRUE(core);
  start();
  state_->reader = *core;
  register_reader_commands(dispatcher_->registry());
  const std::string path = media_fixture("reader-views/clip-vp9.webm");
  auto rec = ok(
      "reader_open_document",
      nlohmann::json{
          {"file",
           {{"path", path}, {"name", "clip-vp9.webm"}, {"ext", "webm"}, {"size", 0}, {"mtime", 0}}}}
          .dump());
  const std::string id = rec["docId"];
  auto url =
      ok("reader_page_url", nlohmann::json{{"docId", id}, {"page", 1}, {"zoom", 100}}.dump());
  auto server = shared_media_server(*core);
  ASSERT_TRUE(server);
  EXPECT_EQ(url, (*server)->url_for(id));
  const std::string p = url.get<std::string>().substr((*server)->origin().size());
  auto got = http_get((*server)->port(), p, "Range: bytes=0-99\r\n");
  EXPECT_EQ(got.status, 206);
  EXPECT_EQ(got.body, file_bytes(path).substr(0, 100));
}

}  // namespace
}  // namespace kl
