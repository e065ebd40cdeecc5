/*
 * Drives the commands that park a tab's text and then looks into the store under its lock to see
 * what they left. The first sync creates an entry with path, encoding and tier; later syncs
 * replace only text and size, and update_tab_meta changes path, encoding and size. Peek leaves the
 * entry in place, while take and drop remove it. Text may arrive inside the JSON or as raw bytes,
 * and both end in the same entry. The last test runs these commands from two threads, because a
 * sync takes the settings lock while it holds the tabs lock.
 */
#include <atomic>
#include <future>
#include <thread>

#include "workspace_fixture.hpp"

namespace kl::testing {
namespace {

using Json = nlohmann::json;

class TabStore : public WorkspaceFixture {};

TEST_F(TabStore, SyncPeekTakeDrop) {
  EXPECT_EQ(call("sync_tab_content", R"({"tabId":"t1","content":"abc","encoding":"utf8"})").json, "null");
  EXPECT_EQ(ok("peek_tab_content", R"({"tabId":"t1"})"), "abc");
  EXPECT_EQ(ok("take_tab_content", R"({"tabId":"t1"})"), "abc");
  // The take above removed the entry, so a second take and a peek both fail as not found. Dropping
  // is more lenient: an id that is already gone still answers null.
  EXPECT_EQ(err("take_tab_content", R"({"tabId":"t1"})"), app_error_json("notfound", "找不到该标签的驻留内容"));
  EXPECT_EQ(err("peek_tab_content", R"({"tabId":"t1"})"), app_error_json("notfound", "找不到该标签的驻留内容"));
  ok("sync_tab_content", R"({"tabId":"t2","content":"x","encoding":"utf8"})");
  EXPECT_EQ(call("drop_tab", R"({"tabId":"t2"})").json, "null");
  EXPECT_EQ(call("drop_tab", R"({"tabId":"t2"})").json, "null");
  EXPECT_EQ(err("peek_tab_content", R"({"tabId":"t2"})"), app_error_json("notfound", "找不到该标签的驻留内容"));
}

TEST_F(TabStore, ASecondSyncChangesOnlyContentAndSize) {
  ok("sync_tab_content", R"({"tabId":"t","content":"中文","path":"/a","encoding":"gbk"})");
  // The inner lambda returns by value, so the entry is copied out while the lock is held and can
  // be inspected after it is released. The tab must exist, since at() throws otherwise.
  auto entry = [&] { return state_->tabs.with([](TabMap& t) { return t.at("t"); }).value(); };
  // Two characters of three bytes each; the size counts neither characters nor the 4 bytes the
  // text would take in GBK.
  EXPECT_EQ(entry().size, 6u);  // UTF-8 bytes
  EXPECT_EQ(entry().encoding, TextEncoding::Gbk);
  // The "/b" and utf16le sent here are ignored, as the checks below show.
  ok("sync_tab_content", R"({"tabId":"t","content":"abcd","path":"/b","encoding":"utf16le"})");
  EXPECT_EQ(entry().content, "abcd");
  EXPECT_EQ(entry().size, 4u);
  EXPECT_EQ(entry().path, "/a");
  EXPECT_EQ(entry().encoding, TextEncoding::Gbk);
  // Leaving out the path clears it instead of keeping "/a". The size is stored as given: 99,
  // although the text still has 4 bytes.
  ok("update_tab_meta", R"({"tabId":"t","encoding":"utf8","size":99})");
  EXPECT_EQ(entry().path, std::nullopt);
  EXPECT_EQ(entry().encoding, TextEncoding::Utf8);
  EXPECT_EQ(entry().size, 99u);
  EXPECT_EQ(entry().content, "abcd");
  // An unknown tab id is accepted silently, but it must not create an entry.
  EXPECT_EQ(call("update_tab_meta", R"({"tabId":"none","encoding":"utf8","size":1})").json, "null");
  EXPECT_FALSE(state_->tabs.with([](TabMap& t) { return t.contains("none"); }).value());
}

TEST_F(TabStore, TierIsDecidedOnceFromTheFirstText) {
  const std::string big(4194305, 'x');  // one byte over the smallest normal limit
  // Must come before the first sync, which is the moment the limit is compared with the text.
  ok("save_settings", R"({"settings":{"largeFileMaxBytes":4194304}})");
  ok("sync_tab_content", Json{{"tabId", "t"}, {"content", big}, {"encoding", "utf8"}}.dump());
  auto tier = [&] { return state_->tabs.with([](TabMap& t) { return t.at("t").tier; }).value(); };
  EXPECT_EQ(tier(), SizeTier::Large);
  ok("sync_tab_content", R"({"tabId":"t","content":"small","encoding":"utf8"})");
  EXPECT_EQ(tier(), SizeTier::Large);
}

TEST_F(TabStore, PoisonedStoreFailsEveryCommandAndLeavesSettingsAlone) {
  // Once poisoned, the tab store refuses each command that needs it. The settings store has its
  // own lock, so load_settings keeps working.
  state_->tabs.poison();
  const auto poisoned = app_error_json("internal", "标签状态锁已损坏，请重启应用");
  EXPECT_EQ(err("sync_tab_content", R"({"tabId":"t","content":"a","encoding":"utf8"})"), poisoned);
  EXPECT_EQ(err("take_tab_content", R"({"tabId":"t"})"), poisoned);
  EXPECT_EQ(err("peek_tab_content", R"({"tabId":"t"})"), poisoned);
  EXPECT_EQ(err("update_tab_meta", R"({"tabId":"t","encoding":"utf8","size":1})"), poisoned);
  EXPECT_EQ(err("drop_tab", R"({"tabId":"t"})"), poisoned);
  EXPECT_TRUE(call("load_settings").ok);
}

TEST_F(TabStore, TextWithEscapesRoundTrips) {
  // Covers what JSON must escape (quote, backslash, CR, LF, tab, a control byte) along with
  // three-byte and four-byte UTF-8 characters.
  const std::string text = "line\r\n\"quoted\"\t\\ \x01 中文 \xF0\x9F\x98\x80";
  ok("sync_tab_content", Json{{"tabId", "t"}, {"content", text}, {"encoding", "utf8"}}.dump());
  EXPECT_EQ(ok("peek_tab_content", R"({"tabId":"t"})"), text);
  EXPECT_EQ(ok("take_tab_content", R"({"tabId":"t"})"), text);
}

// A page parks a long tab text as raw UTF-8 bytes beside the other arguments (a request body);
// the store keeps exactly those bytes, as it does the JSON form.
TEST_F(TabStore, TextMayComeAsRawBytes) {
  // "content" names the argument that the raw body stands for, so it is absent from args. The
  // reply comes through a callback; the promise turns it into a return value, and get() blocks
  // until it is there.
  auto body_call = [&](const Json& args, std::string body) {
    std::promise<Reply> p;
    dispatcher_->call("sync_tab_content", Payload::json_with_body(args.dump(), "content", std::move(body)),
                      CallContext{"main"}, [&p](Reply r) { p.set_value(std::move(r)); });
    return p.get_future().get();
  };
  const std::string text = "line\r\n\"quoted\"\t\\ \x01 中文 \xF0\x9F\x98\x80\n" + std::string(200000, 'x');
  Reply r = body_call(Json{{"tabId", "b"}, {"path", "/a.txt"}, {"encoding", "gbk"}}, text);
  ASSERT_TRUE(r.ok) << r.json;
  auto entry = state_->tabs.with([](TabMap& t) { return t.at("b"); }).value();
  EXPECT_EQ(entry.content, text);
  EXPECT_EQ(entry.size, text.size());
  EXPECT_EQ(entry.path, "/a.txt");
  EXPECT_EQ(entry.encoding, TextEncoding::Gbk);
  // A second sync by raw bytes follows the same rule as the JSON form and replaces the parked
  // text.
  r = body_call(Json{{"tabId", "b"}, {"encoding", "utf8"}}, "short");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(ok("take_tab_content", R"({"tabId":"b"})"), "short");
  // Bytes that are not UTF-8 are refused and leave the store alone.
  r = body_call(Json{{"tabId", "c"}, {"encoding", "utf8"}}, "\xff\xfe");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(state_->tabs.with([](TabMap& t) { return t.contains("c"); }).value());
}

class Concurrency : public WorkspaceFixture {};

// sync_tab_content nests the two locks the one allowed way (tabs, then settings); run it
// against sync and task commands that take the settings store from other threads.
TEST_F(Concurrency, SyncAndTaskCommandsNeverDeadlock) {
  // A task command that reaches the settings store and the tabs one after the other.
  dispatcher_->registry().add("reader_clear_recent", [](CommandCall& c) -> CommandOutcome {
    // The settings store is done with before the tabs are locked. Holding both in this order would
    // be the reverse of a sync's order and could deadlock.
    auto dir = settings_data_dir(c.state);
    if (!dir) return fail_app(dir.error());
    auto n = c.state.tabs.with([](TabMap& t) { return t.size(); });
    return reply_json(Json{{"tabs", n.value_or(0)}});
  });

  constexpr int kRounds = 300;
  std::atomic<int> answered{0};
  auto worker = [&](int id) {
    for (int i = 0; i < kRounds; ++i) {
      // The worker's number is part of the id, so one thread cannot take or drop the other's text
      // and make a take fail. Seven ids per worker are used in turn.
      const std::string tab = "t" + std::to_string(id) + "-" + std::to_string(i % 7);
      std::vector<std::future<Reply>> pending;
      auto fire = [&](std::string_view name, std::string json) {
        // The shared pointer keeps the promise alive after fire returns, because the reply may
        // arrive later on another thread.
        auto p = std::make_shared<std::promise<Reply>>();
        pending.push_back(p->get_future());
        dispatcher_->call(name, Payload::json(std::move(json)), {"main"}, [p](Reply r) { p->set_value(std::move(r)); });
      };
      fire("sync_tab_content", Json{{"tabId", tab}, {"content", "abc"}, {"encoding", "utf8"}}.dump());
      fire("reader_clear_recent", "{}");
      fire("tier_limits", "{}");
      // Now and then the settings are written too, so the readers also meet a writer.
      if (i % 10 == 0) fire("save_settings", R"({"settings":{"largeFileMaxBytes":8388608}})");
      fire("load_settings", "{}");
      fire("take_tab_content", Json{{"tabId", tab}}.dump());
      fire("drop_tab", Json{{"tabId", tab}}.dump());
      // All commands of a round are in flight together before any reply is awaited; waiting after
      // each would remove the overlap the test is after. The take must still find its text, so it
      // has to run after the sync fired before it.
      for (auto& f : pending) {
        // Generous bound: only a deadlock gets anywhere near it.
        ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "deadlock";
        EXPECT_TRUE(f.get().ok);
        ++answered;
      }
    }
  };
  std::thread a(worker, 1), b(worker, 2);
  a.join();
  b.join();
  // A round gets at least 6 replies and every tenth one 7, so two full workers reach 2 * (300 * 6
  // + 30) = 3660, well above the floor of 1200.
  EXPECT_GT(answered.load(), 4 * kRounds);
}

}  // namespace
}  // namespace kl::testing
