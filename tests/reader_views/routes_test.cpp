// The `tl` resource route for office pictures and archive entries, and the asset route,
// without a window: requests in, status, headers and bodies out (printed in the test log).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "reader/builtin/builtin_engines.hpp"
#include "reader/core/documents.hpp"
#include "app/asset_scope.hpp"
#include "services/reader_protocol/asset_route.hpp"
#include "services/reader_protocol/office_parts.hpp"
#include "services/reader_protocol/reader_protocol.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;

// Requests are built from URIs and passed straight to route_reader_request or serve_asset_request.
// For the first, a document must be registered or opened beforehand, since the URI names it by id;
// the fixture supplies the core, the picture cache and the options that tie them together. A
// response carries its bytes either in the body or in a stream, and drain reads both kinds. The
// asset route needs no document: a permit callback decides which paths it may serve.
std::string routes_fixture(const std::string& name) {
  return std::string(KL_FIXTURES_DIR) + "/" + name;
}

// This looks at the held body only; for a streamed response use drain.
std::string text(const ReaderResponse& r) {
  return std::string(r.body.begin(), r.body.end());
}

// The whole body of a response, streamed or not.
Bytes drain(const ReaderResponse& r) {
  if (!r.stream) return r.body;
  Bytes out;
  // The buffer is much smaller than the large entries, so a 200,000-byte stream takes at least 29
  // reads and their joins are tested too.
  std::uint8_t buf[7000];
  while (out.size() < r.stream->length) {
    // The last read is cut to what is left of the range, so bytes after its end are not asked for.
    auto got = r.stream->source->read(
        std::span(buf, std::min<std::size_t>(sizeof buf, r.stream->length - out.size())));
    EXPECT_TRUE(got);
    // An error or an early end leaves the result short, so the caller's comparison fails instead
    // of the loop running on.
    if (!got || *got == 0) break;
    out.insert(out.end(), buf, buf + *got);
  }
  return out;
}

// Gives the bytes expected at offset `from` in an entry where each byte is its own offset mod 256.
// counting(150000, 100) starts at 240 and wraps to 0 after 16 bytes.
Bytes counting(std::size_t from, std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t((from + i) % 256);
  return b;
}

class PartRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto core = builtin_engines(std::shared_ptr<ThumbStore>{});
    ASSERT_TRUE(core) << core.error();
    core_ = *core;
    // The options point at the fixture's own cache, so tests can inspect what a request left
    // there. cache_ is declared before opts_ and therefore outlives it.
    opts_.office_cache = &cache_;
  }

  // An office document registered as the office engine would (the route reads it itself).
  std::string register_office(const std::string& path) {
    Document d;
    d.meta.file = FileRef{path, fs::path(path).filename().string(), "docx", 1, 1};
    // The id comes from the path and is stored both in the document and in its meta; the returned
    // copy goes into the request URIs.
    d.doc_id = d.meta.doc_id = doc_id_for_path(path);
    d.meta.engine = EngineKind::Office;
    d.meta.kind = DocKind::Text;
    EXPECT_TRUE(register_document(*core_, d).has_value());
    return d.doc_id;
  }

  ReaderResponse get(const std::string& uri, std::optional<std::string> range = std::nullopt) {
    ResponseHeaders headers;
    if (range) headers.emplace_back("Range", *range);
    auto res = route_reader_request(*core_, reader_request_from_uri(uri, headers), opts_);
    std::cout << uri << (range ? "  Range: " + *range : "") << "\n  " << res.status;
    for (const auto& [k, v] : res.headers) std::cout << "\n  " << k << ": " << v;
    // Only the body of a 404 is printed, because it is a message; other bodies may be binary or
    // streamed.
    if (res.status == 404) std::cout << "\n  " << text(res);
    std::cout << (res.stream ? "\n  (streamed)" : "") << "\n";
    return res;
  }

  ReaderCorePtr core_;
  OfficeImageCache cache_;
  ReaderProtocolOptions opts_;
};

