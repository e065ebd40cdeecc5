/*
 * Checks how files and archive entries become registered documents: opening, lookup by id,
 * eviction, and the error texts for what is refused. The fixture builds a core over five fake
 * engines; a test writes a file or sets up an archive, opens it by path, and then looks at the
 * returned document or at the core's locked registry. An entry is addressed as the archive's path,
 * two colons and the entry's name. Counters in the fake engines show what was read, allocated or
 * kept alive. The last test uses the built-in engine list instead.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include "reader/core/doc_id.hpp"
#include "reader/core/paths.hpp"
#include "reader/core/file_kind.hpp"
#include "reader/core/documents.hpp"
#include "reader/builtin/builtin_engines.hpp"
#include "test_engines.hpp"

namespace kl {
namespace {

// The PDF and archive engines are members because tests steer them and read their counters; the
// other engines are reached only through the core.
struct Registry : ::testing::Test {
  std::shared_ptr<test::BitmapEngine> pdf = std::make_shared<test::BitmapEngine>();
  std::shared_ptr<test::ArchiveEngine> archive = std::make_shared<test::ArchiveEngine>();
  test::TempDir dir;
  CoreOptions opts;
  std::shared_ptr<ReaderCore> core;

  // SetUp has already built a core with the default limits. A test that changes opts has to call
  // this again, which replaces that core and the documents registered in it.
  void make_core() {
    core = std::make_shared<ReaderCore>(
        std::vector<EnginePtr>{std::make_shared<test::ImageEngine>(), pdf,
                               std::make_shared<test::ComicEngine>(),
                               std::make_shared<test::TextEngine>(), archive},
        std::make_shared<test::MemoryThumbStore>(), opts);
  }
  void SetUp() override { make_core(); }

  // Writes the file on each call, so a second call with the same name rewrites it.
  std::string pdf_file(const std::string& name, std::uint32_t pages = 3) {
    test::write_file(dir / name, test::bitmap_doc(pages));
    return dir / name;
  }
  // The file on disk holds only the four signature bytes, enough to be recognised as a zip. The
  // entries live in the fake engine under the same path, so both steps must use an identical path.
  std::string zip_with(const std::string& name, std::vector<test::ArchiveEngine::Entry> entries) {
    test::write_file(dir / name, "PK\x03\x04");
    archive->set_archive(dir / name, std::move(entries));
    return dir / name;
  }
  static Bytes b(std::string_view s) { return Bytes(s.begin(), s.end()); }
};

TEST_F(Registry, SamePathTwiceIsOneDocumentMovedToTheNewestPlace) {
  auto a = open_document(*core, file_ref_for_path(pdf_file("a.pdf")));
  auto other = open_document(*core, file_ref_for_path(pdf_file("b.pdf")));
  auto again = open_document(*core, file_ref_for_path(dir / "a.pdf"));
  ASSERT_TRUE(a && other && again);
  EXPECT_EQ(a->doc_id, again->doc_id);
  // The id can be computed from the path alone, without asking the core.
  EXPECT_EQ(a->doc_id, doc_id_for_path(dir / "a.pdf"));
  auto order = core->document_order.lock();
  ASSERT_TRUE(order);
  // The second open of a.pdf moved its place instead of adding one: two entries, with a.pdf behind
  // b.pdf.
  EXPECT_EQ((*order)->size(), 2u);
  EXPECT_EQ((*order)->back(), a->doc_id);
}

TEST_F(Registry, SixtyFiveDocumentsEvictTheOldestWhichReopens) {
  std::vector<std::string> ids;
  // One more than the default limit of 64, so the last open evicts f0 and leaves f1 as the oldest.
  for (int i = 0; i < 65; ++i) {
    auto d = open_document(*core, file_ref_for_path(pdf_file(fmt::format("f{}.pdf", i))));
    ASSERT_TRUE(d);
    ids.push_back(d->doc_id);
  }
  auto first = get_document(*core, ids[0]);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, fmt::format("文档未打开：{}（请先 open_document）", ids[0]));
  EXPECT_EQ(first.error().title, "无法打开该文件");
  EXPECT_TRUE(get_document(*core, ids[1]));
  // A document that is not registered has mtime 0 rather than an error.
  EXPECT_EQ(document_mtime(*core, ids[0]), 0);
  // Bringing f0 back makes it the newest and pushes the registry over its limit again, so f1 has
  // to go.
  ASSERT_TRUE(open_document(*core, file_ref_for_path(dir / "f0.pdf")));
  EXPECT_TRUE(get_document(*core, ids[0]));
  EXPECT_FALSE(get_document(*core, ids[1]));  // the oldest now
}

TEST_F(Registry, EngineStateLivesAndGoesWithItsDocument) {
  pdf->keep_state = true;
  opts.max_documents = 2;
  make_core();
  // Returns a weak pointer so that the test itself does not keep the state alive; the local
  // document is gone when the lambda returns, and the registry is then the owner that matters.
  const auto open_state = [&](const std::string& name) {
    auto d = open_document(*core, file_ref_for_path(pdf_file(name)));
    // The state belongs to the document; the field in its meta must be empty, or a copy of the
    // meta would keep the state alive as well.
    EXPECT_TRUE(d && d->engine_doc && !d->meta.engine_doc);
    return d ? std::weak_ptr<const EngineDoc>(d->engine_doc) : std::weak_ptr<const EngineDoc>();
  };
  auto a = open_state("a.pdf");
  auto got = get_document(*core, doc_id_for_path(dir / "a.pdf"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->engine_doc, a.lock());  // copies share it
  // Overwriting the result releases the copy of the document inside it. Without this, the expiry
  // checked after the next open would fail because of the test's own reference.
  got = std::unexpected(reader_error_generic(""));
  EXPECT_EQ(pdf->live_states.load(), 1);

  // Opened again (the file may have changed): the new state replaces the old one.
  auto a2 = open_state("a.pdf");
  EXPECT_TRUE(a.expired());
  EXPECT_FALSE(a2.expired());
  // Evicted by the bound on documents: released with it.
  auto b = open_state("b.pdf");
  // With a limit of two, opening c evicts a, the oldest, and b stays.
  auto c = open_state("c.pdf");
  EXPECT_TRUE(a2.expired());
  EXPECT_FALSE(b.expired() || c.expired());
  EXPECT_EQ(pdf->live_states.load(), 2);
  // The states still alive belong to the registered documents b and c, so dropping the core brings
  // the count to zero.
  core.reset();
  EXPECT_EQ(pdf->live_states.load(), 0);
}

TEST_F(Registry, OpeningFailures) {
  auto missing = open_document(*core, file_ref_for_path(dir / "none.pdf"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "文件不存在：" + dir / "none.pdf");
  // The extension is quoted in the message as it was written, in capitals.
  test::write_file(dir / "x.XYZ", "garbage");
  auto unknown = open_document(*core, file_ref_for_path(dir / "x.XYZ"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "暂不支持该格式：XYZ");
  // The text payload refuses an unknown format with the same message as opening does.
  auto text = get_text_payload(*core, file_ref_for_path(dir / "x.XYZ"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "暂不支持该格式：XYZ");
}

// A file that cannot be reached is reported with the system's reason, never as missing when
// it exists, and never as a format the reader does not know when its bytes were not read.
TEST_F(Registry, UnreachableFilesGiveTheirReason) {
  test::write_file(dir / "empty.pdf", "");
  // The two links point at each other, so resolving either one ends in ELOOP, error 40 on Linux.
  ASSERT_EQ(::symlink((dir / "loop-b.pdf").c_str(), (dir / "loop-a.pdf").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "loop-a.pdf").c_str(), (dir / "loop-b.pdf").c_str()), 0);
  // A lone E9 byte is not valid UTF-8, and FF and FE never occur in it, so neither this file name
  // nor the folder name below can be decoded.
  test::write_file(dir / "caf\xE9.pdf", test::bitmap_doc(1));
  test::write_file(dir / "d\xFF\xFE/in.pdf", test::bitmap_doc(1));
  // This is U+FFFD, which a lossy conversion puts in place of a byte it cannot decode. The paths
  // opened below contain it, so they differ from the real names on disk.
  const std::string lossy = "\xEF\xBF\xBD";
  struct Case {
    std::string path;
    std::string message;
  };
  // The name of 304 bytes exceeds the usual limit of 255 and gives error 36. In the lossy cases,
  // one replacement character stands for one bad byte; the last path has no such counterpart on
  // disk and is therefore reported as missing.
  const Case cases[] = {
      {dir / "empty.pdf", "文件为空：" + dir / "empty.pdf"},
      {dir / "loop-a.pdf",
       "打开失败：符号链接层数太多 (os error 40)：" + dir / "loop-a.pdf"},
      {dir / (std::string(300, 'n') + ".pdf"),
       "打开失败：文件名太长 (os error 36)：" + dir / (std::string(300, 'n') + ".pdf")},
      {dir / ("caf" + lossy + ".pdf"),
       "文件名不是 UTF-8 编码，暂无法打开：" + dir / ("caf" + lossy + ".pdf")},
      {dir / ("d" + lossy + lossy + "/in.pdf"),
       "文件名不是 UTF-8 编码，暂无法打开：" + dir / ("d" + lossy + lossy + "/in.pdf")},
      {dir / ("none" + lossy + ".pdf"), "文件不存在：" + dir / ("none" + lossy + ".pdf")},
  };
  for (const auto& c : cases) {
    auto r = open_document(*core, file_ref_for_path(c.path));
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind, ReaderErrorKind::Generic) << c.path;
    // A missing file is headed as missing; the other failures cannot be opened.
    EXPECT_EQ(r.error().title,
              c.message.starts_with("文件不存在：") ? "文件不存在" : "无法打开该文件")
        << c.path;
    EXPECT_EQ(r.error().message, c.message);
  }
  // An empty file of a text kind is an empty text, not a failure.
  test::write_file(dir / "empty.txt", "");
  EXPECT_TRUE(open_document(*core, file_ref_for_path(dir / "empty.txt")));
}

TEST_F(Registry, TextKindsAndEngineChoice) {
  test::write_file(dir / "n.md", "# T");
  test::write_file(dir / "n.txt", "plain");
  auto md = open_document(*core, file_ref_for_path(dir / "n.md"));
  auto txt = open_document(*core, file_ref_for_path(dir / "n.txt"));
  ASSERT_TRUE(md && txt);
  EXPECT_EQ(engine_kind_json(md->meta.engine), "markdown");
  EXPECT_EQ(engine_kind_json(txt->meta.engine), "code");
  // Plain text has kind code, yet the engine found for it is the one that reports Markdown.
  auto e = engine_for_document(core->engines, *txt);
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)->kind(), EngineKind::Markdown);
  // No engine reports Code as its kind: the payload falls back to the document's text.
  auto payload = get_text_payload(*core, file_ref_for_path(dir / "n.txt"));
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->text, "plain");
  // Text has no bitmap form, so asking its engine for a page is an error rather than an empty
  // image.
  auto refused = (*e)->render_page(*txt, 1, 100);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "结构型文本不提供位图（前端自渲染）");

  // Only a PDF engine is listed here, so the Markdown document opened by the other core finds no
  // engine.
  ReaderCore bare({pdf}, nullptr);
  auto none = engine_for_document(bare.engines, *md);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "无引擎处理：Markdown");
}

TEST_F(Registry, NoEngineSniffsAnUnrecognisedFile) {
  HeadBytes head{};
  // The extension is bin and the head is all zeros, so neither gives an engine a reason to claim
  // the file.
  FileRef f{"x", "x", "bin", 0, 0};
  for (const auto& e : core->engines) EXPECT_FALSE(e->sniff(f, head));
}

TEST_F(Registry, ArchiveEntriesFromMemory) {
  // One entry for each outcome: a PDF opens from memory, while a nested archive, a text file and
  // an unknown format are each refused with their own message.
  auto zip = zip_with("a.zip", {{"doc.pdf", b(test::bitmap_doc(4))},
                                {"b.zip", b("PK\x03\x04")},
                                {"notes.md", b("# x")},
                                {"data.bin", b("??")}});
  auto doc = open_document(*core, file_ref_for_path(zip + "::doc.pdf"));
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_TRUE(doc->in_memory());
  EXPECT_EQ(doc->meta.pages, 4u);
  // The id comes from the whole path including the entry name, so it differs from the archive's
  // own id.
  EXPECT_EQ(doc->doc_id, doc_id_for_path(zip + "::doc.pdf"));
  EXPECT_EQ(doc->meta.file.ext, "pdf");

  auto nested = open_document(*core, file_ref_for_path(zip + "::b.zip"));
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().message, "压缩包里还有压缩包：暂不支持嵌套浏览，请先解压一层");
  auto md = open_document(*core, file_ref_for_path(zip + "::notes.md"));
  ASSERT_FALSE(md);
  EXPECT_EQ(md.error().message,
            "该格式（md）在压缩包内暂不支持直接打开，请解压后用对应程序打开");
  auto bin = open_document(*core, file_ref_for_path(zip + "::data.bin"));
  ASSERT_FALSE(bin);
  EXPECT_EQ(bin.error().message, "暂不支持该条目格式：bin（请解压后用对应程序打开）");

  // The bytes are those of a zip, but the cbz extension makes it a comic, and entries can be
  // opened only from an archive document.
  test::write_file(dir / "a.cbz", "PK\x03\x04");
  auto comic = open_document(*core, file_ref_for_path(dir / "a.cbz::page.png"));
  ASSERT_FALSE(comic);
  EXPECT_EQ(comic.error().message, "该文件不是归档文档：" + dir / "a.cbz");

  // The test never opened the archive by itself; opening an entry has left it registered under its
  // own id.
  auto tree = get_archive_tree(*core, doc_id_for_path(zip));
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->size(), 4u);
  auto not_archive = get_archive_tree(*core, doc->doc_id);
  ASSERT_FALSE(not_archive);
  EXPECT_EQ(not_archive.error().message, "该文档不是归档文档（engine=Pdf）");
}

TEST_F(Registry, AnEntryOverTheCapIsRefusedBeforeItIsRead) {
  opts.max_entry_bytes = 1000;
  make_core();
  // The third value is the size the entry declares, far beyond its real data. In the message,
  // 5,000,000,000 / 1,048,576 is cut to 4768 MB.
  auto zip = zip_with("big.zip", {{"huge.pdf", b(test::bitmap_doc(1)), 5'000'000'000ULL}});
  auto doc = open_document(*core, file_ref_for_path(zip + "::huge.pdf"));
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message, "文件过大（4768 MB），超出只读预览上限（2 GB）");
  // The declared size was enough to refuse the entry, so no buffer was allocated for it.
  EXPECT_EQ(archive->allocations.load(), 0);
}

TEST_F(Registry, InMemoryDocumentsObeyTheirOwnBounds) {
  std::vector<test::ArchiveEngine::Entry> entries;
  // One more than the 16 in-memory documents that may stay registered.
  for (int i = 0; i < 17; ++i)
    entries.push_back({fmt::format("e{}.pdf", i), b(test::bitmap_doc(2))});
  auto zip = zip_with("many.zip", entries);
  // Opened before all the entries, so an eviction by age alone would take this one first.
  auto disk = open_document(*core, file_ref_for_path(pdf_file("disk.pdf")));
  std::vector<std::string> ids;
  for (int i = 0; i < 17; ++i) {
    auto d = open_document(*core, file_ref_for_path(fmt::format("{}::e{}.pdf", zip, i)));
    ASSERT_TRUE(d) << d.error().message;
    ids.push_back(d->doc_id);
  }
  // The 17th evicted the oldest in-memory document, not the older document on disk.
  {
    // The block ends the lock before get_document, which needs the same registry.
    auto docs = core->documents.lock();
    ASSERT_TRUE(docs);
    EXPECT_FALSE((*docs)->contains(ids[0]));
    EXPECT_TRUE((*docs)->contains(ids[1]));
    EXPECT_TRUE((*docs)->contains(disk->doc_id));
  }
  // Asked for again, the evicted entry is read from its archive under the same id.
  const int reads = archive->reads.load();
  // Unlike an evicted file on disk, which gives an error until it is opened again, an evicted
  // entry is brought back by the lookup itself, at the cost of one read.
  auto back = get_document(*core, ids[0]);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->doc_id, ids[0]);
  EXPECT_EQ(archive->reads.load(), reads + 1);
}

TEST_F(Registry, InMemoryByteBudget) {
  opts.max_memory_bytes = 100;
  make_core();
  // The 150 spaces alone put this entry over the budget of 100 bytes.
  std::string big = test::bitmap_doc(2) + std::string(150, ' ');
  auto zip = zip_with("bytes.zip", {{"big.pdf", b(big)}, {"small.pdf", b(test::bitmap_doc(2))}});
  auto first = open_document(*core, file_ref_for_path(zip + "::big.pdf"));
  ASSERT_TRUE(first);  // larger than the budget alone, still registered
  EXPECT_TRUE(get_document(*core, first->doc_id));
  auto second = open_document(*core, file_ref_for_path(zip + "::small.pdf"));
  ASSERT_TRUE(second);
  auto docs = core->documents.lock();
  ASSERT_TRUE(docs);
  // Adding the small entry runs the eviction again, and the oversized one goes because it is the
  // older of the two; the entry just added is kept.
  EXPECT_FALSE((*docs)->contains(first->doc_id));
  EXPECT_TRUE((*docs)->contains(second->doc_id));
}

TEST(BuiltinEngines, TwoCoresAreIndependentAndCapabilitiesFollowTheList) {
  // A null store is accepted, so a core can be built without stored thumbnails.
  auto a = builtin_engines(std::shared_ptr<ThumbStore>{});
  auto b = builtin_engines(std::shared_ptr<ThumbStore>{});
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->get(), b->get());
  auto docs = (*a)->documents.lock();
  ASSERT_TRUE(docs);
  EXPECT_TRUE((*docs)->empty());
  // The archive capability is there exactly when an archive engine is listed.
  const bool archive_listed = std::any_of((*a)->engines.begin(), (*a)->engines.end(),
                                          [](const EnginePtr& e) { return e->kind() == EngineKind::Archive; });
  // Compares with the list instead of a fixed answer, so the test holds whether or not an archive
  // engine is built in.
  EXPECT_EQ(find_capability<ArchiveReader>(**a) != nullptr, archive_listed);
}

}  // namespace
}  // namespace kl
