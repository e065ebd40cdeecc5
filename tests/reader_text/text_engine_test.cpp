/*
 * Checks how text files are loaded, how HTML is made fit for offline viewing, and how the text
 * engine joins both behind `open`. The load tests write exact bytes to a temporary file and
 * compare encoding, line ending, truncation and error text. The HTML tests call the rewriter on
 * strings directly. The engine tests open files by extension, wrap the returned metadata with
 * `doc_of`, and ask for headings, text or bitmaps from that document.
 */
#include "reader/engine/text/text_engine.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "reader_text/test_files.hpp"

namespace kl {
namespace {

using testing_files::file_ref;
using testing_files::TempDir;

TEST(LoadTextFile, Basics) {
  TempDir dir;
  auto empty = load_text_file(file_ref(dir.file("empty.txt", "")));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "");
  // With no bytes to judge, the guess gets 0.9; 1.0 below is for a file with a mark.
  EXPECT_FLOAT_EQ(empty->confidence, 0.9f);
  EXPECT_EQ(empty->line_ending, "lf");
  EXPECT_FALSE(empty->truncated);

  // The explicit 8 keeps the zero bytes: two for the mark and two for each of three characters.
  // The literal is split so that "a" is not read as another hex digit of \xFE.
  auto le = load_text_file(file_ref(dir.file("le.txt", std::string("\xFF\xFE"
                                                                   "a\0\r\0\n\0",
                                                                   8))));
  ASSERT_TRUE(le);
  EXPECT_EQ(le->encoding, "UTF-16LE");
  EXPECT_FLOAT_EQ(le->confidence, 1.0f);
  EXPECT_EQ(le->text, "a\r\n");
  EXPECT_EQ(le->line_ending, "crlf");

  // Two letters with zeros in the odd places are enough to be taken as little-endian.
  auto no_mark = load_text_file(file_ref(dir.file("nomark.txt", std::string("a\0b\0", 4))));
  ASSERT_TRUE(no_mark);
  EXPECT_EQ(no_mark->encoding, "UTF-16LE");
  EXPECT_EQ(no_mark->text, "ab");

  std::string lines;
  // 15,000 bytes of plain line feeds stand before and after the single CR LF, so looking at only
  // the start or the end, or going by the majority, would report lf.
  for (int i = 0; i < 3000; ++i) lines += "line\n";
  auto one_crlf = load_text_file(file_ref(dir.file("mixed.txt", lines + "x\r\n" + lines)));
  EXPECT_EQ(one_crlf->line_ending, "crlf");
  // A carriage return alone is no CR LF, so the answer falls back to lf.
  auto only_cr = load_text_file(file_ref(dir.file("cr.txt", "a\rb\r")));
  EXPECT_EQ(only_cr->line_ending, "lf");

  auto gbk = load_text_file(file_ref(dir.file(
      "gbk.txt",
      "\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4\xA3\xAC\xD5\xE2\xCA\xC7\xD2\xBB\xB6\xCE\xD3\xC3\xD3\xDA"
      "\xBC\xEC\xB2\xE2\xB5\xC4\xBC\xF2\xCC\xE5\xD6\xD0\xCE\xC4\xCE\xC4\xD7\xD6\xA1\xA3")));
  ASSERT_TRUE(gbk);
  EXPECT_EQ(gbk->encoding, "GBK");
  // The first two characters, D6 D0 and CE C4 in GBK, take three bytes each in UTF-8, hence 6.
  EXPECT_EQ(gbk->text.substr(0, 6), "\xE4\xB8\xAD\xE6\x96\x87");
}

// UTF-16 without a byte-order mark reads as the workspace reads it (one detector for both), not
// as windows-1252 with a NUL between the letters; UTF-8, which holds no zero, stays UTF-8.
TEST(LoadTextFile, Utf16WithoutMarkReadsLikeTheWorkspace) {
  // Writes each code unit as two bytes and adds no mark. U+4E16 becomes 16 4E in little-endian
  // order and 4E 16 in big-endian.
  auto utf16 = [](std::u16string_view s, bool big_endian) {
    std::string out;
    for (char16_t u : s) {
      const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
      out += big_endian ? hi : lo;
      out += big_endian ? lo : hi;
    }
    return out;
  };
  const std::u16string text = u"Hello, \u4E16\u754C!\r\nLine two: 12345.\r\n";
  const std::string utf8 = "Hello, \xE4\xB8\x96\xE7\x95\x8C!\r\nLine two: 12345.\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    const char* encoding;
    std::string text;
  };
  const Case cases[] = {
      {"le.txt", utf16(text, false), "UTF-16LE", utf8},
      {"be.txt", utf16(text, true), "UTF-16BE", utf8},
      {"ascii-le.txt", utf16(u"plain English\n", false), "UTF-16LE", "plain English\n"},
      {"utf8.txt", utf8, "UTF-8", utf8},
  };
  TempDir dir;
  for (const Case& c : cases) {
    auto got = load_text_file(file_ref(dir.file(c.name, c.bytes)));
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->encoding, c.encoding) << c.name;
    EXPECT_EQ(got->text, c.text) << c.name;
    EXPECT_EQ(got->text.find('\0'), std::string::npos) << c.name;
    // This moves the loaded text away, so it has to stay the last check on `got`.
    EXPECT_EQ(text_content_of(std::move(*got)).encoding, c.encoding) << c.name;
  }
}

