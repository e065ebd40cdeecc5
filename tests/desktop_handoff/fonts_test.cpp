// The system font list: the merge of two sources, its order and its failure texts, and the
// fontconfig sources over a fixture configuration.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/app_fixture.hpp"
#include "commands/fonts/fonts_commands.hpp"
#include "platform/fake/fixed_font_sources.hpp"
#include "platform/linux/fontconfig_font_sources.hpp"
#include "services/system_fonts.hpp"

namespace kl::testing {
namespace {

using Names = std::vector<std::string>;

// Cleaning trims each name, cuts a leading "@" and trims again, so "@ Foo" gives "Foo", while "  "
// and "@" leave nothing and are dropped. Names differing only in case count as one, and the first
// spelling met stays, the first source before the second: "Arial" wins over "ARIAL", and "Segoe
// UI" over "segoe ui". The 13 entries shrink to 7.
TEST(FontMerge, CleansFoldsAndSorts) {
  std::vector<std::string> notes;
  auto r = merge_font_sources(
      Names{"Arial", "@SimSun", "ARIAL", "  ", "@", " Segoe UI ", "arial"},
      Names{"SimSun", "Cambria", "calibri", "Bahnschrift", "@ Foo", "segoe ui"}, notes);
  ASSERT_TRUE(r) << r.error();
  // The order ignores case, so "calibri" stands before "Cambria"; a plain byte sort would put it
  // after every capitalised name.
  EXPECT_EQ(*r, (Names{"Arial", "Bahnschrift", "calibri", "Cambria", "Foo", "Segoe UI", "SimSun"}));
  EXPECT_TRUE(notes.empty());
  EXPECT_TRUE(compare_font_names("arial", "Bahnschrift"));
  EXPECT_TRUE(compare_font_names("Bahnschrift", "calibri"));
  EXPECT_TRUE(compare_font_names("ABC", "abc"));  // same lower-case form: the names decide
}

// A single failing source is no error for the merge: the other list becomes the result, and the
// failure text goes into notes.
TEST(FontMerge, OneSourceFailing) {
  std::vector<std::string> notes;
  auto r = merge_font_sources(std::unexpected(std::string("gdi down")), Names{"Zed"}, notes);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Names{"Zed"});
  EXPECT_EQ(notes, Names{"枚举系统字体：GDI 这一路失败（gdi down），已改用注册表那一路的结果"});
  // Emptied so that the exact comparison below sees just the note of the second call.
  notes.clear();
  r = merge_font_sources(Names{"Zed"}, std::unexpected(std::string("reg down")), notes);
  EXPECT_EQ(notes, Names{"枚举系统字体：注册表这一路失败（reg down），已改用 GDI 这一路的结果"});
}

// With no usable name from either source the merge fails, and the text joins one part per source,
// the first source leading. A source whose entries all vanish in cleaning adds no part if the
// other has something to report; the joint text appears when both lists held nothing but blanks.
TEST(FontMerge, FailureTexts) {
  using R = FontSourceResult;
  struct Case {
    R primary, secondary;
    std::string text;
  };
  // An empty list and a list of blanks are separate cases: {none, none} names both sources in
  // turn, {none, blanks} just the first.
  const R down = std::unexpected(std::string("x")), none = Names{}, blanks = Names{" ", "@"};
  const std::vector<Case> cases{
      {down, none, "枚举系统字体失败：GDI 枚举失败：x；注册表没有枚举到任何字体"},
      {down, down, "枚举系统字体失败：GDI 枚举失败：x；注册表枚举失败：x"},
      {none, none, "枚举系统字体失败：GDI 没有枚举到任何字体；注册表没有枚举到任何字体"},
      {blanks, blanks, "枚举系统字体失败：GDI 和注册表都没有枚举到任何字体"},
      {none, blanks, "枚举系统字体失败：GDI 没有枚举到任何字体"},
      {blanks, down, "枚举系统字体失败：注册表枚举失败：x"},
      {down, blanks, "枚举系统字体失败：GDI 枚举失败：x"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> notes;
    auto r = merge_font_sources(c.primary, c.secondary, notes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
  }
}

class FontCommand : public AppFixture {};

TEST_F(FontCommand, AnswersTheListOrABareString) {
  FixedFontSources good(Names{"b", "A"}, std::unexpected(std::string("gone")));
  // fonts_ takes the address of a local, so the command has to be called while this body is still
  // running.
  fonts_ = &good;
  start();
  register_fonts_commands(dispatcher_->registry());
  ::testing::internal::CaptureStderr();
  // The second source fails, yet the command answers with the sorted list of the first; the note
  // goes to stderr, captured around this one call.
  EXPECT_EQ(ok("list_system_fonts_cmd"), nlohmann::json::array({"A", "b"}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Kestrolane] 枚举系统字体：注册表这一路失败（gone），已改用 GDI 这一路的结果\n");
}

TEST_F(FontCommand, BothEmpty) {
  FixedFontSources empty(Names{}, Names{});
  fonts_ = &empty;
  start();
  register_fonts_commands(dispatcher_->registry());
  EXPECT_EQ(err("list_system_fonts_cmd"),
            "枚举系统字体失败：GDI 没有枚举到任何字体；注册表没有枚举到任何字体");
}

// Runs the real fontconfig sources over a private folder, so the fonts installed on the machine
// can't change the result. Five files give three families, because the bold files share a family
// with their regular ones.
TEST_F(FontCommand, FontconfigOverAFixtureFolder) {
  const fs::path fonts = dir_ / "fonts";
  fs::create_directories(fonts);
  const fs::path dejavu = "/usr/share/fonts/truetype/dejavu";
  for (const char* f : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSerif.ttf",
                        "DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf"}) {
    // The skip leaves the test body here, before the environment is touched, so there is nothing
    // to restore.
    if (!fs::exists(dejavu / f)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    fs::copy_file(dejavu / f, fonts / f);
  }
  // The cache folder lies inside the test's own folder, which keeps fontconfig's cache files out
  // of the user's.
  write_file(dir_ / "fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + fonts.string() +
                                      "</dir><cachedir>" + (dir_ / "cache").string() +
                                      "</cachedir></fontconfig>\n");
  const char* old = std::getenv("FONTCONFIG_FILE");
  // A later setenv may invalidate the pointer from getenv, so the value is copied; afterwards old
  // only tells whether the variable was set.
  const std::string saved = old ? old : "";
  ::setenv("FONTCONFIG_FILE", (dir_ / "fonts.conf").c_str(), 1);
  FontconfigFontSources real;
  fonts_ = &real;
  start();
  register_fonts_commands(dispatcher_->registry());
  const auto list = ok("list_system_fonts_cmd");
  if (old)
    ::setenv("FONTCONFIG_FILE", saved.c_str(), 1);
  else
    ::unsetenv("FONTCONFIG_FILE");
  EXPECT_EQ(list, nlohmann::json::array({"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"}));
  // Each source alone sees the same families.
  ::setenv("FONTCONFIG_FILE", (dir_ / "fonts.conf").c_str(), 1);
  // Both sources are called directly while the variable points at the fixture again. The ASSERT
  // lines wait until it is restored, since a failing one leaves the body and would skip the
  // restore.
  auto primary = real.primary_fonts();
  auto secondary = real.secondary_fonts();
  if (old)
    ::setenv("FONTCONFIG_FILE", saved.c_str(), 1);
  else
    ::unsetenv("FONTCONFIG_FILE");
  ASSERT_TRUE(primary);
  ASSERT_TRUE(secondary);
  EXPECT_EQ(primary->size(), 3u);    // one pattern per family in the listing
  EXPECT_EQ(secondary->size(), 5u);  // one per font file
}

}  // namespace
}  // namespace kl::testing
