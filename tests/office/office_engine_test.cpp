// The office engine over the generated Word fixtures and the real samples of the corpus: the
// document record, the conversion by extension, the refusals, a file the user may not read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "archive/cfb_writer.hpp"
#include "base/markup.hpp"
#include "office/docx_zip.hpp"
#include "office/html_check.hpp"
#include "reader/container/part_paths.hpp"
#include "reader/core/doc_id.hpp"
#include "reader/core/paths.hpp"
#include "reader/engine/office/docx_html.hpp"
#include "reader/engine/office/office_engine.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;

std::string office_fixture(const std::string& name) {
  return std::string(KL_FIXTURES_DIR) + "/office/" + name;
}

FileRef ref_of(const std::string& path) {
  FileRef ref = file_ref_for_path(path);
  return ref;
}

// A file that cannot be opened gives empty Bytes, because the stream iterator then starts at its
// end.
Bytes office_read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The ASSERT protects the dereference of names below it. It returns from this helper only, so the
// calling test records the failure and carries on.
void expect_only_converter_markup(const std::string& html, const std::string& what) {
  auto names = testing::scan_office_html(html);
  ASSERT_TRUE(names) << what << ": " << names.error();
  EXPECT_EQ(testing::names_outside(*names, testing::docx_vocabulary()), "") << what;
}

class OfficeEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The second run started by UnreadableFileSaysPermissionDenied sets this variable and needs no
    // fixtures. It must not be skipped here: a skipped test exits with 0, which the first run
    // would take for a passed check.
    if (!std::getenv("KL_OFFICE_LOCKED_PATH") && !fs::exists(office_fixture("report.DOCX")))
      GTEST_SKIP() << "fixtures missing: run scripts/make-fixtures build/dev/fixtures";
  }
  OfficeEngine engine;
};

