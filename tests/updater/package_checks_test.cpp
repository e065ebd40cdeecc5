// The package checks and extractors on packages written by python3 zipfile (and zip -P for
// encryption): every refusal with its text, the layout of what is written, and nothing
// written outside the staging folder.
#include "updater/package_checks.hpp"

#include <set>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "updater/update_harness.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_update::make_zip;
using testing_update::TempDir;

constexpr int kExec = 0755;
// 1100000 bytes is above the 1048576 that the size check demands, so a layout using this program
// is refused for the defect under test and not for its size.
const std::string kProgram = "elf:1100000";

// The data argument is a recipe for make_zip: after "text:" come the literal bytes, after "zeros:"
// or "elf:" a size. The execute bits in the mode are what later marks an entry as a program.
json file(std::string name, std::string data = "text:x", int mode = 0644) {
  return {{"name", std::move(name)}, {"data", std::move(data)}, {"mode", mode}};
}
json program(std::string name, std::string data = kProgram) {
  return file(std::move(name), std::move(data), kExec);
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Everything below `dir`, as relative paths.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec))
    out.insert(fs::relative(it->path(), dir).string());
  return out;
}

// tree_form passes this fixed text as the digest. It can stay the same for different packages
// because the sidecar is deleted before each call.
const std::string kDigest(64, 'a');

// Runs a package through one of two paths. zip_form takes out the program and then the lib folder,
// each with its own sidecar holding the digest; tree_form checks and unpacks the whole package in
// one call. Both put the program at exe(). The package itself lies in the staging folder, so it
// shows up in listings of it.
class Packages : public testing::Test {
 protected:
  void SetUp() override {
    staging_ = dir_.path() / "update" / "1.2.0";
    fs::create_directories(staging_);
    package_ = dir_.path() / "update" / "1.2.0" / "update.zip";
  }
  void make(const json& layout) { ASSERT_TRUE(make_zip(package_, layout)); }
  // The sidecars vouch for the package they came from: each package has its own digest.
  std::expected<void, std::string> zip_form() {
    const std::string digest = testing_update::sha256_hex(package_);
    auto r = prepare_exe_package(package_, exe(), staging_ / "pkg.zip.sha256", digest);
    if (!r) return r;
    auto libs = extract_runtime_libs(package_, staging_, staging_ / "lib.zip.sha256", digest);
    if (!libs) return std::unexpected(libs.error());
    return {};
  }
  std::expected<void, std::string> tree_form() {
    std::error_code ec;
    fs::remove(staging_ / "tree.zip.sha256", ec);  // every case prepares afresh
    return check_update_package(package_, staging_, exe(), staging_ / "tree.zip.sha256", kDigest);
  }
  fs::path exe() const { return staging_ / "kestrolane"; }
  // Nothing may appear beside the staging folder.
  void expect_nothing_outside() {
    // Whatever lies in staging is added to the expected set, so leftovers there are accepted; an
    // entry elsewhere under update, such as update/x from "../x", breaks the match.
    std::set<std::string> expected{"1.2.0"};
    for (auto& p : listing(staging_)) expected.insert("1.2.0/" + p);
    EXPECT_EQ(listing(dir_.path() / "update"), expected);
    EXPECT_EQ(listing(dir_.path()).count("x"), 0u);
  }

  TempDir dir_;
  fs::path staging_, package_;
};

