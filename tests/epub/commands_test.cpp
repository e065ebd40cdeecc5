// The EPUB engine behind the reader commands, as the pages call them: opening a book, the
// reflow manifest, and the refusals in the reader error form.
#include <gtest/gtest.h>

#include "app/app_fixture.hpp"
#include "commands/reader/reader_commands.hpp"
#include "epub/epub_fixtures.hpp"
#include "reader/builtin/builtin_engines.hpp"

namespace kl {
namespace {

using nlohmann::json;
using testing::epub_fixture;

// Drives the engine only through command names and JSON text, so argument parsing, the engine and
// the error form are tested together.
class EpubCommandsTest : public testing::AppFixture {
 protected:
  // The engines are built and checked first: a fatal failure here makes googletest skip the test
  // body. state_ and dispatcher_ are used only after start().
  void SetUp() override {
    AppFixture::SetUp();
    CoreOptions opts;
    opts.warm_up_pause = std::chrono::milliseconds(0);
    auto core = builtin_engines(std::shared_ptr<ThumbStore>{}, opts);
    ASSERT_TRUE(core.has_value());
    start();
    state_->reader = *core;
    register_reader_commands(dispatcher_->registry());
  }
  // Builds the file argument from the path alone: "/x/nav.epub" gives the name "nav.epub" and the
  // ext "epub". Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole path is
  // the name; a name without a dot becomes its own ext in the same way. Size and mtime are sent as
  // 0, not read from disk.
  static std::string file_arg(const std::string& path) {
    const std::string name = path.substr(path.rfind('/') + 1);
    return json{{"file",
                 {{"path", path},
                  {"name", name},
                  {"ext", name.substr(name.rfind('.') + 1)},
                  {"size", 0},
                  {"mtime", 0}}}}
        .dump();
  }
};

TEST_F(EpubCommandsTest, OpenAndReflowManifest) {
  json opened = ok("reader_open_document", file_arg(epub_fixture("nav.epub")));
  const json& meta = opened["meta"];
  EXPECT_EQ(meta["engine"], "epub");
  EXPECT_EQ(meta["kind"], "reflow");
  EXPECT_EQ(meta["pages"], 4);
  EXPECT_EQ(meta["title"], "The Nav & Book");
  EXPECT_EQ(meta["hasToc"], true);
  const std::string id = opened["docId"];
  Reply r = call("reader_reflow_manifest", json{{"docId", id}}.dump());
  ASSERT_TRUE(r.ok) << r.json;
  // Compared as text, so key order and spacing count here too. The title "c3" is the file's stem,
  // as the book's contents do not list that chapter.
  EXPECT_EQ(r.json,
            "[{\"href\":\"OEBPS/Text/c1.xhtml\",\"title\":\"Chapter One & Intro\"},"
            "{\"href\":\"OEBPS/Text/c2.xhtml\",\"title\":\"Chapter Two\"},"
            "{\"href\":\"OEBPS/Text/c3.xhtml\",\"title\":\"c3\"},"
            "{\"href\":\"OEBPS/Text/c4.xhtml\",\"title\":\"Chapter Four\"}]");
}

TEST_F(EpubCommandsTest, RefusalsInTheReaderErrorForm) {
  EXPECT_EQ(err("reader_open_document", file_arg(epub_fixture("fixed.epub"))),
            (json{{"kind", "unsupported-layout"},
                  {"title", "暂不支持固定版式的电子书"},
                  {"message",
                   "这份 EPUB 是固定版式（每页一张图、版面不可重排）。Kestrolane "
                   "的阅读视图按「可重排正文流」渲染，打开会是一片空白 —— 请换一份可重排的 "
                   "EPUB。"}}));
  json drm = err("reader_open_document", file_arg(epub_fixture("encrypted.epub")));
  EXPECT_EQ(drm["kind"], "encrypted-archive");
  EXPECT_EQ(drm["title"], "暂不支持带 DRM 的电子书");

  // No document was opened under this id, and the message must quote it back.
  EXPECT_EQ(err("reader_reflow_manifest", json{{"docId", "d0123"}}.dump())["message"],
            "文档未打开：d0123（请先 open_document）");
  // The Markdown file opens without error, so its docId is valid and the refusal below can only
  // come from the kind of engine.
  const auto md = dir_ / "notes.md";
  write_file(md, "# Notes\n");
  json text = ok("reader_open_document", file_arg(md.string()));
  json wrong = err("reader_reflow_manifest", json{{"docId", text["docId"]}}.dump());
  EXPECT_EQ(wrong["kind"], "generic");
  EXPECT_EQ(wrong["title"], "无法打开该文件");
  EXPECT_EQ(wrong["message"], "该文档不是重排版文档（engine=Markdown）");
}

}  // namespace
}  // namespace kl
