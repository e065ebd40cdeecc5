// The markup scanning of book files: start tags, attributes, tokens, links, titles, stems and
// media types, each as a table of cases.
#include <gtest/gtest.h>

#include "reader/core/media_types.hpp"
#include "reader/core/paths.hpp"
#include "reader/engine/epub/epub_markup.hpp"
#include "reader/engine/epub/epub_package_reader.hpp"

namespace kl {
namespace {

// Each hit is the whole text of a start tag, in document order. A namespace prefix and letter case
// are ignored, while closing tags and longer names such as rootfiles are passed over.
TEST(EpubMarkup, FindStartTags) {
  const std::string text =
      "<rootfiles><rootfile full-path=\"a.opf\"/><opf:rootfile full-path='b.opf'>"
      "</rootfile><ROOTFILE x=\"1\"><rootfiles2/>";
  EXPECT_EQ(find_start_tags(text, "rootfile"),
            (std::vector<std::string>{"<rootfile full-path=\"a.opf\"/>",
                                      "<opf:rootfile full-path='b.opf'>", "<ROOTFILE x=\"1\">"}));
  // itemref begins with item, and a package file holds both, so matching on the prefix alone would
  // mix spine references into the manifest items.
  EXPECT_EQ(find_start_tags("<itemref idref=\"a\"/><item id=\"b\"/>", "item"),
            (std::vector<std::string>{"<item id=\"b\"/>"}));
  EXPECT_TRUE(find_start_tags("no tags", "item").empty());
  // A name with metacharacters matches literally.
  EXPECT_EQ(find_start_tags("<a.b x/><aXb/>", "a.b"), (std::vector<std::string>{"<a.b x/>"}));
}

// nullopt means that no quoted value was found, which an unquoted value also gives; an empty
// string means the attribute is there but empty. A prefix may be left out of the name asked for
// (type finds epub:type), yet id must not match inside xid. Values come back raw, with spaces and
// entities kept, so a caller has to trim and decode them.
TEST(EpubMarkup, TagAttr) {
  struct Case {
    const char* tag;
    const char* name;
    std::optional<std::string> want;
  } cases[] = {
      {"<a href='x.xhtml'>", "href", "x.xhtml"},
      {"<a href=x.xhtml>", "href", std::nullopt},
      {"<a HREF = \" sp \">", "href", " sp "},
      {"<a href=\"\">", "href", ""},
      {"<nav epub:type=\"toc\">", "type", "toc"},
      {"<item media-type=\"a&amp;b\">", "media-type", "a&amp;b"},
      {"<item xid=\"1\" id=\"2\">", "id", "2"},
      {"<x rendition:layout=\"pre-paginated\">", "rendition:layout", "pre-paginated"},
  };
  for (const auto& c : cases) EXPECT_EQ(tag_attr(c.tag, c.name), c.want) << c.tag;
}

// The list is split at white space, and whole tokens are compared without regard to case, so
// cover-images does not count as cover-image.
TEST(EpubMarkup, HasToken) {
  EXPECT_TRUE(has_token("cover-image  svg", "cover-image"));
  EXPECT_TRUE(has_token("Cover-Image", "cover-image"));
  EXPECT_FALSE(has_token("cover-images", "cover-image"));
  EXPECT_TRUE(has_token("nav\u3000scripted", "scripted"));  // ideographic space separates
  EXPECT_FALSE(has_token("", "nav"));
}

// Joins a link to a folder inside the archive. From OEBPS, "Text/../Images/a%20b.png#x" loses its
// fragment, ".." cancels Text and %20 becomes a space, which leaves "OEBPS/Images/a b.png". A
// leading slash starts at the archive root, and a backslash separates like a slash. nullopt is the
// answer for a link that names no file, has a scheme or drive letter, or climbs out: from OEBPS
// the first ".." reaches the root and a second would leave it.
TEST(EpubMarkup, ResolveHref) {
  struct Case {
    const char* folder;
    const char* link;
    std::optional<std::string> want;
  } cases[] = {
      {"OEBPS/Text", "Text/../Images/a%20b.png#x", "OEBPS/Text/Images/a b.png"},
      {"OEBPS/Text", "../Images/a%20b.png#x", "OEBPS/Images/a b.png"},
      {"OEBPS", "Text/../Images/a%20b.png#x", "OEBPS/Images/a b.png"},
      {"OEBPS", "../../x.xhtml", std::nullopt},
      {"OEBPS", "#top", std::nullopt},
      {"OEBPS", "", std::nullopt},
      {"OEBPS", "c1.xhtml?v=2#s", "OEBPS/c1.xhtml"},
      {"OEBPS", "/root.xhtml", "root.xhtml"},
      {"OEBPS", "http://example.com/a.xhtml", std::nullopt},
      {"OEBPS", "C:\\x.xhtml", std::nullopt},
      {"OEBPS", "sub\\.\\a.xhtml", "OEBPS/sub/a.xhtml"},
      {"", "a//b/./c.xhtml", "a/b/c.xhtml"},
      {"OEBPS", "..", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_href(c.folder, c.link), c.want) << c.folder << " + " << c.link;
}

TEST(EpubMarkup, ResolveHrefFromAChapterFile) {
  // A link inside OEBPS/Text/c1.xhtml is resolved against that file's folder.
  EXPECT_EQ(resolve_href("OEBPS/Text", "Text/../Images/a%20b.png#x").value_or(""),
            "OEBPS/Text/Images/a b.png");
  // The first ".." goes up to OEBPS, Text goes down again and the next ".." undoes that, so Images
  // lies beside Text here and not within it as above.
  EXPECT_EQ(resolve_href("OEBPS/Text", "../Text/../Images/a%20b.png#x").value_or(""),
            "OEBPS/Images/a b.png");
}

TEST(EpubMarkup, StripTagsAndStems) {
  EXPECT_EQ(strip_tags("The <span class=\"x\">Nav</span> &amp; Book"), "The Nav & Book");
  // Hexadecimal and decimal references are both decoded, while an unknown entity stays as written
  // instead of being dropped.
  EXPECT_EQ(strip_tags("a &#x4E2D;&#25991; &unknown; b"), "a 中文 &unknown; b");
  EXPECT_EQ(collapse_white_space("  a\n\t b  c "), "a b c");
  EXPECT_EQ(path_stem("OEBPS/Text/chapter01.xhtml"), "chapter01");
  // The stem ends before the last dot, which is the first character here, so it can be empty.
  EXPECT_EQ(path_stem("a/.hidden"), "");
  EXPECT_EQ(path_stem("noext"), "noext");
  EXPECT_EQ(path_stem("My Book.epub"), "My Book");
}

// The type follows from what stands after the last dot, in either case. A bare "png" without a dot
// is taken as the extension itself, whereas "a.png." has an empty extension and gets the general
// binary type.
TEST(EpubMarkup, MediaTypes) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"OEBPS/Fonts/A.WOFF2", "font/woff2"},
      {"styles/main.CSS", "text/css"},
      {"images/cover.jpeg", "image/jpeg"},
      {"data/file.bin", "application/octet-stream"},
      {"c.xht", "application/xhtml+xml"},
      {"c.htm", "text/html"},
      {"a.svg", "image/svg+xml"},
      {"a.js", "text/javascript"},
      {"a.otf", "font/otf"},
      {"a.mp3", "audio/mpeg"},
      {"a.mp4", "video/mp4"},
      {"png", "image/png"},
      {"a.png.", "application/octet-stream"},
      {"a.avif", "image/avif"},
  };
  for (const auto& c : cases) EXPECT_EQ(epub_media_type(c.path), c.want) << c.path;
}