TEST_F(Packages, ZipWithLibFolder) {
  // ffmpeg is executable too, but entries under lib do not count towards the one allowed program.
  // README.txt is neither program nor library and is not written.
  make({{"entries",
         {program("kestrolane"), file("lib/libpdfium.so", "text:so"),
          file("lib/ffmpeg/ffmpeg", "text:ff", kExec), file("README.txt")}}});
  ASSERT_TRUE(zip_form());
  EXPECT_EQ(mode_of(exe()), 0755u);
  EXPECT_EQ(mode_of(staging_ / "lib/libpdfium.so"), 0644u);
  EXPECT_EQ(mode_of(staging_ / "lib/ffmpeg/ffmpeg"), 0755u);
  const std::string digest = testing_update::sha256_hex(package_);
  EXPECT_EQ(testing_update::read_file(staging_ / "pkg.zip.sha256"), digest);
  EXPECT_EQ(testing_update::read_file(staging_ / "lib.zip.sha256"), digest);
  EXPECT_EQ(listing(staging_), (std::set<std::string>{"update.zip", "kestrolane", "pkg.zip.sha256",
                                                      "lib", "lib/libpdfium.so", "lib/ffmpeg",
                                                      "lib/ffmpeg/ffmpeg", "lib.zip.sha256"}));
  // A second preparation keeps what the sidecars vouch for.
  auto before = fs::last_write_time(staging_ / "lib/libpdfium.so");
  ASSERT_TRUE(zip_form());
  // An unchanged write time shows that the library was not unpacked again, because its sidecar
  // still matches the digest.
  EXPECT_EQ(fs::last_write_time(staging_ / "lib/libpdfium.so"), before);
}

TEST_F(Packages, ZipWithoutLibAndOtherProgramName) {
  make({{"entries", {program("bin/Setup"), file("bin/LIB/a.so")}}});
  // A program under another name leads to a warning on stderr and not to a refusal; it is still
  // written as kestrolane. The lib folder is found beside the program, here in bin.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(zip_form());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Kestrolane] 更新包内的 exe 叫 Setup，与预期的 kestrolane "
                     "不一致（已按包内实际文件解出）"),
            std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(exe()));
  EXPECT_TRUE(fs::is_regular_file(staging_ / "lib/a.so"));  // "LIB" matches in any case
  make({{"entries", {program("kestrolane")}}});
  fs::remove(staging_ / "lib.zip.sha256");
  ASSERT_TRUE(zip_form());
  // The lib folder of the earlier package must not survive, or it would be paired with a program
  // it did not come with.
  EXPECT_FALSE(fs::exists(staging_ / "lib"));
  EXPECT_FALSE(fs::exists(staging_ / "lib.zip.sha256"));
}

struct Refusal {
  const char* title;
  json layout;
  bool tree;
  std::string text;
};

