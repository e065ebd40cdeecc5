// open_containing_folder and open_with_default_app over the recording desktop double.
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/app_fixture.hpp"
#include "commands/shell/shell_commands.hpp"

namespace kl::testing {
namespace {

using Calls = std::vector<std::pair<std::string, std::string>>;

class ShellCommands : public AppFixture {
 protected:
  // The base SetUp and start() come before the registration, which goes through dispatcher_. The
  // file name holds a space so the tests can tell trimming at the ends from damage inside.
  void SetUp() override {
    AppFixture::SetUp();
    start();
    register_shell_commands(dispatcher_->registry());
    file_ = (dir_ / "a b.txt").string();
    write_file(file_, "x");
  }
  static std::string args(const std::string& path) { return nlohmann::json{{"path", path}}.dump(); }
  // Reduces the recorded calls to kind and target, in order, so one comparison checks both what
  // was asked of the desktop and the sequence.
  Calls calls() const {
    Calls out;
    for (const auto& c : shell_.calls()) out.emplace_back(c.kind, c.target);
    return out;
  }
  std::string file_;
};

TEST_F(ShellCommands, ShowsTheItemSelected) {
  // Blanks and the tab around the path are cut, the space inside "a b.txt" stays. A folder is
  // passed to "show" as it is, not replaced by its parent.
  EXPECT_EQ(call("open_containing_folder", args("  " + file_ + "\t")).json, "null");
  EXPECT_EQ(call("open_containing_folder", args(dir_.string())).json, "null");
  EXPECT_EQ(calls(), (Calls{{"show", file_}, {"show", dir_.string()}}));
}

TEST_F(ShellCommands, RelativePathBecomesAbsolute) {
  const auto cwd = fs::current_path();
  fs::current_path(dir_);
  const auto r = call("open_containing_folder", args("a b.txt"));
  // The working directory belongs to the whole process, so it is put back right after the call,
  // ahead of the checks.
  fs::current_path(cwd);
  EXPECT_TRUE(r.ok) << r.json;
  EXPECT_EQ(calls(), (Calls{{"show", file_}}));
}

TEST_F(ShellCommands, FallsBackToOpeningTheFolder) {
  shell_.fail_show_with(
      ShellOpenError{2, "The name org.freedesktop.FileManager1 was not provided"});
  EXPECT_EQ(call("open_containing_folder", args(file_)).json, "null");
  // The failed "show" is recorded too, followed by opening the parent folder; the command still
  // counts as a success.
  EXPECT_EQ(calls(), (Calls{{"show", file_}, {"path", dir_.string()}}));
  shell_.fail_with(ShellOpenError{5, "no handler"});
  // The answer carries code 5 from the failure set last, not code 2 from "show", and leaves out
  // the "no handler" text.
  EXPECT_EQ(err("open_containing_folder", args(file_)), "资源管理器打开失败（代码 5）");
}

TEST_F(ShellCommands, OpensWithTheDefaultApplication) {
  EXPECT_EQ(call("open_with_default_app", args(" " + file_)).json, "null");
  EXPECT_EQ(calls(), (Calls{{"path", file_}}));
  shell_.fail_with(ShellOpenError{3, "no handler"});
  EXPECT_EQ(err("open_with_default_app", args(file_)), "用系统默认程序打开失败（代码 3）");
}

TEST_F(ShellCommands, BareStringFailures) {
  for (const char* name : {"open_containing_folder", "open_with_default_app"}) {
    // The ideographic space U+3000 is trimmed like an ordinary blank, so this path ends up empty.
    EXPECT_EQ(err(name, args(" \u3000 ")), "文件路径为空") << name;
    EXPECT_EQ(err(name, args(file_ + ".missing")), "文件不存在：" + file_ + ".missing") << name;
  }
  // Both checks come before the desktop is asked, so the four refusals leave no recorded call.
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace kl::testing