// Any of three marks makes a book fixed: the attribute on package, a rendition:layout meta with
// its value as text or in content, or a fixed-layout meta saying true or yes. Values are trimmed
// and compared without case. The property is a list of tokens, so "x rendition:layout" counts, but
// the name must match exactly, and " fixed-layout" with its leading space does not.
TEST(EpubMarkup, FixedLayoutRules) {
  struct Case {
    const char* opf;
    bool fixed;
  } cases[] = {
      {"<package rendition:layout=\" Pre-Paginated \">", true},
      {"<package rendition:layout=\"reflowable\">", false},
      {"<meta property=\"rendition:layout\">Pre-Paginated</meta>", true},
      {"<meta property=\"x rendition:layout\" content=\"pre-paginated\"/>", true},
      {"<meta property=\"rendition:layout\"> </meta><meta content=\"x\"/>", false},
      {"<meta property=\"rendition:layout\">reflowable</meta>", false},
      {"<meta name=\"fixed-layout\" content=\"TRUE\"/>", true},
      {"<meta name=\"fixed-layout\" content=\" yes \"/>", true},
      {"<meta name=\"fixed-layout\" content=\"false\"/>", false},
      {"<meta name=\" fixed-layout\" content=\"true\"/>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_fixed_layout(c.opf), c.fixed) << c.opf;
}

// Inner tags are dropped, entities decoded and white space collapsed, in or out of a dc: prefix. A
// missing and a blank title both give an empty string, so callers cannot tell them apart.
TEST(EpubMarkup, PackageTitle) {
  EXPECT_EQ(package_title("<metadata><dc:title id=\"t\">\n A <i>b</i> &amp; c </dc:title>"),
            "A b & c");
  EXPECT_EQ(package_title("<TITLE>Plain</TITLE>"), "Plain");
  EXPECT_EQ(package_title("<dc:titles>x</dc:titles>"), "");
  EXPECT_EQ(package_title("<dc:title>  </dc:title>"), "");
}

}  // namespace
}  // namespace kl