TEST_F(OfficeEngineTest, WordReportAsOneTextPage) {
  const std::string path = office_fixture("report.DOCX");
  const FileRef ref = ref_of(path);
  // The reference keeps the extension's letter case, so this fixture also shows that the engine
  // accepts an upper-case name.
  ASSERT_EQ(ref.ext, "DOCX");
  ASSERT_TRUE(engine.sniff(ref, office_read_all(path)));
  auto meta = engine.open_file_ref(ref);
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->doc_id, doc_id_for_path(path));
  EXPECT_EQ(meta->engine, EngineKind::Office);
  EXPECT_EQ(meta->kind, DocKind::Text);
  // One page for the whole document, although the HTML below holds four tl-page blocks: those are
  // divisions inside a single text payload.
  EXPECT_EQ(meta->pages, 1u);
  EXPECT_FALSE(meta->has_toc);
  EXPECT_EQ(meta->title, "report.DOCX");
  ASSERT_TRUE(meta->paper);
  // A4 in points, rounded to a tenth: 210 mm / 25.4 * 72 is 595.28. The tolerance of 1e-9 means
  // that the rounded 595.3 itself is expected.
  EXPECT_NEAR(meta->paper->width_pt, 595.3, 1e-9);
  EXPECT_NEAR(meta->paper->height_pt, 841.9, 1e-9);
  EXPECT_FALSE(meta->paper_source);
  ASSERT_TRUE(meta->text);
  EXPECT_EQ(meta->text->encoding, "utf-8");
  EXPECT_EQ(meta->text->line_ending, "lf");
  EXPECT_FLOAT_EQ(meta->text->confidence, 1.0f);
  EXPECT_FALSE(meta->text->truncated);
  const std::string& html = meta->text->text;
  EXPECT_TRUE(html.starts_with("<div class=\"tl-doc\"><div class=\"tl-page\" data-page=\"1\">"));
  EXPECT_TRUE(html.ends_with("</div></div>"));
  // Heading levels stop at h6, so level seven comes out as a plain paragraph. Page breaks open a
  // new tl-page block, and one in the middle of a paragraph leaves its two halves joined on the
  // same page.
  for (const char* want :
       {"<h1>Quarterly report</h1>", "<h2>Heading two</h2>", "<h6>Heading six</h6>",
        "<p>Heading seven</p>", "<h3>lower heading three</h3>", "<p>upper heading two</p>",
        "<h2>bare two</h2>", "<p>bare zero</p>",
        "<p class=\"tl-doc-li\"><span class=\"tl-doc-li-mark\">•</span>First bullet</p>",
        "<p class=\"tl-doc-li\"><span class=\"tl-doc-li-mark\">•</span></p>",
        "<strong><em>bold italic</em></strong>", "<th>Name</th><th>Value</th>",
        "<td>first line<br>second line</td>", "style=\"width:150.0pt\"",
        "<div class=\"tl-page\" data-page=\"2\"><p>Starts page two</p>",
        "<p>Before the middle breakafter the middle break</p></div>",
        "<div class=\"tl-page\" data-page=\"3\"><p>Ends with a break</p></div>",
        "<div class=\"tl-page\" data-page=\"4\"><p>Last page</p></div>"})
    EXPECT_NE(html.find(want), std::string::npos) << want;
  // Together with the page 4 block required above, this fixes the number of blocks at four, so a
  // break that opened one block too many would be noticed.
  EXPECT_EQ(html.find("data-page=\"5\""), std::string::npos);
  // The picture's address is built from the document id and the part name inside the package. It
  // is escaped here because the converter writes it into an attribute, where the escaped form is
  // what appears.
  const std::string img =
      xml_escape(tl_resource_url(doc_id_for_path(path), "word/media/image1.png"));
  EXPECT_NE(html.find("<img class=\"tl-doc-img\" src=\"" + img + "\""), std::string::npos);
  expect_only_converter_markup(html, path);

  // The third member is null, so the calls below have only the id and the record to work from.
  // Payload and paper must equal those in the record, while contents and search yield nothing.
  Document doc{meta->doc_id, *meta, nullptr};
  EXPECT_EQ(engine.text_payload(doc), meta->text);
  EXPECT_EQ(engine.paper(doc), meta->paper);
  EXPECT_TRUE(engine.auto_toc(doc).empty());
  EXPECT_FALSE(engine.search(doc, "report", 500, {}, nullptr));
  // Both bitmap calls must fail with the same words, since a document shown as HTML has no page to
  // draw.
  for (auto r : {engine.render_page(doc, 1, 100), engine.thumbnail(doc, 1)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "该格式为文档型（HTML 视图），无位图页");
    EXPECT_EQ(r.error().title, "无法打开该文件");
  }
}

TEST_F(OfficeEngineTest, PatchedDocumentShowsWhatAReaderSees) {
  auto meta = engine.open_file_ref(ref_of(office_fixture("patched.docx")));
  ASSERT_TRUE(meta) << meta.error().message;
  const std::string& html = meta->text->text;
  // MERGEFORMAT is a switch Word writes into field instructions, so finding it would mean that an
  // instruction leaked into the text. Only the field's result should show, as the paragraph
  // holding 7 does below.
  EXPECT_EQ(html.find("DELETED"), std::string::npos);
  EXPECT_EQ(html.find("MERGEFORMAT"), std::string::npos);
  EXPECT_NE(html.find("<p>Kept inserted</p>"), std::string::npos);
  EXPECT_NE(html.find("<p>7</p>"), std::string::npos);
  EXPECT_NE(html.find("<p>Not bold still plain</p>"), std::string::npos);
  // Word commonly stores a text box twice, as a choice and as a fallback for older readers. The
  // second search starts one byte after the first hit and must find nothing, so the box's text
  // appears once.
  const auto box = html.find("Text box text");
  ASSERT_NE(box, std::string::npos);
  EXPECT_EQ(html.find("Text box text", box + 1), std::string::npos);
  EXPECT_NE(html.find("<p>Box before box after</p>"), std::string::npos);
  // The inner table sits inside the outer cell and turns its own first row into th cells. The
  // outer table then goes on with td rows, so the header state of one table must not spill into
  // the other.
  EXPECT_NE(html.find("<th>Outer head</th></tr><tr><td>Outer cell<table class=\"tl-doc-table\">"
                      "<tr><th>Inner head</th></tr><tr><td>Inner cell</td></tr></table></td></tr>"
                      "<tr><td>Outer last</td></tr></table>"),
            std::string::npos);
  // One page break between "Before break" and "After break", not two.
  EXPECT_NE(html.find("<p>Before break</p></div><div class=\"tl-page\" data-page=\"2\">"
                      "<p>After break</p>"),
            std::string::npos);
  expect_only_converter_markup(html, "patched.docx");
}

