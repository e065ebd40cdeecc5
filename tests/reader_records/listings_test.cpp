// Folder listings through the dispatcher.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>

#include "reader_records/records_fixture.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RecordsFixture;

using Names = std::vector<std::string>;

class ListingsTest : public RecordsFixture {
 protected:
  // Only path and name are real here. The extension, size and time are blank, so the values the
  // tests expect, such as "pdf" and 8, have to come from the listing itself.
  static std::string file_arg(const fs::path& p) {
    return json{{"file",
                 {{"path", p.string()},
                  {"name", p.filename().string()},
                  {"ext", ""},
                  {"size", 0},
                  {"mtime", 0}}}}
        .dump();
  }
  std::vector<std::string> names(const json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e["name"]);
    return out;
  }
};

TEST_F(ListingsTest, DocumentsBesideAFileInNameOrder) {
  const fs::path d = dir_ / "docs";
  write_file(d / "c.xyz", "????");
  write_file(d / "B.txt", "hello");
  write_file(d / "a.pdf", "%PDF-1.7");
  write_file(d / "PHOTO.JPG", "x");
  fs::create_directories(d / "d");
  auto list = ok("reader_list_folder_docs", file_arg(d / "a.pdf"));
  // Order ignores case; plain byte order would put B.txt and PHOTO.JPG before a.pdf. The unknown
  // type c.xyz is listed but marked unsupported, and the subfolder d is left out.
  EXPECT_EQ(names(list), (Names{"a.pdf", "B.txt", "c.xyz", "PHOTO.JPG"}));
  const json first = {{"path", (d / "a.pdf").string()},
                      {"name", "a.pdf"},
                      {"ext", "pdf"},
                      {"size", 8},
                      {"supported", true},
                      {"image", false}};
  EXPECT_EQ(list[0].dump(), first.dump());
  EXPECT_EQ(list[1]["supported"], true);
  EXPECT_EQ(list[2]["supported"], false);
  EXPECT_EQ(list[3]["ext"], "jpg");
  EXPECT_EQ(list[3]["image"], true);
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_EQ(ok("reader_list_folder_docs", file_arg(dir_ / "missing" / "x.pdf")), json::array());
}

TEST_F(ListingsTest, AFolderOf2500FilesListsTheFirst2000AndAFifoDoesNotHang) {
  const fs::path d = dir_ / "many";
  fs::create_directories(d);
  // Counting from 10000 keeps every number five digits long, so name order equals numeric order.
  for (int i = 0; i < 2500; ++i) write_file(d / ("f" + std::to_string(10000 + i) + ".txt"), "x");
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here. The
  // name a-pipe.txt sorts first, which puts it among the 2000 listed entries.
  ASSERT_EQ(::mkfifo((d / "a-pipe.txt").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((d / "z-pipe.png").c_str(), 0600), 0);
  auto docs = std::async(std::launch::async, [&] {
    return call("reader_list_folder_docs", file_arg(d / "f10000.txt"));
  });
  ASSERT_EQ(docs.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto list = json::parse(docs.get().json);
  ASSERT_EQ(list.size(), 2000u);
  EXPECT_EQ(list[0]["name"], "a-pipe.txt");
  // The extension alone would be supported; a pipe is not a document, so it is listed as
  // unsupported.
  EXPECT_EQ(list[0]["supported"], false);
  EXPECT_EQ(list[1]["name"], "f10000.txt");
  // Index 0 is the pipe, which leaves 1999 text files, f10000 to f11998. The cut therefore comes
  // after sorting and counts the pipe.
  EXPECT_EQ(list[1999]["name"], "f11998.txt");
  auto images = std::async(std::launch::async, [&] {
    return call("reader_list_folder_images", file_arg(d / "z-pipe.png"));
  });
  ASSERT_EQ(images.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // Only z-pipe.png has a picture extension. The 2501 text names that sort before it are filtered
  // out and do not push it past a limit.
  EXPECT_EQ(json::parse(images.get().json).size(), 1u);
}

TEST_F(ListingsTest, ImagesBesideAnImage) {
  const fs::path d = dir_ / "pics";
  write_file(d / "img2.png", "x");
  write_file(d / "Img10.png", "xy");
  write_file(d / "IMG_0001.CR3", "raw");
  write_file(d / "notes.txt", "x");
  fs::create_directories(d / "x.jpg");
  auto list = ok("reader_list_folder_images", file_arg(d / "img2.png"));
  // Digits compare as characters, not as numbers, so Img10 comes before img2; the underscore sorts
  // after digits, which puts IMG_0001 third. A folder named x.jpg is listed too, since the name
  // decides here, unlike in the document listing.
  EXPECT_EQ(names(list), (Names{"Img10.png", "img2.png", "IMG_0001.CR3", "x.jpg"}));
  EXPECT_EQ(list[0]["size"], 2);
  EXPECT_EQ(list[2]["ext"], "cr3");
  EXPECT_GT(list[0]["mtime"].get<std::int64_t>(), 0);
  // An archive that cannot be opened lists nothing.
  write_file(d / "bad.zip", "not a zip");
  EXPECT_EQ(ok("reader_list_folder_images", file_arg(d / "bad.zip::p1.png")), json::array());
}

TEST_F(ListingsTest, ImagesBesideAnImageInsideAnArchive) {
  write_file(dir_ / "book.zip", std::string("PK\x03\x04", 4));
  Bytes x{1, 2, 3};
  // Only pictures directly in scans/ count as neighbours, so sub/p3.jpg is dropped. The cr2, psd
  // and heic members are dropped too, although a raw CR3 file on disk is listed.
  archive_->set_archive((dir_ / "book.zip").string(), {{"scans/p2.jpg", x},
                                                       {"scans/P1.png", x},
                                                       {"scans/sub/p3.jpg", x},
                                                       {"scans/raw.cr2", x},
                                                       {"scans/x.psd", x},
                                                       {"scans/y.heic", x},
                                                       {"notes.txt", x}});
  const std::string base = (dir_ / "book.zip").string();
  struct stat st {};
  ASSERT_EQ(::stat(base.c_str(), &st), 0);
  const std::int64_t mtime =
      std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  auto list = ok("reader_list_folder_images", file_arg(base + "::scans/p2.jpg"));
  ASSERT_EQ(names(list), (std::vector<std::string>{"P1.png", "p2.jpg"}));
  EXPECT_EQ(list[1]["path"], base + "::scans/p2.jpg");
  EXPECT_EQ(list[1]["size"], 3);
  // Members have no time of their own in the list; each takes that of the archive file.
  EXPECT_EQ(list[1]["mtime"], mtime);
  // Nothing kept beside it: the requested entry alone, with size 0.
  auto self = ok("reader_list_folder_images", file_arg(base + "::notes.txt"));
  // notes.txt lies at the archive root, where there is no picture. The fallback reports size 0
  // although the entry holds three bytes.
  ASSERT_EQ(self.size(), 1u);
  EXPECT_EQ(self[0]["path"], base + "::notes.txt");
  EXPECT_EQ(self[0]["name"], "notes.txt");
  EXPECT_EQ(self[0]["size"], 0);
  // A psd member is not among the kept pictures, so it is missing from its own list.
  EXPECT_EQ(names(ok("reader_list_folder_images", file_arg(base + "::scans/x.psd"))),
            (Names{"P1.png", "p2.jpg"}));
}

}  // namespace
}  // namespace kl