TEST_F(Packages, Refusals) {
  // The program really has 2097152 bytes while the package declares 1048576, exactly the smallest
  // size accepted. The declared size alone would pass, so the data itself must expose the
  // mismatch.
  const json two_mib_lie = {{"name", "kestrolane"}, {"declared", 1048576}};
  // "../x" is refused in zip form although only the program and libraries would be unpacked.
  // "a/../b" stays inside the root and passes enclosed_path, but the tree path refuses it with a
  // text of its own. Rows with a wrong ELF header use 1100000 bytes to get past the size check,
  // while 1048575 is one byte short of it. 5001 files is one over the limit; TreeLayouts holds the
  // 5000 that pass.
  const std::vector<Refusal> cases = {
      {"no program", {{"entries", {file("a.txt")}}}, false, "更新包内没有程序 exe"},
      {"two programs",
       {{"entries", {program("kestrolane"), program("tool")}}},
       false,
       "更新包内程序 exe 数量不是 1"},
      {"macosx counts in zip form",
       {{"entries", {program("kestrolane"), program("__MACOSX/kestrolane")}}},
       false,
       "更新包内程序 exe 数量不是 1"},
      {"parent", {{"entries", {program("kestrolane"), file("../x")}}}, false, "更新包包含非法路径"},
      {"absolute", {{"entries", {program("kestrolane"), file("/x")}}}, false, "更新包包含非法路径"},
      {"drive", {{"entries", {program("kestrolane"), file("C:\\x")}}}, false, "更新包包含非法路径"},
      {"backslash climb",
       {{"entries", {program("kestrolane"), file("a\\..\\..\\b")}}},
       true,
       "更新包包含非法路径"},
      {"symlink",
       {{"entries", {program("kestrolane"), {{"name", "lib/x"}, {"link", "/etc/passwd"}}}}},
       false,
       "更新包包含非法路径"},
      {"symlink in tree",
       {{"entries", {program("kestrolane"), {{"name", "x"}, {"link", "/tmp"}}}}},
       true,
       "更新包包含非法路径"},
      {"declared size lie",
       {{"entries", {program("kestrolane", "elf:2097152")}},
        {"stored", true},
        {"lie", two_mib_lie}},
       false,
       "更新包内 exe 数据不完整"},
      {"declared size lie in tree",
       {{"entries", {program("kestrolane"), file("big.txt", "zeros:100000")}},
        {"lie", {{"name", "big.txt"}, {"declared", 10}}}},
       true,
       "更新包内文件数据不完整"},
      {"declared size lie in lib",
       {{"entries", {program("kestrolane"), file("lib/a.so", "zeros:100000")}},
        {"lie", {{"name", "lib/a.so"}, {"declared", 10}}}},
       false,
       "运行库文件不完整（a.so）"},
      {"encrypted",
       {{"entries", {program("kestrolane")}}, {"password", "secret"}},
       false,
       "不支持加密的更新包"},
      {"encrypted tree",
       {{"entries", {program("kestrolane")}}, {"password", "secret"}},
       true,
       "不支持加密的更新包"},
      {"method",
       {{"entries", {program("kestrolane")}}, {"method", {{"name", "kestrolane"}, {"method", 18}}}},
       false,
       "不支持的压缩方式：18"},
      {"arm64",
       {{"entries", {program("kestrolane", "elf-arm64:1100000")}}},
       false,
       "更新包的位数与当前程序不一致（包里是 ARM64，当前是 64 位），已拒绝安装"},
      {"32-bit class",
       {{"entries", {program("kestrolane", "elf32:1100000")}}},
       true,
       "更新包的位数与当前程序不一致（包里是 32 位，当前是 64 位），已拒绝安装"},
      {"i386",
       {{"entries", {program("kestrolane", "elf386:1100000")}}},
       false,
       "更新包的位数与当前程序不一致（包里是 32 位，当前是 64 位），已拒绝安装"},
      {"not elf",
       {{"entries", {program("kestrolane", "zeros:1100000")}}},
       false,
       "新版本不是 ELF 可执行文件"},
      {"program too small",
       {{"entries", {program("kestrolane", "elf:1048575")}}},
       false,
       "更新包内 exe 大小异常：1048575 字节"},
      {"deep program",
       {{"entries", {program("a/b/kestrolane")}}},
       true,
       "主程序必须在压缩包根目录或唯一的一层文件夹下"},
      {"second program beside",
       {{"entries", {program("kestrolane"), program("setup")}}},
       true,
       "更新包内主程序所在目录还有别的 exe：setup"},
      {"two unnamed",
       {{"entries", {program("x/a"), program("y/b")}}},
       true,
       "更新包内无法确定主程序（exe 不止一个）"},
      {"no main", {{"entries", {file("a.txt")}}}, true, "更新包内没有主程序"},
      {"two named",
       {{"entries", {program("kestrolane"), program("KESTROLANE")}}},
       true,
       "更新包内有多份 kestrolane"},
      {"dot-dot inside",
       {{"entries", {program("kestrolane"), file("a/../b")}}},
       true,
       "更新包内路径非法"},
      {"5001 files",
       {{"entries", {program("kestrolane")}}, {"many", {{"prefix", "f"}, {"count", 5001}}}},
       true,
       "更新包内文件数超过上限（5000）"},
      {"not a zip", {{"entries", json::array()}}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    if (std::string_view(c.title) == "not a zip") {
      testing_update::write_file(package_, "not a zip at all");
      auto r = zip_form();
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with("更新包不是有效的 zip: ")) << r.error();
      continue;
    }
    make(c.layout);
    testing::internal::CaptureStderr();
    auto r = c.tree ? tree_form() : zip_form();
    // The capture must end before the assertion below, which returns on failure: googletest allows
    // one stderr capture at a time, and one left open would abort the next.
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
    expect_nothing_outside();
    EXPECT_FALSE(fs::exists(dir_.path() / "etc"));
  }
}