TEST_F(OfficeEngineTest, DocumentTextNeverBecomesMarkup) {
  auto meta = engine.open_file_ref(ref_of(office_fixture("hostile.docx")));
  ASSERT_TRUE(meta) << meta.error().message;
  const std::string& html = meta->text->text;
  // The scan covers the whole output, so it also catches markup in places the list below does not
  // name. The list then shows that the hostile text is still there, escaped and not dropped.
  expect_only_converter_markup(html, "hostile.docx");
  // The third string shows that escaping happens exactly once: the document's visible text is
  // "&amp;lt;", and each of its ampersands turns into one "&amp;", giving "&amp;amp;lt;".
  for (const char* want : {"<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>",
                           "<p>&quot;&gt;&lt;img src=x onerror=alert(1)&gt;</p>",
                           "<p>&amp;amp;lt;</p>", "&lt;b onmouseover=alert(1)&gt;cell&lt;/b&gt;"})
    EXPECT_NE(html.find(want), std::string::npos) << want;
}

TEST_F(OfficeEngineTest, EveryFixtureConvertsOrRefusesWithItsText) {
  struct Case {
    const char* name;
    const char* message_prefix;  // empty: converts
  };
  // A message that ends in a colon is only the fixed part of the error; whatever detail follows it
  // is left open by the starts_with check below.
  const Case cases[] = {
      {"report.DOCX", ""},
      {"patched.docx", ""},
      {"hostile.docx", ""},
      {"bad-entity.docx", "docx XML 解析失败：cannot decode `&nbsp;`"},
      {"bad-tag.docx", "docx XML 解析失败："},
      {"no-document.docx", "docx 缺少 word/document.xml（不是有效的 Word 文档）"},
      {"empty.docx", "docx 没有可显示的正文内容"},
      {"not-a-zip.docx", "ZIP 容器打开失败："},
      {"truncated.docx", "ZIP 容器打开失败："},
  };
  for (const auto& c : cases) {
    auto meta = engine.open_file_ref(ref_of(office_fixture(c.name)));
    // An empty prefix marks a fixture that has to convert, and its output then goes through the
    // markup check as well.
    if (*c.message_prefix == 0) {
      ASSERT_TRUE(meta) << c.name << ": " << meta.error().message;
      expect_only_converter_markup(meta->text->text, c.name);
    } else {
      ASSERT_FALSE(meta) << c.name;
      EXPECT_TRUE(meta.error().message.starts_with(c.message_prefix))
          << c.name << ": " << meta.error().message;
      EXPECT_EQ(meta.error().kind, ReaderErrorKind::Generic);
      // A file with nothing to show is said as such; the others cannot be opened.
      EXPECT_EQ(meta.error().title, meta.error().message == "docx 没有可显示的正文内容"
                                        ? "没有可显示的内容"
                                        : "无法打开该文件")
          << c.name;
    }
  }
}