TEST(LoadTextFile, CutsAtTheLastLineFeedWithinEightMiB) {
  TempDir dir;
  // Exactly at the cap nothing is cut. The early line feed at byte 100 would show a wrong cut at
  // once, as only the first 100 bytes would remain.
  std::string exact(kTextReadCap, 'a');
  exact[100] = '\n';
  auto whole = load_text_file(file_ref(dir.file("exact.txt", exact)));
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->truncated);
  EXPECT_EQ(whole->text.size(), kTextReadCap);

  std::string over = exact + "b";
  // One byte over the cap now, with the last line feed 10 bytes before it. The text stops just
  // before that line feed, and the note follows directly.
  over[kTextReadCap - 10] = '\n';
  auto cut = load_text_file(file_ref(dir.file("over.txt", over)));
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->truncated);
  EXPECT_EQ(cut->text, over.substr(0, kTextReadCap - 10) + std::string(kTruncationNote));
  EXPECT_TRUE(cut->text.ends_with("……（文件过大，仅加载前 8MB）"));

  // No line feed: cut at a character start, never inside a character.
  std::string han;
  while (han.size() <= kTextReadCap) han += "\xE4\xB8\xAD";
  // 8 MiB is 8,388,608 bytes, which leaves 2 when divided by 3, so the cap falls inside a
  // three-byte character and the cut must step back to 8,388,606.
  auto chars = load_text_file(file_ref(dir.file("han.txt", han)));
  ASSERT_TRUE(chars);
  // The note is taken off first; only the file's own bytes have to come out as whole characters.
  const std::string body = chars->text.substr(0, chars->text.size() - kTruncationNote.size());
  EXPECT_EQ(body.size() % 3, 0u);
  EXPECT_EQ(body.find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(LoadTextFile, SizeLimitsFromMetadata) {
  TempDir dir;
  // The limit itself is still allowed: the file opens, cut down to the part that is loaded. Sparse
  // files keep these sizes cheap.
  auto at_limit = load_text_file(file_ref(dir.sparse("two.txt", "x\n", kTextRefuseAbove)));
  ASSERT_TRUE(at_limit);
  EXPECT_TRUE(at_limit->truncated);
  const auto start = std::chrono::steady_clock::now();
  auto over = load_text_file(file_ref(dir.sparse("over.txt", "x\n", kTextRefuseAbove + 1)));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "文件过大（2048 MB），超出只读预览上限（2 GB）");
  EXPECT_EQ(over.error().title, "无法打开该文件");
  (void)start;
}

TEST(LoadTextFile, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  const std::string fifo = dir.path() + "/pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = load_text_file(file_ref(fifo));  // would block forever if it were opened for reading
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ReaderErrorKind::Generic);
  auto missing = load_text_file(file_ref(dir.path() + "/none.txt"));
  EXPECT_EQ(missing.error().message, "文件不存在：" + dir.path() + "/none.txt");
  // A device that never reports an end, so it has to be refused by type and not by reading.
  EXPECT_FALSE(load_text_file(file_ref("/dev/zero")));
}