TEST_F(Packages, TreeLayouts) {
  make({{"entries",
         {program("kestrolane"), file("lib/pdfium.so"), file("docs/readme.txt"),
          file("tools/run.sh", "text:#!/bin/sh", kExec)}}});
  ASSERT_TRUE(tree_form());
  EXPECT_EQ(listing(staging_ / "tree"),
            (std::set<std::string>{"lib", "lib/pdfium.so", "docs", "docs/readme.txt", "tools",
                                   "tools/run.sh"}));
  EXPECT_EQ(mode_of(staging_ / "tree/tools/run.sh"), 0755u);
  EXPECT_EQ(mode_of(staging_ / "tree/docs/readme.txt"), 0644u);
  EXPECT_EQ(mode_of(exe()), 0755u);

  // The folder holding the program becomes the root: App/lib/x.so turns into lib/x.so, and
  // other.txt, outside App, is dropped. The listing also shows that the tree of the previous
  // package is gone.
  make({{"entries", {program("App/kestrolane"), file("App/lib/x.so"), file("other.txt")}}});
  ASSERT_TRUE(tree_form());
  EXPECT_EQ(listing(staging_ / "tree"), (std::set<std::string>{"lib", "lib/x.so"}));

  // The program's name matches in any case, and a further executable is accepted here because it
  // is not in the program's own folder.
  make({{"entries", {program("KESTROLANE"), program("tools/x")}}});
  ASSERT_TRUE(tree_form());
  EXPECT_TRUE(fs::exists(staging_ / "tree/tools/x"));

  // With no entry named kestrolane, App/run is taken as the only executable within one folder of
  // the root. In Refusals x/a and y/b are both that shallow, so there the choice fails.
  make({{"entries", {program("App/run"), program("App/sub/tool")}}});
  ASSERT_TRUE(tree_form());
  EXPECT_EQ(listing(staging_ / "tree"), (std::set<std::string>{"sub", "sub/tool"}));

  // Exactly 5000 files pass. The program and the __MACOSX entry are not counted, and the latter is
  // not unpacked either.
  make({{"entries", {program("kestrolane"), file("__MACOSX/._kestrolane")}},
        {"many", {{"prefix", "f"}, {"count", 5000}}}});
  ASSERT_TRUE(tree_form());
  EXPECT_EQ(listing(staging_ / "tree").size(), 5000u);
}

// A stored entry's bytes are checked against its CRC-32, in the tree and beside the program;
// a package whose bytes differ from their checksum is refused and leaves nothing outside.
TEST_F(Packages, StoredEntriesAreCheckedAgainstTheirChecksum) {
  // A stored entry's bytes appear in the package unchanged, so this text can be found there and
  // damaged in place.
  const std::string marker = "CHECKSUM-PROBE-" + std::string(300000, 'q') + "-END";
  for (const bool tree : {true, false}) {
    SCOPED_TRACE(tree ? "tree" : "zip form");
    const std::string name = tree ? "docs/a.txt" : "lib/a.so";
    make({{"entries", {program("kestrolane"), file(name, "text:" + marker)}}, {"stored", true}});
    ASSERT_TRUE(tree ? tree_form() : zip_form());
    EXPECT_EQ(testing_update::read_file(staging_ / (tree ? "tree/docs/a.txt" : "lib/a.so")), marker);
    std::string bytes = testing_update::read_file(package_);
    const auto at = bytes.find("CHECKSUM-PROBE-");
    ASSERT_NE(at, std::string::npos);
    // Offset 200000 falls among the q's, which run from 15 to 300014, so the length stays right
    // and only the checksum can tell.
    bytes[at + 200000] = 'Q';
    testing_update::write_file(package_, bytes);
    testing::internal::CaptureStderr();
    // Both paths unpack the damaged package afresh: tree_form deletes its sidecar, and the digest
    // in zip_form changes along with the package.
    auto r = tree ? tree_form() : zip_form();
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), tree ? "解压更新包失败: CRC error" : "解压运行库失败: CRC error");
    expect_nothing_outside();
  }
}