// A document saved with a password is refused as encrypted, whatever its kind: an OOXML name
// over the compound file Office stores such a document in (found by the engine's sniff, from
// the file and as an archive entry), an xls workbook that is one, an ods file whose manifest
// marks its content as encrypted (made here, and the corpus sample when present).
TEST_F(OfficeEngineTest, PasswordProtectedDocumentsAreRefusedAsEncrypted) {
  // Office keeps a password-protected OOXML document as a compound file with these two streams.
  // Their content here is filler, so the refusal has to come from the container and the stream
  // names, with no decryption involved. The 5000 bytes lie above the format's 4096-byte limit for
  // small streams.
  const std::string cfb =
      testing::build_cfb({{"EncryptionInfo", "x"}, {"EncryptedPackage", std::string(5000, 'e')}})
          .bytes;
  const Bytes package(cfb.begin(), cfb.end());
  const std::string manifest =
      "<?xml version=\"1.0\"?><manifest:manifest "
      "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
      "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"application/"
      "vnd.oasis.opendocument.spreadsheet\"/><manifest:file-entry manifest:full-path=\"content.xml\" "
      "manifest:media-type=\"text/xml\"><manifest:encryption-data manifest:checksum-type=\"SHA1\" "
      "manifest:checksum=\"AAAA\"><manifest:algorithm manifest:algorithm-name=\"Blowfish CFB\" "
      "manifest:initialisation-vector=\"AAAA\"/></manifest:encryption-data></manifest:file-entry>"
      "</manifest:manifest>";
  // content.xml is 64 bytes of 0x9c, which is no XML. The error must name encryption, so it has to
  // rest on the manifest's encryption-data element and not on a failed parse of the content.
  const Bytes ods = testing::stored_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                         {"META-INF/manifest.xml", manifest},
                                         {"content.xml", std::string(64, '\x9c')}});
  struct Case {
    std::string ext;
    Bytes bytes;
    std::string message;
  };
  // The same compound file goes under five extensions, one in capitals, and must give one message
  // for all of them. The ods case is a real zip and takes the spreadsheet route, which puts its
  // own prefix before the reason.
  const Case cases[] = {
      {"xlsx", package, "文件受密码保护（加密的 Office 文档），无法读取"},
      {"XLSM", package, "文件受密码保护（加密的 Office 文档），无法读取"},
      {"docx", package, "文件受密码保护（加密的 Office 文档），无法读取"},
      {"pptx", package, "文件受密码保护（加密的 Office 文档），无法读取"},
      {"xls", package, "文件受密码保护（加密的 Office 文档），无法读取"},
      {"ods", ods, "表格文件打开失败：文件已加密（受密码保护），暂不支持"},
  };
  char dir_template[] = "/tmp/kl-office-locked-XXXXXX";
  // mkdtemp replaces the X characters in place, so from here on dir_template holds the path of the
  // new directory.
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    const std::string path = std::string(dir_template) + "/book." + c.ext;
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before the engine opens the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    const FileRef ref = ref_of(path);
    // Sniffing gets at most the first 64 bytes; the min keeps the range inside the buffer if a
    // case is shorter.
    Head head(c.bytes.data(), std::min<std::size_t>(c.bytes.size(), 64));
    EXPECT_TRUE(engine.sniff(ref, head));
    // The same bytes are opened twice, from disk and as an entry of an archive, because the two
    // routes start from different sources and must end in the same refusal. The case is const, so
    // the entry gets its own copy.
    auto from_file = engine.open_file_ref(ref);
    auto from_entry = engine.open(DocSource{FileRef{"/a.zip::" + ref.name, ref.name, c.ext, 0, 0},
                                            make_shared_bytes(Bytes(c.bytes))});
    for (const auto* r : {&from_file, &from_entry}) {
      ASSERT_FALSE(*r);
      EXPECT_EQ(r->error().kind, ReaderErrorKind::EncryptedArchive);
      EXPECT_EQ(r->error().title, "暂不支持带密码的 Office 文档");
      EXPECT_EQ(r->error().message, c.message);
    }
  }
  fs::remove_all(dir_template);

  // A compound file under any other name stays unknown to the engine.
  EXPECT_FALSE(engine.sniff(FileRef{"/x/a.xmind", "a.xmind", "xmind", 0, 0}, Head(package.data(), 64)));
  // odt is turned down although ods is accepted: the decision depends on the extension together
  // with the leading bytes, and a compound file alone is not enough.
  EXPECT_FALSE(engine.sniff(FileRef{"/x/a.odt", "a.odt", "odt", 0, 0}, Head(package.data(), 64)));

  const fs::path sample = fs::path(KL_SOURCE_DIR) / "../shared/corpus/office/pass_protected.ods";
  const fs::path sample_beside = fs::path(KL_SOURCE_DIR) / "../../shared/corpus/office/pass_protected.ods";
  // The corpus may lie at either of two places relative to the source tree. The first sample found
  // is checked and ends the loop; with neither present this part adds nothing and the test can
  // still pass.
  for (const fs::path& p : {sample, sample_beside}) {
    if (!fs::exists(p)) continue;
    auto r = engine.open_file_ref(ref_of(p.string()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ReaderErrorKind::EncryptedArchive);
    EXPECT_EQ(r.error().title, "暂不支持带密码的 Office 文档");
    break;
  }
}

