/*
 * Checks the string routines behind document paths: ids, archive paths split at "::", file
 * details, the two name orders, joining inside an archive and percent coding, with a few small
 * conversions at the end. Most cases are plain text in and text out; the on-disk split and the
 * file details need real files in a TempDir.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/percent.hpp"
#include "reader/core/doc_id.hpp"
#include "reader/core/natural_order.hpp"
#include "reader/core/paths.hpp"
#include "test_engines.hpp"

namespace kl {
namespace {

TEST(DocId, Fnv1a64OfThePath) {
  EXPECT_EQ(doc_id_for_path("abc"), "de71fa2190541574b");
  // An id is the letter d and 16 hex digits. With no bytes to hash, the digits are the FNV-1a
  // starting value itself.
  EXPECT_EQ(doc_id_for_path(""), "dcbf29ce484222325");
  EXPECT_NE(doc_id_for_path("/a/b.pdf"), doc_id_for_path("/a/B.pdf"));
}

TEST(SplitArchivePath, Rules) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(split_archive_path("a.zip::b/c.pdf"), P("a.zip", "b/c.pdf"));
  // The first "::" splits, and later ones stay in the entry name.
  EXPECT_EQ(split_archive_path("a.zip::b::c"), P("a.zip", "b::c"));
  EXPECT_EQ(split_archive_path("::b"), std::nullopt);
  EXPECT_EQ(split_archive_path("a.zip::"), std::nullopt);
  EXPECT_EQ(split_archive_path("plain.pdf"), std::nullopt);
}

TEST(SplitArchivePath, AnExistingFileWithColonsIsNeverSplit) {
  test::TempDir dir;
  const std::string real = dir / "notes::draft.txt";
  test::write_file(real, "x");
  // Judged by its text alone, this path would split into an archive ending in "notes" and an entry
  // draft.txt. The file on disk decides otherwise.
  EXPECT_EQ(split_archive_path_on_disk(real), std::nullopt);
  // An archive whose own name holds "::" is found by the prefix that exists.
  const std::string arc = dir / "set::1.zip";
  test::write_file(arc, "PK");
  // The first "::" would leave a prefix ending in "set", which does not exist; the second leaves
  // the real archive.
  auto split = split_archive_path_on_disk(arc + "::pics/a.png");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->first, arc);
  EXPECT_EQ(split->second, "pics/a.png");
}

TEST(FileRefForPath, NameExtSizeMtime) {
  test::TempDir dir;
  test::write_file(dir / "Book.Final.PDF", "12345");
  auto f = file_ref_for_path(dir / "Book.Final.PDF");
  EXPECT_EQ(f.name, "Book.Final.PDF");
  EXPECT_EQ(f.ext, "PDF");
  EXPECT_EQ(f.size, 5u);
  EXPECT_GT(f.mtime, 0);
  auto missing = file_ref_for_path(dir / ".hidden");
  // A leading dot starts the name and not an extension. path_stem treats ".cover" the other way
  // and returns an empty stem.
  EXPECT_EQ(missing.ext, "");
  EXPECT_EQ(missing.size, 0u);
  EXPECT_EQ(missing.mtime, 0);
}

TEST(NaturalOrder, PagesAndNumbers) {
  std::vector<std::string> names = {"page10", "page2", "Page1", "cover", "page02b"};
  std::stable_sort(names.begin(), names.end(),
                   [](const auto& a, const auto& b) { return natural_less(a, b); });
  // 2 and 02 are equal as numbers, so "page2" and "page02b" are decided by what follows: nothing
  // comes before "b". Both precede page10 because 2 is less than 10.
  EXPECT_EQ(names, (std::vector<std::string>{"cover", "Page1", "page2", "page02b", "page10"}));
  EXPECT_FALSE(natural_less("10", "010"));
  EXPECT_FALSE(natural_less("010", "10"));
  // Letters come before digits, the reverse of their byte values.
  EXPECT_TRUE(natural_less("a", "1"));
  EXPECT_TRUE(natural_less("file1.png", "file1a.png"));
  // These 20 digits exceed the signed 64-bit range, and the key still holds them whole.
  EXPECT_EQ(natural_sort_key("x12345678901234567890")[1].text, "12345678901234567890");
}

// sort_natural (one flat key per name, compared bytewise) orders as natural_less does.
TEST(NaturalOrder, SortAgreesWithPairwiseOrder) {
  // The names with bytes 0, 1 and 2 check that such bytes inside a name do not upset the flat key.
  // The explicit length 3 is needed, as a C string would end at the zero byte.
  const std::vector<std::string> names = {
      "page10", "page2", "Page1", "cover", "page02b", "page", "page0", "page00", "10", "010",
      "a", "1", "a1", "a01", "a1b", "a1a", "A1", "x12345678901234567890", "x99", "x0",
      "x00000000000000000001", std::string("n\0b", 3), std::string("n\1b", 3), "n",
      "n\x02", "é2", "É10", "é", "dir/sub2/f.txt", "dir/sub10/f.txt", "dir/f.txt", "", "1a",
      "1a1", "1a01", "a.b", "a-b", "a b"};
  std::vector<std::string> expected = names;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return natural_less(a, b); });
  std::vector<std::string> sorted = names;
  sort_natural(sorted, [](const std::string& n) -> const std::string& { return n; });
  EXPECT_EQ(sorted, expected);
  // Reversing swaps ties such as "10" and "010", so a sort that settled them by some fixed rule
  // would fail in one of the two directions.
  std::vector<std::string> reversed(names.rbegin(), names.rend());
  expected = reversed;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return natural_less(a, b); });
  sort_natural(reversed, [](const std::string& n) -> const std::string& { return n; });
  EXPECT_EQ(reversed, expected);  // equal keys keep their order
}

TEST(CompareNamesLowercase, UnicodeAndPrefix) {
  // Plain character order: '1' is less than '2', so page10 comes first, unlike in natural order.
  EXPECT_TRUE(compare_names_lowercase("page10", "page2"));
  EXPECT_TRUE(compare_names_lowercase("Ab", "abc"));
  EXPECT_FALSE(compare_names_lowercase("ÄB", "äb"));  // equal once lower-cased
  EXPECT_TRUE(compare_names_lowercase("a.txt", "B.pdf"));
}

TEST(PathRoutines, JoinZipPath) {
  EXPECT_EQ(join_zip_path("OEBPS/Text", "../Images/a.png"), "OEBPS/Images/a.png");
  EXPECT_EQ(join_zip_path("word", "media/image1.png"), "word/media/image1.png");
  // Climbing above the archive's root gives no path at all, instead of stopping at the root.
  EXPECT_EQ(join_zip_path("a", "../../x"), std::nullopt);
  EXPECT_EQ(join_zip_path("a", "/x"), "x");
  EXPECT_EQ(join_zip_path("", "./a//b/../c"), "a/c");
  EXPECT_EQ(join_zip_path("a", "C:/a.png"), std::nullopt);
  EXPECT_EQ(join_zip_path("a", "http://x/y"), std::nullopt);
  EXPECT_EQ(join_zip_path("a", "..\\b"), "b");
}

TEST(PathRoutines, PercentCoding) {
  EXPECT_EQ(percent_decode_lossy("a%2Fb"), "a/b");
  EXPECT_EQ(percent_decode_lossy("100%"), "100%");
  EXPECT_EQ(percent_decode_lossy("%zz1"), "%zz1");
  EXPECT_EQ(percent_decode_lossy("%E4%B8%AD"), "中");
  EXPECT_EQ(percent_decode_lossy("%FF"), "\xEF\xBF\xBD");
  EXPECT_EQ(percent_decode_lossy("a+b"), "a+b");
  EXPECT_EQ(percent_decode_lossy("%41%4"), "A%4");          // an escape cut at the end stays
  // Read from the left: the first "%" is followed by "%4", which is not two hex digits, so it
  // stays; "%41" is A; "%4" stays; "%41" is A; the last "%" stays.
  EXPECT_EQ(percent_decode_lossy("%%41%4%41%"), "%A%4A%");  // a "%" that starts no escape stays
  EXPECT_EQ(percent_decode_lossy("%3Cp%3Ea%20%E8%8A%82%3C%2Fp%3E long text%"),
            "<p>a \u8282</p> long text%");
  // C0 AF is an overlong form that UTF-8 forbids, and its two bytes are replaced one by one.
  EXPECT_EQ(percent_decode_lossy("0123456789%C0%AFx"), "0123456789\uFFFD\uFFFDx");
  for (std::string_view text : {"a%2Fb%zz%", "%3Cp%3E%E4%B8%AD%3C/p%3E", "x%FFy", ""}) {
    std::string in_place(text);
    percent_decode_lossy_in_place(in_place);
    EXPECT_EQ(in_place, percent_decode_lossy(text)) << text;
  }
  EXPECT_EQ(percent_encode_component("a b/中"), "a%20b%2F%E4%B8%AD");
  EXPECT_EQ(percent_encode_component("A-Z_a.z~!*'()"), "A-Z_a.z~!*'()");
}

TEST(PathRoutines, StemSevenZFloatsToc) {
  EXPECT_EQ(path_stem("Text/chapter01.xhtml"), "chapter01");
  EXPECT_EQ(path_stem("a.b.c"), "a.b");
  EXPECT_EQ(path_stem(".cover"), "");
  EXPECT_EQ(path_stem("chapter"), "chapter");
  EXPECT_TRUE(is_7z_extension("7Z"));
  EXPECT_FALSE(is_7z_extension("7zip"));
  const float samples[] = {-0.5f, 0.5f, 1.2f, std::nanf("")};
  // Values are clamped to 0..1 and scaled by 255: 0.5 gives 127.5, rounded up to 128. NaN becomes
  // 0.
  EXPECT_EQ(unit_floats_to_bytes(samples), (Bytes{0, 128, 255, 0}));
  const Chapter chapters[] = {{"One"}, {"Two"}};
  auto toc = chapters_as_toc(chapters, 0);
  ASSERT_EQ(toc.size(), 2u);
  EXPECT_EQ(toc[1], (TocEntry{"Two", 2, 0, std::nullopt}));
}

}  // namespace
}  // namespace kl
