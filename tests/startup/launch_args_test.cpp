/*
 * Checks how the command line is read at start-up: whether the update helper is wanted, and which
 * arguments are files to open. The switch is searched for in every position, the program's own
 * included, while the file list skips that first position. The file tests work on real files in a
 * temporary folder, because existence decides what is kept.
 */
#include "base/path_text.hpp"
#include "main/launch_args.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kl {
namespace {

namespace fs = std::filesystem;

TEST(ApplyUpdateSwitch, OnlyTheExactArgumentAnywhereSelectsTheHelper) {
  struct Case {
    std::vector<std::string> args;
    bool helper;
  };
  const Case cases[] = {
      {{"kestrolane", "--apply-update"}, true},
      {{"kestrolane", "a.txt", "--x", "--apply-update"}, true},  // last of several
      {{"--apply-update"}, true},                                // even in the program's place
      {{"kestrolane", "--Apply-Update"}, false},
      {{"kestrolane", "--apply-update=1"}, false},
      {{"kestrolane", "--apply-update "}, false},
      {{"kestrolane", "-apply-update"}, false},
      {{"kestrolane"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wants_apply_update(c.args), c.helper) << c.args.back();
  }
}

class LaunchFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kl-launch-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "folder");
    std::ofstream(dir_ / "one.txt") << "1";
    std::ofstream(dir_ / "two.md") << "2";
    fs::create_symlink(dir_ / "two.md", dir_ / "link.md");
    // The working folder belongs to the whole process, so it is saved here and restored before the
    // folder is deleted, as a test may have moved into it.
    old_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  fs::path dir_, old_;
};

TEST_F(LaunchFiles, OnlyExistingFilesInOrder) {
  const std::string one = (dir_ / "one.txt").string(), two = (dir_ / "two.md").string();
  std::vector<std::string> args = {one,  // the program path is skipped even when it is a file
                                   "",
                                   "--x",
                                   (dir_ / "folder").string(),
                                   (dir_ / "missing.txt").string(),
                                   two,
                                   "--" + one,
                                   one};
  // Only the first position is skipped, so the same path given again at the end is kept, after the
  // other file. The empty text, the folder, the missing file and the two dashed arguments drop
  // out.
  EXPECT_EQ(collect_launch_files(args), (std::vector<std::string>{two, one}));
}

TEST_F(LaunchFiles, RelativePathStaysAsWrittenAndLinksAreFollowed) {
  fs::current_path(dir_);
  std::vector<std::string> args = {"kestrolane", "one.txt", "./two.md", "link.md", "folder",
                                   "-single-dash-missing"};
  // The link keeps its own name instead of its target's; following it only decides that it is a
  // file.
  EXPECT_EQ(collect_launch_files(args), (std::vector<std::string>{"one.txt", "./two.md", "link.md"}));
}

// The page holds only UTF-8: such a name goes to it escaped, and comes back byte for byte.
TEST_F(LaunchFiles, ArgumentsThatAreNotUnicodeAreEscapedLosslessly) {
  const std::string odd = (dir_ / "caf\xe9.txt").string();  // Latin-1 byte, not UTF-8
  std::ofstream(odd) << "x";
  std::vector<std::string> args = {"kestrolane", odd};
  const auto files = collect_launch_files(args);
  EXPECT_EQ(files, (std::vector<std::string>{"file://" + dir_.string() + "/caf%E9.txt"}));
  // Stops the test before the index below if the list is empty.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(path_from_text(files[0]), odd);
}

}  // namespace
}  // namespace kl