TEST_F(OfficeEngineTest, CorpusWordFilesConvert) {
  const fs::path corpus = fs::path(KL_SOURCE_DIR) / "../shared/corpus/office";
  if (!fs::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    // The comparison is exact, so a name ending in ".DOCX" is passed over and does not count
    // towards the minimum below.
    if (entry.path().extension() != ".docx") continue;
    ++seen;
    const std::string path = entry.path().string();
    auto meta = engine.open_file_ref(ref_of(path));
    if (!meta) {
      // A blank document has nothing to show; nothing else may fail.
      EXPECT_EQ(meta.error().message, "docx 没有可显示的正文内容") << path;
      continue;
    }
    expect_only_converter_markup(meta->text->text, path);
    EXPECT_NE(meta->text->text.find("data-page=\"1\""), std::string::npos) << path;
  }
  // Blank documents count too, since seen goes up before the conversion. The minimum keeps a
  // nearly empty corpus directory from passing as a success.
  EXPECT_GE(seen, 5);
}

TEST_F(OfficeEngineTest, ExtensionsAndSources) {
  // An archive entry opens from its bytes; its pictures carry the id of the entry's path.
  const std::string entry_path = "/books/a.zip::inner/report.docx";
  // The bytes come from report.DOCX, but the reference names an entry inside a zip. The id and the
  // picture addresses must follow that entry path and not the place the bytes were read from.
  DocSource src{FileRef{entry_path, "report.docx", "docx", 0, 0},
                make_shared_bytes(office_read_all(office_fixture("report.DOCX")))};
  auto meta = engine.open(src);
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->doc_id, doc_id_for_path(entry_path));
  EXPECT_NE(meta->text->text.find(
                xml_escape(tl_resource_url(doc_id_for_path(entry_path), "word/media/image1.png"))),
            std::string::npos);

  struct Case {
    std::string ext;
    std::string message;
  };
  // The messages show the extension in lower case, so "DOC" is reported as doc.
  const Case cases[] = {
      {"odt", "Office 引擎不支持的扩展名：odt"},
      {"DOC", "Office 引擎不支持的扩展名：doc"},
  };
  for (const auto& c : cases) {
    // The four bytes are the zip signature, so the content looks plausible and the refusal has to
    // come from the extension.
    DocSource other{FileRef{"/x/file." + c.ext, "file." + c.ext, c.ext, 4, 0},
                    make_shared_bytes(Bytes{'P', 'K', 3, 4})};
    auto r = engine.open(other);
    ASSERT_FALSE(r) << c.ext;
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().kind, ReaderErrorKind::Generic);
  }

  // Workbooks (any letter case) and mind maps go to their converters.
  for (const char* ext : {"XLSX", "xlsm", "ods", "xmind"}) {
    // Here the signature with nothing after it serves as a probe: it is no complete archive, so
    // opening it fails, and the prefix of the error tells which converter was chosen. Workbooks
    // add the spreadsheet prefix, while xmind reports the zip error directly.
    DocSource other{FileRef{std::string("/x/file.") + ext, "file", ext, 4, 0},
                    make_shared_bytes(Bytes{'P', 'K', 3, 4})};
    auto r = engine.open(other);
    ASSERT_FALSE(r) << ext;
    // Compared as a string_view because ext is a plain pointer, and == on it would compare
    // addresses.
    const bool xmind = std::string_view(ext) == "xmind";
    EXPECT_TRUE(r.error().message.starts_with(xmind ? "ZIP 容器打开失败："
                                                    : "表格文件打开失败：ZIP 容器打开失败："))
        << r.error().message;
  }

  auto missing = engine.open_file_ref(FileRef{"/nonexistent/x.docx", "x.docx", "docx", 0, 0});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "读取失败：文件不存在");
}

