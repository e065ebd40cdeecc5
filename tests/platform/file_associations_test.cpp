// The desktop entry and mimeapps.list of the file associations, in temporary XDG folders; the
// written entry is checked with desktop-file-validate.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/file_associations.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that tests compare the exact bytes. A file that cannot be opened gives "", so
// a check that some text is absent also passes on a missing file.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each test hands places_ to the functions under test, so the entry and the list land under dir_.
// Changing exe_path between two calls plays a program that has moved since it registered.
class FileAssoc : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart. The folder is only named here, not
    // created, so tests also start without data and config folders.
    dir_ = fs::temp_directory_path() /
           ("kl-assoc-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    places_.data_home = dir_ / "data";
    places_.config_home = dir_ / "config";
    places_.exe_path = "/opt/Kestrolane/bin/kestrolane";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // desktop-file-validate's verdict on the written entry ("" when it passed).
  std::string validate() {
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) return "skip";
    const fs::path out = dir_ / "validate.txt";
    const std::string cmd = "desktop-file-validate '" + places_.desktop_file().string() + "' > '" +
                            out.string() + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    // The exit status alone decides; on failure the tool's output is returned, so the failed
    // comparison prints the reason.
    return rc == 0 ? std::string() : slurp(out);
  }

  fs::path dir_;
  FileAssocPlaces places_;
};

TEST(DesktopExec, QuotingRoundTrips) {
  // Apart from the first, each path holds a character that needs care in an Exec value: space,
  // double quote, dollar, backslash, backtick, percent or tab.
  const char* paths[] = {"/usr/bin/kestrolane", "/tmp/a b/kl",         "/tmp/q\"uote/kl",
                         "/tmp/$HOME/kl",       "/tmp/back\\slash/kl", "/tmp/tick`/kl",
                         "/tmp/100%/kl",        "/tmp/tab\there"};
  for (const char* p : paths) {
    const std::string exec = desktop_exec_quote(p) + " %f";
    auto back = desktop_exec_program(exec);
    ASSERT_TRUE(back) << exec;
    EXPECT_EQ(*back, p) << exec;
  }
  // Two layers of escaping add up: quoting turns " into \", then the string value doubles the
  // backslash, so the file holds two backslashes before the quote and before the dollar.
  EXPECT_EQ(desktop_exec_quote("/a\"b$c"), "\"/a\\\\\"b\\\\$c\"");
}

TEST(DesktopExec, ProgramOfExecValues) {
  // An empty quoted program yields an empty string, which is distinct from nullopt for a value
  // that cannot be parsed.
  struct {
    const char* value;
    std::optional<std::string> program;
  } cases[] = {
      {"\"/usr/bin/kl\" %f", "/usr/bin/kl"},
      {"  \"/usr/bin/kl\" %f  ", "/usr/bin/kl"},
      {"/usr/bin/kl %f", std::nullopt},  // not quoted
      {"\"\" %f", ""},
      {"\"/usr/bin/kl %f", std::nullopt},  // unterminated
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_program(c.value), c.program) << c.value;
  // Properly quoted, yet refused for its length of 5000 characters.
  EXPECT_FALSE(desktop_exec_program("\"" + std::string(5000, 'a') + "\""));
}

TEST_F(FileAssoc, RegisterWritesAValidEntryThatMatches) {
  ASSERT_TRUE(register_file_assoc(places_));
  EXPECT_EQ(validate(), "");
  auto st = read_file_assoc_status(places_);
  EXPECT_TRUE(st.registered());
  EXPECT_TRUE(st.path_matches());
  const std::string list = slurp(places_.mimeapps_list());
  EXPECT_NE(list.find("[Added Associations]\ntext/plain=kestrolane-text.desktop;"),
            std::string::npos)
      << list;
  // Registering only adds a candidate handler; it must not make itself the default.
  EXPECT_EQ(list.find("Default Applications"), std::string::npos);
  const std::string entry = slurp(places_.desktop_file());
  EXPECT_NE(entry.find("MimeType=text/plain;text/markdown;text/csv;text/x-log;application/"
                       "json;application/x-yaml;"),
            std::string::npos)
      << entry;
}

TEST_F(FileAssoc, AnExecutablePathWithQuoteAndDollarIsEscapedAndStillMatches) {
  places_.exe_path = "/tmp/we\"ird $dir/kestrolane";
  ASSERT_TRUE(register_file_assoc(places_));
  EXPECT_EQ(validate(), "");
  auto st = read_file_assoc_status(places_);
  ASSERT_TRUE(st.registered_path);
  EXPECT_EQ(*st.registered_path, *places_.exe_path);
  EXPECT_TRUE(st.path_matches());
}

TEST_F(FileAssoc, OtherPathOrCaseDoesNotMatch) {
  ASSERT_TRUE(register_file_assoc(places_));
  // Differs from the registered path only in the case of one letter, so the comparison must be
  // case-sensitive. The entry still counts as registered.
  places_.exe_path = "/opt/kestrolane/bin/kestrolane";
  auto st = read_file_assoc_status(places_);
  EXPECT_TRUE(st.registered());
  EXPECT_FALSE(st.path_matches());
}

TEST_F(FileAssoc, OtherAssociationsStayAndUnregisterTwiceSucceeds) {
  // Nothing has been registered yet and ofstream creates no folders, so this must come first.
  fs::create_directories(places_.config_home);
  {
    // The temporary stream closes at the end of the statement, so the list is on disk before
    // registering reads it.
    std::ofstream(places_.mimeapps_list())
        << "[Default Applications]\ntext/plain=gedit.desktop;\n\n[Added Associations]\n"
           "text/plain=gedit.desktop;\nimage/png=eog.desktop;\n";
  }
  ASSERT_TRUE(register_file_assoc(places_));
  ASSERT_TRUE(register_file_assoc(places_));  // again: no second item
  std::string list = slurp(places_.mimeapps_list());
  // The newline right after the new item proves that the second registration appended nothing.
  EXPECT_NE(list.find("text/plain=gedit.desktop;kestrolane-text.desktop;\n"), std::string::npos)
      << list;
  EXPECT_NE(list.find("[Default Applications]\ntext/plain=gedit.desktop;\n"), std::string::npos)
      << list;
  ASSERT_TRUE(unregister_file_assoc(places_));
  ASSERT_TRUE(unregister_file_assoc(places_));
  list = slurp(places_.mimeapps_list());
  EXPECT_EQ(list.find("kestrolane"), std::string::npos) << list;
  // The gedit line is back to its first form, with image/png directly after it.
  EXPECT_NE(list.find("text/plain=gedit.desktop;\nimage/png=eog.desktop;"), std::string::npos)
      << list;
  EXPECT_FALSE(fs::exists(places_.desktop_file()));
  EXPECT_FALSE(read_file_assoc_status(places_).registered());
}

TEST_F(FileAssoc, UnregisterWithoutRegistrationSucceeds) {
  ASSERT_TRUE(unregister_file_assoc(places_));
  EXPECT_FALSE(read_file_assoc_status(places_).registered());
}

TEST_F(FileAssoc, WithoutTheProgramPathNothingIsWritten) {
  places_.exe_path.reset();
  auto r = register_file_assoc(places_);
  // Must be fatal: the error may be read only from a failed result.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "无法确定程序自身路径");
  EXPECT_FALSE(fs::exists(places_.desktop_file()));
}

}  // namespace
}  // namespace kl
