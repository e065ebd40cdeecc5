// The batch encoding scan: listed facts, line endings, the file limit and the skip rules.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/batch/batch_encoding_scan.hpp"
#include "services/batch/batch_walk.hpp"
#include "workspace/temp_dir.hpp"

namespace kl::testing {
namespace {

// Scans the fixture's own folder with the default list of ignored folders.
class EncodingScan : public TempDirTest {
 protected:
  BatchEncodingScanResult scan(TextEncoding target, std::uint32_t limit = 2000) {
    return run_batch_encoding_scan(tmp_.string(), target, limit,
                                   ignored_dirs_with_git(std::nullopt));
  }
};

TEST_F(EncodingScan, LineEndingsOfListedFiles) {
  struct Case {
    std::string text;
    LineEnding eol;
  };
  // The counts decide: two CRLF against two LF give Crlf, one against three gives Lf. One LF
  // against two CR gives Cr, but one against one gives Lf, as does a text with no break.
  const std::vector<Case> cases{{"no break", LineEnding::Lf},
                                {"a\r\nb\r\nc\nd\n", LineEnding::Crlf},
                                {"a\r\nb\nc\nd\n", LineEnding::Lf},
                                {"a\nb\rc\r", LineEnding::Cr},
                                {"a\nb\r", LineEnding::Lf}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Empties the folder so that f.txt is the only file listed in each round.
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
    put("f.txt", cases[i].text);
    const auto r = scan(TextEncoding::Utf8);
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0].eol, cases[i].eol) << i;
    EXPECT_TRUE(r.files[0].convertible);
    EXPECT_FALSE(r.files[0].error);
  }
}

TEST_F(EncodingScan, EmptyAndAsciiAreCertainUtf8) {
  put("empty.txt", "");
  // The target is GBK here, so Utf8 in the result comes from detection and not from the target.
  const auto r = scan(TextEncoding::Gbk);
  ASSERT_EQ(r.files.size(), 1u);
  const auto& f = r.files[0];
  EXPECT_EQ(f.encoding, TextEncoding::Utf8);
  EXPECT_TRUE(f.detected);
  EXPECT_EQ(f.confidence, 1.0f);
  EXPECT_EQ(f.eol, LineEnding::Lf);
  EXPECT_TRUE(f.convertible);
  EXPECT_EQ(
      batch_encoding_scan_json(r),
      R"({"files":[{"path":")" + (tmp_ / "empty.txt").string() +
          R"(","encoding":"utf8","detected":true,"confidence":1.0,"size":0,"eol":"lf","convertible":true,"error":null}],"filesScanned":1,"filesSkipped":0,"truncated":false})");
}

TEST_F(EncodingScan, FileLimitCountsListedFilesOnly) {
  fs::create_directories(tmp_ / "a");
  // The zero byte gets this file skipped. It is not listed, so it must not use up the limit of 1
  // in the second scan.
  put("a/bin.dat", std::string("x\0y", 3));
  auto r = scan(TextEncoding::Utf8, 1);
  EXPECT_EQ(r.files.size(), 0u);
  EXPECT_EQ(r.files_skipped, 1u);
  put("a/text.txt", "t");
  put("a/more.txt", "m");
  r = scan(TextEncoding::Utf8, 1);
  EXPECT_EQ(r.files.size(), 1u);
  EXPECT_TRUE(r.truncated);
  // Holds for a truncated scan too: each file counted as scanned was either listed or skipped.
  EXPECT_EQ(r.files_scanned, r.files.size() + r.files_skipped);
}

TEST_F(EncodingScan, ConfidenceIsWrittenShort) {
  BatchEncodingScanResult r;
  BatchEncodingFile f;
  f.path = "/p";
  f.confidence = 0.6f;
  f.detected = false;
  f.error = "e";
  r.files.push_back(f);
  // 0.6f widened to double would print as 0.6000000238418579, so the writer has to use the
  // shortest text that still gives the float.
  EXPECT_EQ(nlohmann::json::parse(batch_encoding_scan_json(r))["files"][0]["confidence"].dump(),
            "0.6");
}

TEST_F(EncodingScan, RelativeRootGivesRelativePaths) {
  put("r.txt", "x");
  const auto cwd = fs::current_path();
  fs::current_path(tmp_.parent_path());
  const auto r =
      run_batch_encoding_scan(tmp_.filename().string(), TextEncoding::Utf8, 10, {".git"});
  // The working directory belongs to the whole process, so it is restored before the assertions,
  // which can leave the test early.
  fs::current_path(cwd);
  ASSERT_EQ(r.files.size(), 1u);
  // Paths start with the root as it was given and are not made absolute.
  EXPECT_EQ(r.files[0].path, tmp_.filename().string() + "/r.txt");
}

}  // namespace
}  // namespace kl::testing