// A file above the reader's 2 GB preview limit is refused from its size, before any read (a
// sparse file: nothing is written).
TEST_F(OfficeEngineTest, FileAboveThePreviewLimitIsRefusedUnread) {
  char dir_template[] = "/tmp/kl-office-big-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const fs::path file = fs::path(dir_template) / "huge.docx";
  { std::ofstream(file.string()).put('P'); }
  // One byte more than 2 GB: 2^31 is 2147483648. In whole megabytes this is still 2048, which is
  // why the message gives that number.
  fs::resize_file(file, 2'147'483'649ULL);
  auto r = engine.open_file_ref(ref_of(file.string()));
  // Removed before the checks, so a failed ASSERT cannot leave the huge file behind.
  fs::remove_all(dir_template);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "文件过大（2048 MB），超出只读预览上限（2 GB）");
}

// Opening a file the user may not read says so (not "in use by another program"). Run as root, the check is
// made by a copy of this program that setpriv starts as nobody.
TEST_F(OfficeEngineTest, UnreadableFileSaysPermissionDenied) {
  // The variable is both the switch and the argument: when it is set, this is the second,
  // unprivileged run, and it only opens the path given. It returns before any setup, so it cannot
  // start a further copy of itself.
  if (const char* path = std::getenv("KL_OFFICE_LOCKED_PATH")) {
    auto r = engine.open_file_ref(ref_of(path));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ReaderErrorKind::Generic);
    EXPECT_EQ(r.error().title, "没有读取权限");
    EXPECT_EQ(r.error().message, std::string("没有权限读取该文件：") + path);
    return;
  }
  char dir_template[] = "/tmp/kl-office-locked-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const fs::path dir = dir_template;
  // mkdtemp creates the directory for its owner alone. Read and search rights for the others let
  // nobody reach the file, so that the refusal comes from the file's own mode.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  const fs::path file = dir / "locked.docx";
  fs::copy_file(office_fixture("report.DOCX"), file);
  ::chmod(file.c_str(), 0);
  // Root reads a file whatever its mode, so the direct check works only for an ordinary user. For
  // one, mode 0 denies even the owner.
  if (::geteuid() != 0) {
    auto r = engine.open_file_ref(ref_of(file.string()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().title, "没有读取权限");
  } else {
    // Resolved here, in the test process: inside the shell command /proc/self/exe would name
    // whichever program looked it up.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv missing";
    // The assignment in front of setpriv puts the variable into its environment, and the test
    // program it starts inherits it. The filter limits that run to this one test, so its exit
    // status speaks for this check alone. Its output is discarded.
    const std::string cmd = "KL_OFFICE_LOCKED_PATH='" + file.string() +
                            "' /usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups '" +
                            self + "' --gtest_filter=OfficeEngineTest.UnreadableFileSaysPermissionDenied" +
                            " >/dev/null 2>&1";
    // system returns a wait status, so the exit code is read only after WIFEXITED confirms a
    // normal end. Google Test returns 0 when the selected test passes; a setpriv that cannot
    // switch user or start the program gives a nonzero code and fails the check too.
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the unprivileged run failed (is the test program readable by nobody?)";
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kl