TEST_F(PartRoutes, OfficePictureWithAndWithoutRange) {
  const auto id = register_office(routes_fixture("reader-views/pictures.docx"));
  const std::string base = "tl://localhost/doc/" + id + "/res/";
  auto whole = get(base + "word/media/image1.png");
  ASSERT_EQ(whole.status, 200) << text(whole);
  EXPECT_EQ(whole.header("Content-Type"), "image/png");
  EXPECT_EQ(whole.header("Cache-Control"), "max-age=3600");
  auto part = get(base + "word/media/image1.png", "bytes=0-99");
  EXPECT_EQ(part.status, 206);
  // The requested end, 99, is expected to be cut to the picture's last byte: one of 70 bytes would
  // answer "bytes 0-69/70".
  EXPECT_EQ(part.header("Content-Range"), "bytes 0-" + std::to_string(whole.body.size() - 1) + "/" +
                                              std::to_string(whole.body.size()));
  // header() gives an empty string for an absent header: the partial answer carries no caching
  // rule, unlike the whole one.
  EXPECT_EQ(part.header("Cache-Control"), "");
  // Another letter case finds the part, cached under the case asked for.
  auto upper = get(base + "WORD/media/IMAGE1.PNG");
  EXPECT_EQ(upper.status, 200);
  EXPECT_EQ(upper.body, whole.body);
  // One part now has two entries, one for each spelling; the range request added none, as it used
  // the spelling already cached.
  EXPECT_EQ(cache_.size(), 2u);
  auto missing = get(base + "word/media/none.png");
  EXPECT_EQ(text(missing), "无法打开该文件: 文档中没有该图片部件：word/media/none.png");
}

TEST_F(PartRoutes, OfficeCacheKeepsSixtyFourPartsOldestOutFirst) {
  const auto id = register_office(routes_fixture("reader-views/pictures.docx"));
  const std::string base = "tl://localhost/doc/" + id + "/res/word/media/n";
  // These are 65 parts, n0 to n64, one more than the cache keeps, so exactly n0 must go while n1
  // stays.
  for (int i = 0; i < 65; ++i)
    ASSERT_EQ(route_reader_request(
                  *core_, reader_request_from_uri(base + std::to_string(i) + ".png", {}), opts_)
                  .status,
              200);
  EXPECT_EQ(cache_.size(), 64u);
  // A cache key is the document path, a NUL byte and the part name. The NUL has to be built with
  // std::string(1, '\0'), since a "\0" literal would be appended as an empty string.
  const std::string first =
      routes_fixture("reader-views/pictures.docx") + std::string(1, '\0') + "word/media/n0.png";
  EXPECT_FALSE(cache_.get(first));
  EXPECT_TRUE(cache_.get(routes_fixture("reader-views/pictures.docx") + std::string(1, '\0') +
                         "word/media/n1.png"));
}

// Bytes this process has read through system calls so far.
std::uint64_t bytes_read_by_process() {
  // rchar counts the bytes handed over by read calls even when they come from the page cache, so
  // the figure does not depend on whether the file was cached. Reads through a memory mapping are
  // not in it.
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// The pictures of one document come from its package opened once: serving them reads the
// asked parts, not the whole package again for each. A package changed on disk is opened anew.
TEST_F(PartRoutes, OfficePicturesReadTheirPartsNotTheWholePackage) {
  const fs::path dir = fs::temp_directory_path() / ("kl-office-pkg-" + std::to_string(::getpid()));
  // A folder left behind by an earlier process with the same id would otherwise mix into this run.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string docx = (dir / "big.docx").string();
  auto make = [&](const char* mark) {
    // zipfile stores entries uncompressed by default, so the random padding makes the package a
    // little over 24 MiB. Each picture is only its mark and number repeated: image3 is "old3" a
    // hundred times, 400 bytes.
    const std::string cmd =
        "python3 -c \"import zipfile,os,sys; z=zipfile.ZipFile(sys.argv[1],'w'); "
        "z.writestr('word/media/padding.bin', os.urandom(24<<20)); "
        "[z.writestr('word/media/image%d.png' % i, (sys.argv[2] + str(i)) * 100) "
        "for i in range(12)]; z.close()\" '" + docx + "' " + mark;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  };
  make("old");
  const auto id = register_office(docx);
  const std::string base = "tl://localhost/doc/" + id + "/res/word/media/image";
  const std::uint64_t package_size = fs::file_size(docx);
  // The count starts after registration but before the first picture, so opening the package is
  // part of what is measured. The limit below is about 6 MiB, while ten full reads would come to
  // about 240 MiB.
  const std::uint64_t before = bytes_read_by_process();
  for (int i = 0; i < 10; ++i) {
    auto r = route_reader_request(*core_, reader_request_from_uri(base + std::to_string(i) + ".png", {}), opts_);
    ASSERT_EQ(r.status, 200) << text(r);
    // The loop stops at 9 so that the number stays one digit and four characters hold the whole
    // mark.
    EXPECT_EQ(text(r).substr(0, 4), "old" + std::to_string(i));
  }
  // Ten pictures used to read the 24 MiB package ten times.
  EXPECT_LT(bytes_read_by_process() - before, package_size / 4);

  // The file is replaced (another size, another stamp): its next picture comes from it.
  make("newer");
  // Picture 11 was not requested before, so it cannot come from the picture cache; it has to be
  // read from the replaced package under the same document id.
  auto fresh = route_reader_request(*core_, reader_request_from_uri(base + "11.png", {}), opts_);
  ASSERT_EQ(fresh.status, 200);
  EXPECT_EQ(text(fresh).substr(0, 7), "newer11");
  fs::remove_all(dir);
}

TEST(OfficeImageCache, APartOverTheByteBoundEvictsEverythingItselfIncluded) {
  OfficeImageCache cache;
  cache.insert("a", make_shared_bytes(Bytes(10)));
  // Eviction goes on until the total is within the bound. Dropping "a" is not enough, as "big"
  // alone is one byte over, so it goes too and the cache ends empty.
  cache.insert("big", make_shared_bytes(Bytes(kOfficePartBytes + 1)));
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.total_bytes(), 0u);
  cache.insert("b", make_shared_bytes(Bytes(5)));
  cache.insert("b", make_shared_bytes(Bytes(7)));  // present: nothing inserted
  // The total stays 5, neither 7 nor 12: a second insert under a present key changes neither the
  // bytes nor the count.
  EXPECT_EQ(cache.total_bytes(), 5u);
}

