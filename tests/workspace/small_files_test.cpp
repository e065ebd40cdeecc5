// file_exists, path_is_dir, list_dir, file_stamp and sha256_file.
#include <sys/stat.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include "workspace/workspace_fixture.hpp"

namespace kl::testing {
namespace {

using Json = nlohmann::json;

class SmallFiles : public WorkspaceFixture {};

TEST_F(SmallFiles, ExistsAndIsDir) {
  const std::string f = put("a.txt", "x");
  const std::string folder = (dir_ / "files").string();
  // Both checks follow links: a link to a file answers like the file, and a link whose target is
  // gone answers false to both.
  fs::create_symlink(f, dir_ / "files" / "link");
  fs::create_symlink(dir_ / "files" / "gone", dir_ / "files" / "dangling");
  struct Case {
    std::string path;
    bool exists, is_dir;
  };
  // file_exists means a file here, so a folder gives false even though it is there. An empty path
  // is a plain false, not an error.
  for (const auto& c : std::vector<Case>{{f, true, false},
                                         {folder, false, true},
                                         {folder + "/link", true, false},
                                         {folder + "/dangling", false, false},
                                         {folder + "/missing", false, false},
                                         {"", false, false}}) {
    EXPECT_EQ(ok("file_exists", path_args(c.path)), c.exists) << c.path;
    EXPECT_EQ(ok("path_is_dir", path_args(c.path)), c.is_dir) << c.path;
  }
}

TEST_F(SmallFiles, ListDirOrdersFoldersThenFilesByLowerCasedName) {
  // The mix is chosen for the ordering: "Zeta" must follow "sub" although 'Z' is below 's' in
  // bytes, and "A.txt" must follow ".hidden". A link to a folder is grouped with the folders, a
  // dangling link with the files.
  const fs::path root = dir_ / "files";
  put("b.txt", "");
  put("A.txt", "");
  put(".hidden", "");
  fs::create_directories(root / "Zeta");
  fs::create_directories(root / "sub");
  fs::create_symlink(root / "sub", root / "link-to-sub");
  fs::create_symlink(root / "gone", root / "dangling");
  put("Ärger.txt", "");
  put("ärger2.txt", "");
  put("bad\xff.txt", "");   // not UTF-8: shown with U+FFFD, its path escaped to open it
  put("q\"b\\.txt", "");  // escaped in the JSON text
  auto entry = [&](const std::string& name, bool is_dir) {
    return Json{{"name", name}, {"path", (root / name).string()}, {"isDir", is_dir}};
  };
  const Json expected = Json::array({entry("link-to-sub", true), entry("sub", true), entry("Zeta", true),
                                     entry(".hidden", false), entry("A.txt", false), entry("b.txt", false),
                                     Json{{"name", "bad\uFFFD.txt"},
                                          {"path", "file://" + root.string() + "/bad%FF.txt"},
                                          {"isDir", false}},
                                     entry("dangling", false),
                                     entry("q\"b\\.txt", false), entry("Ärger.txt", false), entry("ärger2.txt", false)});
  EXPECT_EQ(ok("list_dir", path_args(root.string())), expected);
  // A folder whose own name is not UTF-8 is given escaped; its entries' paths come back escaped.
  const fs::path odd = dir_ / "d\xe9";
  fs::create_directories(odd);
  std::ofstream(odd / "x.txt") << "x";
  // The escaped form works in both directions: the command accepts it as its argument and answers
  // entry paths that can be passed back in. "x.txt" needs no escaping itself, but its path
  // inherits %E9 from the folder.
  EXPECT_EQ(ok("list_dir", path_args("file://" + dir_.string() + "/d%E9")),
            Json::array({Json{{"name", "x.txt"},
                              {"path", "file://" + dir_.string() + "/d%E9/x.txt"},
                              {"isDir", false}}}));
  // A trailing separator is not doubled.
  EXPECT_EQ(ok("list_dir", path_args(root.string() + "/"))[0]["path"], (root / "link-to-sub").string());
  // The answer keeps its key order.
  EXPECT_TRUE(call("list_dir", path_args(root.string())).json.starts_with(R"([{"name":"link-to-sub","path":")"));
}

TEST_F(SmallFiles, ListDirFailuresAreBareStrings) {
  const std::string f = put("a.txt", "x");
  // The error is a JSON string, not the object with kind and message that file_stamp gives. A file
  // in place of a folder and a missing path produce different system errors, 20 and 2.
  EXPECT_EQ(err("list_dir", path_args(f)), Json("读不了这个目录：路径中有一段不是目录 (os error 20)"));
  EXPECT_EQ(err("list_dir", path_args(f + "-missing")), Json("读不了这个目录：找不到文件或目录 (os error 2)"));
}

TEST_F(SmallFiles, FileStamp) {
  const std::string f = put("a.txt", "hello");
  // The pair is access time, then modification time, each in seconds and microseconds. The answer
  // is in whole milliseconds: 1700000000 s and 123456 µs become 1700000000123, and the last 456 µs
  // are dropped.
  struct timeval times[2] = {{1700000000, 123456}, {1700000000, 123456}};
  ASSERT_EQ(::utimes(f.c_str(), times), 0);
  EXPECT_EQ(call("file_stamp", path_args(f)).json, R"({"mtime":1700000000123,"size":5})");
  // A time before 1970 has no value in the answer and becomes null, while the size is still given.
  struct timeval old[2] = {{-100, 0}, {-100, 0}};
  ASSERT_EQ(::utimes(f.c_str(), old), 0);
  EXPECT_EQ(call("file_stamp", path_args(f)).json, R"({"mtime":null,"size":5})");
  // Folders are stamped too. Their size depends on the file system, so only its type is checked.
  EXPECT_EQ(ok("file_stamp", path_args((dir_ / "files").string()))["size"].is_number(), true);
  auto e = err("file_stamp", path_args(f + "-missing"));
  EXPECT_EQ(e["kind"], "notfound");
  EXPECT_EQ(e["message"], "无法访问文件：找不到文件或目录 (os error 2)");
  const std::string fifo = (dir_ / "files" / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The FIFO's time is the moment of creation, so only the nine characters up to the value are
  // compared. An answer at all shows the command did not wait for a writer.
  EXPECT_EQ(call("file_stamp", path_args(fifo)).json.substr(0, 9), R"({"mtime":)");
}

TEST_F(SmallFiles, Sha256) {
  // An empty file is valid input and gives the standard digest of zero bytes.
  EXPECT_EQ(ok("sha256_file", path_args(put("empty", ""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(ok("sha256_file", path_args(put("abc", "abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // There is no end of data to hash up to in a FIFO without a writer, so it must be refused rather
  // than read.
  const std::string fifo = (dir_ / "files" / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(err("sha256_file", path_args(fifo)),
            app_error_json("io", "无法读取文件：这不是普通文件（管道、套接字或设备）"));
  EXPECT_EQ(err("sha256_file", path_args((dir_ / "files").string())), app_error_json("io", "无法读取文件：这是一个目录 (os error 21)"));
}

}  // namespace
}  // namespace kl::testing
