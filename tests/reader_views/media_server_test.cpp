// The loopback media server: a registered media document by byte range, everything else 404.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "app/app_fixture.hpp"
#include "commands/reader/reader_commands.hpp"
#include "reader/builtin/builtin_engines.hpp"
#include "reader/core/documents.hpp"
#include "services/media_server/media_server.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) {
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
  const std::string path = fixture("reader-views/clip-h264.mp4");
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
  auto head = http_get(server_->port(), p, "", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  fs::remove_all(dir);
}

TEST_F(MediaServerTest, OnlyMediaDocumentsAreServed) {
  auto zip =
      open_document(*core_, FileRef{fixture("reader-views/parts.zip"), "parts.zip", "zip", 0, 0});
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
  const std::string path = fixture("reader-views/clip-vp9.webm");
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