TEST(LoadTextFile, PermissionDeniedSaysSo) {
  TempDir dir;
  const std::string p = dir.file("secret.txt", "x");
  ::chmod(p.c_str(), 0);
  ::chmod(dir.path().c_str(), 0755);
  // Root may read a file whatever its mode, so mode 0 alone would not cause the error. The load
  // then runs under another user id, which is why the folder, made by mkdtemp for its owner only,
  // is opened to others above.
  const bool root = ::geteuid() == 0;
  if (root && ::seteuid(65534) != 0) GTEST_SKIP() << "cannot drop privileges to test EACCES";
  auto r = load_text_file(file_ref(p));
  // Root comes back before anything about `r` is asserted. A failing ASSERT leaves the test at
  // once, and the folder's removal and later tests would run as the other user.
  if (root) {
    ASSERT_EQ(::seteuid(0), 0);
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ReaderErrorKind::Generic);
  EXPECT_EQ(r.error().title, "没有读取权限");
  EXPECT_EQ(r.error().message, "没有权限读取该文件：" + p);
}

TEST(HtmlOffline, RewritesAndCounts) {
  const std::string html =
      "<html><head><title>t</title>"
      "<link rel=preconnect href=\"https://cdn.example\">"
      "<link rel=stylesheet href='http://x.example/a.css'>"
      "<link rel=stylesheet href=\"local.css\">"
      "<script src=\"https://x.example/a.js\"> </script>"
      "<script src=\"https://x.example/b.js\">inline()</script>"
      "<script>inline()</script></head><body>"
      "<img src='https://img.example/a.png?x=1&y=<b>\"'>"
      "<img src=\"http://img.example/b.png\" alt=b>"
      "<img src=\"rel.png\"><img src=\"//proto.example/c.png\"><img src=http://unq.example/d>"
      "</body></html>";
  const auto out = rewrite_html_offline(html);
  // Two images have a quoted http or https address; the relative, the protocol-relative and the
  // unquoted one stay.
  EXPECT_EQ(out.stats.images_replaced, 2u);
  // Only the script with nothing but white space inside goes. The one for b.js has code of its own
  // and is kept.
  EXPECT_EQ(out.stats.scripts_removed, 1u);
  // The preconnect and the remote stylesheet; local.css is not counted.
  EXPECT_EQ(out.stats.links_removed, 2u);
  // The address is shown without its scheme and with &, <, > and the quote escaped, since it
  // becomes page text and could otherwise add markup.
  EXPECT_NE(out.text.find("<div class=\"tl-offline\"><b>外链图片已离线化</b><span>"
                          "img.example/a.png?x=1&amp;y=&lt;b&gt;&quot;</span></div>"),
            std::string::npos);
  EXPECT_NE(out.text.find("<span>img.example/b.png</span>"), std::string::npos);
  EXPECT_NE(out.text.find("<!-- 外链脚本已移除 -->"), std::string::npos);
  EXPECT_NE(out.text.find("<!-- 外链样式已移除 -->"), std::string::npos);
  EXPECT_NE(out.text.find("inline()</script>"), std::string::npos);
  EXPECT_NE(out.text.find("<img src=\"rel.png\">"), std::string::npos);
  EXPECT_NE(out.text.find("//proto.example/c.png"), std::string::npos);
  EXPECT_NE(out.text.find("<img src=http://unq.example/d>"), std::string::npos);
  // The style block goes directly after the opening head tag, ahead of the title.
  EXPECT_TRUE(out.text.starts_with("<html><head>" + std::string(kOfflineStyleBlock)));
}

TEST(HtmlOffline, StyleBlockPlacement) {
  // Pins the block's length in bytes, so any edit to it has to be made here too.
  EXPECT_EQ(kOfflineStyleBlock.size(), 294u);
  // With no head tag the block goes to the very front.
  EXPECT_EQ(rewrite_html_offline("<p>x</p>").text, std::string(kOfflineStyleBlock) + "<p>x</p>");
  EXPECT_EQ(rewrite_html_offline("<header class=a>h</header>").text,
            "<header class=a>" + std::string(kOfflineStyleBlock) + "h</header>");
}