TEST_F(PartRoutes, ArchiveEntryWithAndWithoutRange) {
  auto zip =
      open_document(*core_, FileRef{routes_fixture("reader-views/parts.zip"), "parts.zip", "zip", 0, 0});
  ASSERT_TRUE(zip) << zip.error().message;
  const std::string base = "tl://localhost/doc/" + zip->doc_id + "/res/";
  auto whole = get(base + "a.txt");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, counting(0, 100));
  auto part = get(base + "a.txt", "bytes=0-99");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.header("Content-Range"), "bytes 0-99/100");
  // A suffix range counts from the end: the last 10 of 100 bytes are offsets 90 to 99.
  auto tail = get(base + "a.txt", "bytes=-10");
  EXPECT_EQ(tail.body, counting(90, 10));
  // The entry name is one escaped piece of the URI: it decodes to "img/p q.png", with the slash
  // belonging to the name.
  auto pic = get(base + "img%2Fp%20q.png");
  EXPECT_EQ(pic.status, 200);
  EXPECT_EQ(pic.header("Content-Type"), "image/png");
}

TEST_F(PartRoutes, LargeArchiveEntriesAreStreamedByRange) {
  auto zip =
      open_document(*core_, FileRef{routes_fixture("reader-views/parts.zip"), "parts.zip", "zip", 0, 0});
  ASSERT_TRUE(zip);
  auto sevenz =
      open_document(*core_, FileRef{routes_fixture("reader-views/parts.7z"), "parts.7z", "7z", 0, 0});
  ASSERT_TRUE(sevenz) << sevenz.error().message;
  opts_.held_entry_bytes = 1000;  // the 200,000-byte entries count as large here
  // The pairs hold pointers into zip and sevenz, which must stay alive for the whole loop.
  for (const auto& [doc, name] : {std::pair{&*zip, "big.bin"}, std::pair{&*zip, "deflated.bin"},
                                  std::pair{&*sevenz, "big.bin"}}) {
    SCOPED_TRACE(doc->meta.file.name + " " + name);
    const std::string uri = "tl://localhost/doc/" + doc->doc_id + "/res/" + name;
    auto whole = get(uri);
    EXPECT_EQ(whole.status, 200);
    ASSERT_TRUE(whole.stream);
    // When a stream is set the body is empty, so code that handles a response must check the
    // stream first, as drain does.
    EXPECT_TRUE(whole.body.empty());
    EXPECT_EQ(drain(whole), counting(0, 200000));
    auto mid = get(uri, "bytes=150000-150099");
    EXPECT_EQ(mid.status, 206);
    EXPECT_EQ(mid.header("Content-Range"), "bytes 150000-150099/200000");
    EXPECT_EQ(drain(mid), counting(150000, 100));
    // An open range runs to the end of the entry: from 199990 that leaves 10 of the 200,000 bytes.
    auto open_end = get(uri, "bytes=199990-");
    EXPECT_EQ(drain(open_end), counting(199990, 10));
  }
}