TEST(ElfImage, HeaderChecks) {
  TempDir dir;
  // Builds a file that passes the checks if its size does, then lets patch spoil a field, so that
  // a refusal has a single cause. Bytes not set are zero, including the high halves of the
  // little-endian fields.
  auto write = [&](std::size_t size, auto patch) {
    std::string bytes(size, '\0');
    const unsigned char head[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
    std::copy(std::begin(head), std::end(head), bytes.begin());
    bytes[16] = 2;   // ET_EXEC
    bytes[18] = 62;  // x86-64
    bytes[32] = 64;  // e_phoff
    patch(bytes);
    testing_update::write_file(dir.path() / "p", bytes);
    return check_elf_image(dir.path() / "p");
  };
  auto none = [](std::string&) {};
  // Both ends of the size range are included: 1048576 and 104857600 pass, and one byte more does
  // not.
  EXPECT_TRUE(write(1048576, none));
  EXPECT_TRUE(write(104857600, none));
  EXPECT_EQ(write(104857601, none).error(), "新版本 exe 大小异常：104857601 字节");
  EXPECT_EQ(write(1048576, [](std::string& b) { b[32] = 0; }).error(), "新版本的 ELF 头位置异常");
  EXPECT_EQ(write(1048576,
                  [](std::string& b) {
                    // The offset is little-endian: 1 + 16 * 256 = 4097, one past the limit, while
                    // 16 * 256 = 4096 below still passes.
                    b[32] = 1;
                    b[33] = 16;
                  })
                .error(),
            "新版本的 ELF 头位置异常");  // 4097
  EXPECT_TRUE(write(1048576, [](std::string& b) {
    b[32] = 0;
    b[33] = 16;
  }));  // 4096
  EXPECT_EQ(write(1048576, [](std::string& b) { b[5] = 2; }).error(), "新版本的 ELF 头损坏");
  EXPECT_EQ(write(1048576, [](std::string& b) { b[16] = 1; }).error(), "新版本的 ELF 头损坏");
  // 40 is 32-bit ARM, a machine for which the message has no name, although the class byte still
  // says 64-bit.
  EXPECT_EQ(write(1048576, [](std::string& b) { b[18] = 40; }).error(),
            "更新包的位数与当前程序不一致（包里是 未知架构，当前是 64 位），已拒绝安装");
  EXPECT_EQ(check_elf_image(dir.path() / "missing").error().rfind("读取新版本文件失败: ", 0), 0u);
}

TEST(EnclosedPath, Table) {
  using V = std::vector<std::string>;
  // Both separators split and "." is dropped, but ".." is kept as a part instead of being
  // resolved, so a caller that forbids it can still see it.
  EXPECT_EQ(*enclosed_path("a/b"), (V{"a", "b"}));
  EXPECT_EQ(*enclosed_path("./docs\\a.txt"), (V{"docs", "a.txt"}));
  EXPECT_EQ(*enclosed_path("a/../b"), (V{"a", "..", "b"}));
  // The path a\..\..\b goes down one level and up two, which ends above the root.
  for (const char* bad : {"../x", "/abs", "\\abs", "C:\\x", "C:", "a\\..\\..\\b", ""})
    EXPECT_FALSE(enclosed_path(bad)) << bad;
  // The length is passed because a plain literal would end at the NUL and be read as a valid "a".
  EXPECT_FALSE(enclosed_path(std::string_view("a\0b", 3)));
}

TEST(HashText, Rules) {
  EXPECT_TRUE(same_hash_text(" AB\n", "ab"));
  EXPECT_FALSE(same_hash_text("ab", "abc"));
  EXPECT_TRUE(is_main_exe_name("KestroLane"));
  EXPECT_FALSE(is_main_exe_name("kestrolane.exe"));
  // Modes are full st_mode values: 0100 in front stands for a regular file, 0120 for a link. A
  // program needs to be a regular file with execute permission; run.sh fails on its name, and an
  // entry without a Unix mode does not qualify.
  EXPECT_TRUE(is_program_entry("run", 0100755));
  EXPECT_FALSE(is_program_entry("run.sh", 0100755));
  EXPECT_FALSE(is_program_entry("run", 0100644));
  EXPECT_FALSE(is_program_entry("run", 0120777));
  EXPECT_FALSE(is_program_entry("run", std::nullopt));
}

}  // namespace
}  // namespace kl
