// Hostile input for the markup scanning and the package reader: deterministic random
// mutations of real package files, contents files, chapters and whole containers. Nothing may
// crash, hang or allocate without bound; every answer is a value. (The coverage-guided fuzz
// targets cannot reach this code: it uses RE2, a C++ library that the libc++ fuzz build
// cannot link.)
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "epub/epub_fixtures.hpp"
#include "reader/container/zip_container.hpp"
#include "reader/engine/epub/epub_markup.hpp"
#include "reader/engine/epub/epub_package_reader.hpp"
#include "reader/engine/epub/epub_search.hpp"
#include "reader/engine/epub/epub_toc.hpp"

namespace kl {
namespace {

using testing::epub_fixture;

// Applies one to eight random edits to its own copy. All choices come from rng, so a fixed seed
// repeats the same inputs. The loop stops once the string is empty, because rng() % 0 would be
// undefined.
std::string mutate(std::string s, std::mt19937& rng) {
  // Halves of tags upset the nesting. \xFF is never valid in UTF-8, and \xE4\xB8 is a three-byte
  // character cut short. The last three pieces disturb path joining and percent decoding.
  static const std::string kPieces[] = {"<",          ">",    "\"",       "'",    "&",    "&#x",
                                        "</ol>",      "<ol>", "<a ",      "</a>", "<nav", "</nav>",
                                        "<navPoint>", "\xFF", "\xE4\xB8", "..",   "/",    "%"};
  const int edits = 1 + int(rng() % 8);
  for (int i = 0; i < edits && !s.empty(); ++i) {
    const std::size_t at = rng() % s.size();
    switch (rng() % 4) {
      case 0:
        s[at] = char(rng());
        break;
      case 1:
        s.insert(at, kPieces[rng() % std::size(kPieces)]);
        break;
      case 2:
        // erase clips the count at the end of the string, so no range check is needed.
        s.erase(at, rng() % 64);
        break;
      default:
        // substr returns a copy, so up to 255 bytes can be doubled in place.
        s.insert(at, s.substr(at, rng() % 256));
        break;
    }
  }
  return s;
}

std::string entry_text(const std::string& book, const std::string& entry) {
  auto bytes = open_zip_container(DocSource{file_ref_for_path(epub_fixture(book)), nullptr}, entry);
  // EXPECT is used because ASSERT cannot return from a function with a result; after a failure the
  // caller goes on with an empty string.
  EXPECT_TRUE(bytes.has_value()) << entry;
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

TEST(EpubRobustness, MutatedMarkupIsScannedSafely) {
  const std::string texts[] = {
      entry_text("nav.epub", "OEBPS/content.opf"),
      entry_text("nav.epub", "OEBPS/nav.xhtml"),
      entry_text("epub2.epub", "toc.ncx"),
      entry_text("nav.epub", "OEBPS/Text/c1.xhtml"),
  };
  std::mt19937 rng(20261214);
  // Each text goes through every scanner whatever its format, 1,600 inputs in all. Beyond
  // surviving, the scanners must not return empty titles or segments.
  for (int round = 0; round < 400; ++round) {
    for (const auto& text : texts) {
      const std::string m = mutate(text, rng);
      (void)is_fixed_layout(m);
      (void)package_title(m);
      for (const auto& tag : find_start_tags(m, "item")) {
        (void)tag_attr(tag, "href");
        if (auto href = tag_attr(tag, "href")) (void)resolve_href("OEBPS", *href);
      }
      for (const auto& e : parse_nav_toc(m, "OEBPS")) EXPECT_FALSE(e.title.empty());
      for (const auto& e : parse_ncx_toc(m, "")) EXPECT_FALSE(e.title.empty());
      for (const auto& seg : chapter_text_segments(m)) EXPECT_FALSE(seg.empty());
    }
  }
}

TEST(EpubRobustness, DeepNestingAndLongRunsStayLinear) {
  std::string deep;
  // The lists are never closed, so each link lies one level deeper than the last: 100,000 links
  // end at level 99,999. Recursion per list would need as many stack frames.
  for (int i = 0; i < 100'000; ++i) deep += "<ol><li><a href=\"c.xhtml\">x</a>";
  auto raw = parse_nav_toc("<nav epub:type=\"toc\">" + deep + "</nav>", "");
  ASSERT_EQ(raw.size(), 100'000u);
  EXPECT_EQ(raw.back().level, 99'999u);
  // Every character could start a tag; searching to the end from each would take some 500 billion
  // steps.
  const std::string lt(1'000'000, '<');
  EXPECT_TRUE(find_start_tags(lt, "item").empty());
  EXPECT_TRUE(chapter_text_segments(lt).size() <= 1);
  EXPECT_FALSE(is_fixed_layout(std::string(1'000'000, '"')));
}

TEST(EpubRobustness, MutatedContainersOpenOrFailAsValues) {
  std::ifstream in(epub_fixture("nav.epub"), std::ios::binary);
  const std::string book((std::istreambuf_iterator<char>(in)), {});
  std::mt19937 rng(7);
  EpubEngine engine;
  int opened = 0;
  for (int round = 0; round < 300; ++round) {
    std::string m = book;
    // Overwriting keeps the length, and starting from book each round keeps damage from piling up.
    for (int i = 0; i < 4; ++i) m[rng() % m.size()] = char(rng());
    FileRef ref;
    // The engine is shared by all rounds and the size never changes, so the path is what tells the
    // books apart.
    ref.path = "/mem/shelf.zip::b" + std::to_string(round) + ".epub";
    ref.name = "b.epub";
    ref.ext = "epub";
    ref.size = m.size();
    auto meta = engine.open(DocSource{ref, make_shared_bytes(Bytes(m.begin(), m.end()))});
    if (!meta) {
      EXPECT_FALSE(meta.error().message.empty());
      continue;
    }
    ++opened;
    Document doc = make_document(*meta, make_shared_bytes(Bytes(m.begin(), m.end())));
    (void)engine.thumbnail(doc, 1);
    (void)engine.search(doc, "apple", 500, {}, nullptr);
  }
  // If no book opened, thumbnail and search would never have run.
  EXPECT_GT(opened, 0);
}

}  // namespace
}  // namespace kl
