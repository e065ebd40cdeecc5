// save_text_as and clip_export through the dispatcher: the checks in their order, the
// encodings and line endings written, and the ways a target can name the source.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/file_helpers.hpp"
#include "text/encoding.hpp"
#include "text/line_endings.hpp"
#include "workspace/workspace_fixture.hpp"

namespace kl::testing {
namespace {

using Json = nlohmann::json;

// save and clip send a call through the dispatcher and return only the parsed reply: null on
// success, the message as a string on refusal. One comparison with Json(nullptr) or Json(text)
// therefore covers both outcomes.
class Save : public WorkspaceFixture {
 protected:
  void SetUp() override {
    WorkspaceFixture::SetUp();
    fs::create_directories(dir_ / "files");
  }
  // The default source lies outside the test folder, so a call that leaves it out does not run
  // into the rule against saving onto the source. overwrite is off by default, so the target must
  // then be a new file.
  Json save(const std::string& path, const std::string& content, const std::string& encoding = "utf8",
            const std::string& eol = "lf", const std::string& source = "/nowhere/source.txt", bool overwrite = false) {
    Reply r = call("save_text_as", Json{{"path", path},
                                        {"content", content},
                                        {"encoding", encoding},
                                        {"eol", eol},
                                        {"sourcePath", source},
                                        {"overwrite", overwrite}}
                                       .dump());
    return Json::parse(r.json);
  }
  Json clip(const std::string& path, const std::string& content, bool overwrite = false) {
    return Json::parse(call("clip_export", Json{{"path", path}, {"content", content}, {"overwrite", overwrite}}.dump()).json);
  }
  void mark_opened_in_reader(const std::string& path) {
    // Writes the row straight into the store instead of opening the document in the reader. Access
    // to the store and the statement can each fail, hence the two conditions below. A failing
    // ASSERT leaves only this helper, not the test that called it.
    auto r = store_->with([&](StoreDb& s) {
      const std::string sql = "INSERT INTO reading_progress(path, position, size, mtime, last_opened) VALUES (" +
                              Json(path).dump() + ", 0, 0, 0, 0)";
      return s.conn.exec(sql.c_str()).has_value();
    });
    ASSERT_TRUE(r && *r);
  }
  std::string file(const std::string& name) { return (dir_ / "files" / name).string(); }
};

TEST_F(Save, ChecksInOrderWithTheirTexts) {
  const std::string target = file("new.txt");
  const std::string src = put("src.txt", "original");
  struct Case {
    std::string encoding, eol, source, path;
    std::string message;
  };
  // Some rows carry several faults at once, and the message shows which check comes first: the
  // encoding before the line ending, the line ending before the source path. Names must match
  // exactly, a source of nothing but blanks (U+3000 included) counts as missing, and a slash at
  // the end does not hide the source.
  const std::vector<Case> cases = {
      {"UTF8", "CRLF", "", target, "不认识的编码：UTF8"},
      {"utf-8", "lf", src, target, "不认识的编码：utf-8"},
      {"utf8", "CRLF", "", target, "不认识的换行符：CRLF"},
      {"utf8", "lf", " \u3000 ", target, "缺少原文件路径 —— 分不清要写的是不是原文件，拒绝落盘。"},
      {"utf8", "lf", src, src, "「" + src + "」就是你正在编辑的原文件 —— 编辑内容只能另存为新文件。"},
      {"utf8", "lf", src, src + "/", "「" + src + "/」就是你正在编辑的原文件 —— 编辑内容只能另存为新文件。"},
      {"utf8", "lf", src, (dir_ / "files").string(), "「" + (dir_ / "files").string() + "」是一个文件夹，不能当另存目标。"},
  };
  for (const auto& c : cases) EXPECT_EQ(save(c.path, "x", c.encoding, c.eol, c.source), Json(c.message)) << c.message;
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(read_file(src), "original");
}

TEST_F(Save, EveryOtherSpellingOfTheSourceIsRefused) {
  const std::string src = put("dir/src.txt", "original");
  const std::string before = *sha256_file_hex(src);
  // Both links are other paths to the same file, so comparing path texts alone would let them
  // through and the original could be overwritten.
  fs::create_symlink(src, file("link.txt"));
  fs::create_hard_link(src, file("hard.txt"));
  fs::create_directories(dir_ / "files" / "other");
  const std::string cwd = fs::current_path().string();
  // The last two spellings are relative and need this folder as the current one. That setting
  // belongs to the whole process, so it is put back after the loop, which uses EXPECT and
  // therefore reaches that line even after a mismatch.
  fs::current_path(dir_ / "files");
  for (const std::string& spelling : {file("link.txt"), file("hard.txt"), file("other/../dir/src.txt"),
                                      std::string("dir/src.txt"), std::string("./dir//src.txt")}) {
    // With overwrite on, the refusal cannot come from the target merely existing. link.txt gets
    // the message about the source, not the one about links, so the source check runs earlier.
    EXPECT_EQ(save(spelling, "new", "utf8", "lf", src, true),
              Json("「" + spelling + "」就是你正在编辑的原文件 —— 编辑内容只能另存为新文件。"));
  }
  fs::current_path(cwd);
  EXPECT_EQ(*sha256_file_hex(src), before);
}

TEST_F(Save, DocumentsOfTheReaderAreRefusedInAnySpelling) {
  const std::string doc = put("book.pdf", "%PDF-1.4");
  fs::create_symlink(doc, file("book-link.pdf"));
  mark_opened_in_reader(doc);
  // No file is called BOOK.PDF, yet it is refused: this check ignores letter case, unlike the
  // comparison with the source. The symbolic link is recognised as the document it points to, and
  // overwrite does not lift the refusal.
  for (const std::string& spelling : {doc, file("BOOK.PDF"), file("book-link.pdf")}) {
    EXPECT_EQ(save(spelling, "x", "utf8", "lf", "/a.txt", true),
              Json("「" + spelling + "」是你在这里打开过的文档，不能拿它当另存目标 —— 换个名字吧。"));
    EXPECT_EQ(clip(spelling, "x", true), Json("「" + spelling + "」是你在这里打开过的文档，不能拿它当导出文件 —— 换个名字吧。"));
  }
  EXPECT_EQ(read_file(doc), "%PDF-1.4");
  // Without a reading store nothing can be vouched for.
  state_->reader->reading_store.reset();
  EXPECT_EQ(clip(file("free.txt"), "x"), Json("「" + file("free.txt") + "」是你在这里打开过的文档，不能拿它当导出文件 —— 换个名字吧。"));
}

TEST_F(Save, ExistingTargets) {
  const std::string empty = put("empty.txt", "");
  // A file of zero bytes still counts as existing and needs overwrite.
  EXPECT_EQ(save(empty, "x"), Json("「" + empty + "」已经存在了，换个名字或者确认覆盖。"));
  EXPECT_EQ(save(empty, "x", "utf8", "lf", "/a.txt", true), Json(nullptr));
  EXPECT_EQ(read_file(empty), "x");
  // The length is passed because a plain literal would be cut at the zero byte, leaving just "ab"
  // in the file.
  const std::string binary = put("bin.dat", std::string("ab\0cd", 5));
  EXPECT_EQ(save(binary, "x", "utf8", "lf", "/a.txt", true),
            Json("「" + binary + "」不能当另存目标：目标文件是二进制文件，用文本覆盖它会把它改坏。\n如果你要在这里另存一份文本，请换一个新文件名。"));
  // This file holds zero bytes too, but FF FE in front is the UTF-16LE byte order mark, so it
  // passes as text and may be replaced. The literal is split because \xFE followed by "a" would
  // read as one longer hex escape.
  const std::string utf16 = put("u16.txt", std::string("\xFF\xFE" "a\0b\0", 6));
  EXPECT_EQ(save(utf16, "x", "utf8", "lf", "/a.txt", true), Json(nullptr));
  EXPECT_EQ(clip(empty, "y"), Json("「" + empty + "」已经存在了，换个名字或者确认覆盖。"));
  EXPECT_EQ(clip(binary, "y", true), Json(nullptr));  // a clip does not look at what it replaces
  EXPECT_EQ(read_file(binary), "y");
}

TEST_F(Save, OverwritingKeepsThePermissionBits) {
  const std::string secret = put("secret.txt", "old");
  // A replaced file must not end up with a new file's default mode, which could open a private
  // 0600 file to others. The second round uses 0640 to show that clip_export keeps the bits it
  // finds, not a fixed value.
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  EXPECT_EQ(save(secret, "new", "utf8", "lf", "/a.txt", true), Json(nullptr));
  struct stat st{};
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read_file(secret), "new");
  ASSERT_EQ(::chmod(secret.c_str(), 0640), 0);
  EXPECT_EQ(clip(secret, "clip", true), Json(nullptr));
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(Save, EncodingsAndLineEndings) {
  struct Case {
    std::string encoding, eol, content, bytes;
  };
  // Breaks are rewritten first and encoded afterwards: "a\n" as CRLF in UTF-16LE gives FF FE, 61
  // 00, 0D 00, 0A 00, the 8 bytes expected. In Shift_JIS the second byte of the first character is
  // 5C, the ASCII backslash, and must come through untouched.
  const std::vector<Case> cases = {
      {"utf8", "lf", "a\r\nb\rc\nd", "a\nb\nc\nd"},
      {"utf8", "crlf", "a\r\nb\rc\nd\n", "a\r\nb\r\nc\r\nd\r\n"},
      {"utf8", "cr", "a\r\nb\n", "a\rb\r"},
      {"utf8bom", "lf", "中", "\xEF\xBB\xBF\xE4\xB8\xAD"},
      {"utf16le", "crlf", "a\n", std::string("\xFF\xFE" "a\0\r\0\n\0", 8)},
      {"utf16be", "lf", "a", std::string("\xFE\xFF\0a", 4)},
      {"gbk", "lf", "中文", "\xD6\xD0\xCE\xC4"},
      {"ansi", "lf", "中", "\xD6\xD0"},
      {"shiftjis", "crlf", "表示\n", "\x95\x5C\x8E\xA6\r\n"},
      {"euckr", "lf", "한국어", "\xC7\xD1\xB1\xB9\xBE\xEE"},
      {"big5", "lf", "中文", "\xA4\xA4\xA4\xE5"},
      // Breaks already of the asked kind are kept as they are.
      {"utf8", "crlf", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"utf8", "cr", "a\rb", "a\rb"},
      {"gbk", "lf", "ab中c\nx\n€", "ab\xD6\xD0" "c\nx\n\x80"},  // ASCII runs between others
  };
  int i = 0;
  for (const auto& c : cases) {
    // Each case gets a file of its own, since save leaves overwrite off and a second write to the
    // same name would be refused.
    const std::string target = file("enc" + std::to_string(i++) + ".txt");
    EXPECT_EQ(save(target, c.content, c.encoding, c.eol), Json(nullptr)) << c.encoding;
    EXPECT_EQ(read_file(target), c.bytes) << c.encoding << " " << c.eol;
  }
}

TEST_F(Save, UnencodableCharacterNamesLineAndColumn) {
  const std::string target = file("emoji.txt");
  for (const std::string eol : {"lf", "crlf", "cr"}) {
    EXPECT_EQ(save(target, "one\r\ntwo\rabcd\U0001F600x", "gbk", eol),
              Json("写不进「" + target + "」：按 GBK 保存失败：第 3 行第 5 列有个字符（\U0001F600）存不下。"));
  }
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(save(target, "日本語\n한국어", "shiftjis", "lf"),
            Json("写不进「" + target + "」：按 Shift_JIS 保存失败：第 2 行第 1 列有个字符（한）存不下。"));
  EXPECT_FALSE(fs::exists(target));
  // Found after the first megabytes were written already: the target keeps its old content
  // and no temporary is left beside it.
  std::string long_text;
  for (int i = 0; i < 300000; ++i) long_text += "line \xE4\xB8\xAD\n";
  long_text += "ab\U0001F600";
  ASSERT_EQ(save(target, "old", "gbk"), Json(nullptr));
  EXPECT_EQ(save(target, long_text, "gbk", "crlf", "/nowhere/source.txt", true),
            Json("写不进「" + target + "」：按 GBK 保存失败：第 300001 行第 3 列有个字符（\U0001F600）存不下。"));
  EXPECT_EQ(read_file(target), "old");
  for (const auto& e : fs::directory_iterator(dir_ / "files"))
    EXPECT_FALSE(is_atomic_temp_name(e.path().filename().string())) << e.path();
}

TEST_F(Save, LongTextIsWrittenWhole) {
  // Megabytes with escapes of every kind in the call's JSON and breaks to rewrite: the file holds
  // the whole text's bytes.
  std::string text;
  for (int i = 0; i < 40000; ++i) text += "\t\"q\" \\ \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80 line\r\n";
  // The text ends in a lone \r with nothing behind it; it must still become a break and not be
  // lost while waiting for a \n.
  text += "end\r";
  const std::string target = file("long.txt");
  EXPECT_EQ(save(target, text, "utf16le", "lf"), Json(nullptr));
  // The expected bytes come from converting and encoding the string in one go, so a save that
  // works in pieces must not split a character or a \r\n wrongly where two pieces meet. The emoji
  // needs a surrogate pair in UTF-16.
  EXPECT_EQ(read_file(target), *encode_text(convert_line_endings(text, LineEnding::Lf), TextEncoding::Utf16Le));
}

TEST_F(Save, ClipIsWrittenAsSent) {
  const std::string target = file("clip.txt");
  // clip_export takes neither an encoding nor a line ending, so all three kinds of break stay
  // mixed in the file.
  EXPECT_EQ(clip(target, "a\r\nb\rc"), Json(nullptr));
  EXPECT_EQ(read_file(target), "a\r\nb\rc");
  EXPECT_EQ(clip((dir_ / "files").string(), "x", true), Json("「" + (dir_ / "files").string() + "」是一个文件夹，不能当导出文件。"));
  // Missing parent folders are not created; the system's error 2 (ENOENT) is passed on in the
  // message.
  const std::string missing_dir = file("no/such/dir/clip.txt");
  EXPECT_EQ(clip(missing_dir, "x"), Json("写不进「" + missing_dir + "」：找不到文件或目录 (os error 2)"));
}

// Names are compared exactly: on Linux Src.TXT beside src.txt is another file.
TEST_F(Save, ANameDifferingInLetterCaseIsAnotherFile) {
  const std::string src = file("src.txt");
  put("src.txt", "original");
  for (const std::string& other : {file("SRC.TXT"), file("Src.txt")}) {
    // overwrite is off here, so the test for an existing target must also tell the names apart by
    // letter case.
    EXPECT_EQ(save(other, "copy", "utf8", "lf", src), Json(nullptr)) << other;
    EXPECT_EQ(read_file(other), "copy");
  }
  EXPECT_EQ(read_file(src), "original");
}

// A link, a pipe or a device chosen as the target is refused (the write would put a plain
// file in its place), at once and without waiting on the pipe.
TEST_F(Save, TargetsThatAreNotPlainFilesAreRefused) {
  const std::string fifo = file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string real = put("real.txt", "real");
  fs::create_symlink(real, file("link.txt"));
  // A check that follows links would find nothing here and take the name for a free one, so the
  // link itself has to be examined.
  fs::create_symlink(file("nowhere.txt"), file("dangling.txt"));
  for (const std::string& target : {fifo, file("link.txt"), file("dangling.txt"), std::string("/dev/null")}) {
    // The answer is the same with and without overwrite, so the kind of file is checked before its
    // existence, and confirming does not get past it.
    for (bool overwrite : {false, true}) {
      EXPECT_EQ(save(target, "x", "utf8", "lf", "/a.txt", overwrite),
                Json("「" + target + "」不是普通文件（符号链接、管道、套接字或设备），不能当另存目标。"));
      EXPECT_EQ(clip(target, "x", overwrite),
                Json("「" + target + "」不是普通文件（符号链接、管道、套接字或设备），不能当导出文件。"));
    }
  }
  // lstat looks at the name itself, not at what a link leads to, and so proves that the pipe and
  // the link were not replaced by plain files.
  struct stat st{};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::lstat(file("link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(real), "real");
  EXPECT_FALSE(fs::exists(file("nowhere.txt")));
}

// A recovery copy of an untitled tab is rewritten in place again and again.
TEST_F(Save, RecoveryCopiesCanBeRewritten) {
  const std::string copy = (dir_ / "kestrolane-tmp-files" / "untitled-1.txt").string();
  fs::create_directories(dir_ / "kestrolane-tmp-files");
  // An untitled tab has no file, so its label stands as the source path: it must not be blank, and
  // it must not be taken for the target untitled-1.txt. overwrite is on from the first save, when
  // the copy does not exist yet.
  EXPECT_EQ(save(copy, "first", "utf8", "lf", "untitled-1", true), Json(nullptr));
  EXPECT_EQ(save(copy, "second", "utf8", "lf", "untitled-1", true), Json(nullptr));
  EXPECT_EQ(read_file(copy), "second");
}

// A page's long text may come as raw UTF-8 bytes beside the other arguments (a request body).
TEST_F(Save, TheTextMayComeAsRawBytes) {
  auto body_call = [&](const std::string& cmd, const Json& args, const std::string& key, std::string body) {
    // The callback holds p by reference, so this lambda has to block on the future until the reply
    // has arrived; returning earlier would leave the callback with a dead object. A reply set
    // before get_future is called is not lost.
    std::promise<Reply> p;
    dispatcher_->call(cmd, Payload::json_with_body(args.dump(), key, std::move(body)), CallContext{"main"},
                      [&p](Reply r) { p.set_value(std::move(r)); });
    return p.get_future().get();
  };
  const std::string target = file("body.txt");
  // Quotes, backslashes and line breaks go in unescaped, because the body is taken as the text
  // itself and not parsed as JSON.
  const std::string text = "第一行\n\"quoted\" \\ back\r\n" + std::string(300000, 'x');
  Reply r = body_call("clip_export", Json{{"path", target}, {"overwrite", true}}, "content", text);
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(read_file(target), text);
  // A text that comes as a body is still converted like any other: "a\nb" is written with CRLF.
  r = body_call("save_text_as",
                Json{{"path", file("saved.txt")}, {"encoding", "utf8"}, {"eol", "crlf"}, {"sourcePath", "/nowhere/s.txt"},
                     {"overwrite", false}},
                "content", "a\nb");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(read_file(file("saved.txt")), "a\r\nb");

  struct Refused {
    Json args;
    std::string key, body, message;
  };
  // In order: the text given twice, a body that is not UTF-8, a body for an argument that exists
  // but does not accept one, and a key the command does not know. The last row's arguments are
  // complete by themselves, so a stray body is an error and is not silently dropped.
  const Refused refused[] = {
      {Json{{"path", target}, {"overwrite", true}, {"content", "x"}}, "content", "y",
       "invalid args `content` for command `clip_export`: given both in the arguments and as the request body"},
      {Json{{"path", target}, {"overwrite", true}}, "content", "\xff\xfe",
       "invalid args `content` for command `clip_export`: the request body is not UTF-8 text"},
      {Json{{"overwrite", true}}, "path", target,
       "invalid args `path` for command `clip_export`: only a text argument can come as the request body"},
      {Json{{"path", target}, {"overwrite", true}, {"content", "x"}}, "body", "y",
       "command `clip_export` has no text argument `body` for the request body"},
  };
  for (const auto& c : refused) {
    Reply no = body_call("clip_export", c.args, c.key, c.body);
    EXPECT_FALSE(no.ok);
    EXPECT_EQ(Json::parse(no.json), Json(c.message)) << c.key;
  }
  // All four refused calls concern the same target with overwrite on, so the unchanged text shows
  // that the arguments are checked before anything is written.
  EXPECT_EQ(read_file(target), text);
}

}  // namespace
}  // namespace kl::testing
