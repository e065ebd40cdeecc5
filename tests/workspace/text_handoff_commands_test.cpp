// Large texts answered by handle: open_file, reload_file and the tab store's take and peek.
#include "workspace_fixture.hpp"

namespace kl::testing {
namespace {

using Json = nlohmann::json;

// Lowers the size at which a text is handed over to 8 bytes, so short literals can exercise it.
// Commands then answer a reference holding a handle, and fetch() plays the page that exchanges the
// handle for the text.
class HandedTexts : public WorkspaceFixture {
 protected:
  void SetUp() override {
    // Has to run first, because the settings below are made on the state the base fixture
    // provides.
    WorkspaceFixture::SetUp();
    state_->text_handoff.set_enabled(true);
    state_->text_handoff.set_min_bytes(8);
  }
  // The handle of a reference, after checking its shape.
  static std::string handle_of(const Json& ref, std::uint64_t length) {
    // The length counts UTF-8 bytes, whatever encoding the file on disk has. These checks do not
    // stop the test, so a wrong shape is reported here and the handle is still returned.
    EXPECT_EQ(ref["length"], length);
    EXPECT_EQ(ref["encoding"], "utf-8");
    const std::string url = ref["url"];
    EXPECT_TRUE(url.starts_with("tl://localhost/text/")) << url;
    return url.substr(std::string_view("tl://localhost/text/").size());
  }
  // Each status other than 200 becomes nullopt, so the tests do not tell apart an unknown, used,
  // expired or foreign handle.
  std::optional<std::string> fetch(const std::string& handle, const std::string& window = "main") {
    TextHandoffReply r = serve_text_handoff(state_->text_handoff, "/text/" + handle, window);
    if (r.status != 200) return std::nullopt;
    return r.body;
  }
};

// "中文\r\n测试\r\n" in GBK: the page gets the decoded UTF-8.
const std::string kGbk = "\xD6\xD0\xCE\xC4\r\n\xB2\xE2\xCA\xD4\r\n";
// 16 bytes against the 12 of the GBK form, so a reference that gave the file's own size would be
// noticed.
const std::string kUtf8 = "中文\r\n测试\r\n";

TEST_F(HandedTexts, OpenAndReloadAnswerAReferenceInPlaceOfTheContent) {
  const std::string path = put("gbk.txt", kGbk);
  // The extra text is spliced into the arguments: reload_file is told the encoding, while
  // open_file has to find out gbk by itself.
  for (const auto& [cmd, extra] :
       {std::pair{"open_file", ""}, std::pair{"reload_file", R"(,"encoding":"gbk")"}}) {
    Json d = ok(cmd, path_args(path, extra));
    EXPECT_EQ(d["content"], "") << cmd;
    EXPECT_EQ(d["lineCount"], 2);
    EXPECT_EQ(d["encoding"], "gbk");
    const std::string h = handle_of(d["contentRef"], kUtf8.size());
    // The order matters. A handle belongs to the window that asked for it, and a request from
    // another window must not use it up; the right window then gets the text exactly once.
    EXPECT_EQ(fetch(h, "popout-1"), std::nullopt);
    EXPECT_EQ(fetch(h), kUtf8);
    EXPECT_EQ(fetch(h), std::nullopt);
  }
}

TEST_F(HandedTexts, SmallTextsAndCallersWithoutAWindowGetTheJsonString) {
  const std::string small = put("small.txt", "abc");
  // Three bytes are below the minimum of 8, so the text travels in the reply itself.
  EXPECT_EQ(ok("open_file", path_args(small))["content"], "abc");
  EXPECT_FALSE(ok("open_file", path_args(small)).contains("contentRef"));
  // With handing over switched off, even the 16-byte text is answered inline and nothing is held
  // back for a fetch.
  state_->text_handoff.set_enabled(false);
  EXPECT_EQ(ok("open_file", path_args(put("gbk.txt", kGbk)))["content"], kUtf8);
  EXPECT_EQ(state_->text_handoff.size(), 0u);
}

TEST_F(HandedTexts, TakingBackAndPeekingAParkedText) {
  ok("sync_tab_content", R"({"tabId":"t1","content":"0123456789\r\n中文","encoding":"utf8"})");
  const std::string text = "0123456789\r\n中文";
  // Peeking leaves the text parked, which is why the take below still succeeds. The length is 18:
  // ten digits, CR LF and two characters of three bytes.
  Json peeked = ok("peek_tab_content", R"({"tabId":"t1"})");
  EXPECT_EQ(fetch(handle_of(peeked["contentRef"], text.size())), text);
  Json taken = ok("take_tab_content", R"({"tabId":"t1"})");
  const std::string h = handle_of(taken["contentRef"], text.size());
  // The entry leaves the store at the take itself, before the page has fetched the text; from then
  // on only the handle leads to it.
  EXPECT_EQ(err("peek_tab_content", R"({"tabId":"t1"})"),
            app_error_json("notfound", "找不到该标签的驻留内容"));
  EXPECT_EQ(fetch(h), text);
  ok("sync_tab_content", R"({"tabId":"t2","content":"x","encoding":"utf8"})");
  EXPECT_EQ(ok("take_tab_content", R"({"tabId":"t2"})"), "x");
}

TEST_F(HandedTexts, ATakenTextNeverFetchedGoesBackToTheStore) {
  auto now = std::chrono::steady_clock::now();
  // The clock reads the local variable by reference, so adding to now moves time forward without
  // any sleeping.
  state_->text_handoff.set_clock([&now] { return now; });
  ok("sync_tab_content",
     R"({"tabId":"t1","content":"0123456789","path":"/a.txt","encoding":"gbk"})");
  const std::string h = handle_of(ok("take_tab_content", R"({"tabId":"t1"})")["contentRef"], 10);
  EXPECT_EQ(err("take_tab_content", R"({"tabId":"t1"})"),
            app_error_json("notfound", "找不到该标签的驻留内容"));
  // Exactly the lifetime is already too late. No sweep is called here: the failed fetch itself is
  // enough to bring the text back, together with its path and encoding.
  now += TextHandoff::kLifetime;
  EXPECT_EQ(fetch(h), std::nullopt);
  auto entry = state_->tabs.with([](TabMap& t) { return t.at("t1"); }).value();
  EXPECT_EQ(entry.content, "0123456789");
  EXPECT_EQ(entry.path, "/a.txt");
  EXPECT_EQ(entry.encoding, TextEncoding::Gbk);
  // A newer text synced meanwhile wins over the one coming back.
  const std::string again =
      handle_of(ok("take_tab_content", R"({"tabId":"t1"})")["contentRef"], 10);
  // The tab is parked anew while the old text is still out. When that one expires, the sweep must
  // discard it instead of overwriting the newer one.
  ok("sync_tab_content", R"({"tabId":"t1","content":"newer text","encoding":"utf8"})");
  now += TextHandoff::kLifetime;
  state_->text_handoff.sweep();
  EXPECT_EQ(fetch(again), std::nullopt);
  EXPECT_EQ(state_->tabs.with([](TabMap& t) { return t.at("t1").content; }).value(), "newer text");
}

TEST_F(HandedTexts, ClosingTheTabReleasesItsUnfetchedText) {
  ok("sync_tab_content", R"({"tabId":"t1","content":"0123456789","encoding":"utf8"})");
  const std::string h = handle_of(ok("take_tab_content", R"({"tabId":"t1"})")["contentRef"], 10);
  Json d = ok("open_file", path_args(put("gbk.txt", kGbk)));
  const std::string opened = handle_of(d["contentRef"], kUtf8.size());
  EXPECT_EQ(state_->text_handoff.size(), 2u);
  ok("drop_tab", R"({"tabId":"t1"})");
  // The opened document was never parked, yet dropping its id releases its text as well, so held
  // texts are tied to tab ids. dump() adds the quotes the id needs inside the JSON.
  ok("drop_tab", R"({"tabId":)" + d["id"].dump() + "}");
  EXPECT_EQ(fetch(h), std::nullopt);
  EXPECT_EQ(fetch(opened), std::nullopt);
  // Both texts must be gone from memory, not just unreachable by their handles.
  EXPECT_EQ(state_->text_handoff.size(), 0u);
}

}  // namespace
}  // namespace kl::testing