TEST(AssetRoute, ServesOnlyAllowedFilesByRealpath) {
  const fs::path dir = fs::temp_directory_path() / ("kl-asset-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "ok");
  { std::ofstream(dir / "ok" / "a b.css") << "body{}0123456789"; }
  { std::ofstream(dir / "secret.txt") << "no"; }
  // The link lies inside the allowed folder but its target does not, so a check of the requested
  // path alone would let it through.
  fs::create_symlink(dir / "secret.txt", dir / "ok" / "link.txt");
  // The permit compares against this folder in resolved form; the temp directory may itself be
  // reached through a link.
  const fs::path allowed = fs::canonical(dir / "ok");
  // For "a b.css" in the folder the relative path is "a b.css" and it passes; for secret.txt it is
  // "../secret.txt", whose first part is "..", and it is refused. An empty result means no
  // relative path exists.
  AssetPermit permit = [&](const fs::path& p) {
    auto rel = p.lexically_relative(allowed);
    return !rel.empty() && *rel.begin() != "..";
  };
  auto req = [&](const std::string& path, std::optional<std::string> range = std::nullopt) {
    ResponseHeaders h;
    // The header name is in lower case here and capitalised in the PartRoutes tests; both must be
    // recognised.
    if (range) h.emplace_back("range", *range);
    return serve_asset_request(reader_request_from_uri("asset://localhost" + path, h), permit);
  };
  const std::string ok_path = (allowed / "a%20b.css").string();
  auto r = req(ok_path);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "text/css");
  EXPECT_EQ(text(r), "body{}0123456789");
  // "body{}" fills bytes 0 to 5, so bytes 6 and 7 are "01".
  auto ranged = req(ok_path, "bytes=6-7");
  EXPECT_EQ(ranged.status, 206);
  EXPECT_EQ(text(ranged), "01");
  // Refusals answer 404, the same as a file that does not exist.
  EXPECT_EQ(req((allowed / "link.txt").string()).status, 404);
  EXPECT_EQ(req((allowed / ".." / "secret.txt").string()).status, 404);
  EXPECT_EQ(req((allowed / "none.css").string()).status, 404);
  EXPECT_EQ(req(allowed.string()).status, 404);  // a folder
  fs::remove_all(dir);
}

TEST(AssetRoute, AGrantedFileOpensNoneOfItsNeighbours) {
  const fs::path dir = fs::temp_directory_path() / ("kl-asset-file-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  { std::ofstream(dir / "shown.png") << "PNG0"; }
  { std::ofstream(dir / "sibling.png") << "PNG1"; }
  { std::ofstream(dir / "notes.txt") << "t"; }
  AssetScope scope;
  ASSERT_TRUE(scope.allow_file(dir / "shown.png"));
  EXPECT_FALSE(scope.allow_file(dir / "sub"));  // a folder is no file grant
  // The permit refers to scope rather than copying it, so scope must outlive every request that
  // uses it.
  const AssetPermit permit = [&](const fs::path& p) { return scope.permits(p); };
  // The path goes into the URI unescaped, which works because the names used here hold no
  // character that needs escaping.
  auto status = [&](const fs::path& p) {
    return serve_asset_request(reader_request_from_uri("asset://localhost" + p.string(), {}), permit).status;
  };
  auto shown = serve_asset_request(reader_request_from_uri("asset://localhost" + (dir / "shown.png").string(), {}), permit);
  EXPECT_EQ(shown.status, 200);
  EXPECT_EQ(shown.header("Content-Type"), "image/png");
  EXPECT_EQ(text(shown), "PNG0");
  // The list includes the folder that holds the granted file: a grant for a file does not extend
  // to its parent.
  for (const fs::path& p : {dir / "sibling.png", dir / "notes.txt", dir / "sub", dir})
    EXPECT_EQ(status(p), 404) << p;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kl