Document doc_of(DocMeta meta) {
  // Braced initializers are evaluated from left to right, so doc_id is read before `meta` is moved
  // from. Swapping the two or using a call with parentheses would lose that guarantee.
  return Document{meta.doc_id, std::move(meta), nullptr};
}

TEST(MarkdownToc, Levels) {
  TempDir dir;
  const std::string md =
      "# One\n## Two\r\n### Three\n#### Four\n##### Five\n#NoSpace\n  # Indented\n# \n"
      "Setext\n======\n```\n# in fence\n```\n";
  TextEngine engine;
  auto meta = engine.open(DocSource{file_ref(dir.file("a.md", md)), nullptr});
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->engine, EngineKind::Markdown);
  EXPECT_TRUE(meta->has_toc);
  const auto toc = engine.toc(doc_of(*meta));
  ASSERT_TRUE(toc);
  // Title, line number from 1, then depth. One and two hashes both give depth 0, three give 1 and
  // four give 2.
  const std::vector<TocEntry> want = {
      {"One", 1, 0, std::nullopt},  {"Two", 2, 0, std::nullopt}, {"Three", 3, 1, std::nullopt},
      {"Four", 4, 2, std::nullopt}, {"", 8, 0, std::nullopt},    {"in fence", 12, 0, std::nullopt},
  };
  EXPECT_EQ(*toc, want);

  auto plain = engine.open(DocSource{file_ref(dir.file("b.md", "no headings\n")), nullptr});
  ASSERT_TRUE(plain);
  // has_toc follows from the file being Markdown, not from its headings, so callers must still
  // expect `toc` to return nothing.
  EXPECT_TRUE(plain->has_toc);
  EXPECT_FALSE(engine.toc(doc_of(*plain)));
  EXPECT_TRUE(engine.auto_toc(doc_of(*plain)).empty());

  // The same kind of line in a source file is no heading, because the extension selects the Code
  // engine.
  auto code = engine.open(DocSource{file_ref(dir.file("c.cpp", "# not a heading\n")), nullptr});
  ASSERT_TRUE(code);
  EXPECT_EQ(code->engine, EngineKind::Code);
  EXPECT_FALSE(code->has_toc);
  EXPECT_FALSE(engine.toc(doc_of(*code)));
}

TEST(TextEngine, OperationsAndRefusals) {
  TempDir dir;
  TextEngine engine;
  EXPECT_TRUE(engine.supports(EngineKind::Code));
  EXPECT_TRUE(engine.supports(EngineKind::Html));
  EXPECT_FALSE(engine.supports(EngineKind::Csv));
  auto html = engine.open(
      DocSource{file_ref(dir.file("p.html", "<head></head><img src=\"https://a/b\">")), nullptr});
  ASSERT_TRUE(html);
  EXPECT_EQ(html->engine, EngineKind::Html);
  EXPECT_EQ(html->kind, DocKind::Text);
  EXPECT_EQ(html->pages, 1u);
  EXPECT_EQ(html->title, "p.html");
  // raw_text keeps the page as it was on disk, next to the rewritten text, so the original can
  // still be shown.
  ASSERT_TRUE(html->text->raw_text);
  EXPECT_EQ(*html->text->raw_text, "<head></head><img src=\"https://a/b\">");
  EXPECT_EQ(html->text->sanitize->images_replaced, 1u);
  const Document d = doc_of(*html);
  EXPECT_EQ(engine.text_payload(d), html->text);
  EXPECT_EQ(engine.render_page(d, 1, 100).error().message, "结构型文本不提供位图（前端自渲染）");
  EXPECT_EQ(engine.thumbnail(d, 1).error().message, "结构型文本不提供位图（前端自渲染）");
  // Bytes from inside an archive are refused even for Markdown, and the message names the
  // extension from the reference.
  auto mem = engine.open(
      DocSource{FileRef{"a.zip::x.md", "x.md", "md", 1, 0}, make_shared_bytes(Bytes{'#'})});
  ASSERT_FALSE(mem);
  EXPECT_EQ(mem.error().message, "该格式（md）在压缩包内暂不支持直接打开，请解压后用对应程序打开");
}

}  // namespace
}  // namespace kl
