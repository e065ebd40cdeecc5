#include <set>

#include "app_fixture.hpp"

namespace kl::testing {
namespace {

using Json = nlohmann::json;

TEST(CommandTable, HoldsEveryCommandOnce) {
  auto table = command_table();
  ASSERT_EQ(table.size(), 127u);
  std::set<std::string_view> names;
  std::size_t sync = 0;
  for (const auto& c : table) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    if (c.mode == CommandMode::Sync) ++sync;
  }
  EXPECT_EQ(sync, 63u);
  EXPECT_EQ(table.size() - sync, 64u);
  std::size_t text_form = 0;
  for (const auto& c : table) text_form += c.error == ErrorForm::Text;
  EXPECT_EQ(text_form, 16u);

  const CommandSpec* batch = find_command("batch_find");
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->mode, CommandMode::Task);
  EXPECT_EQ(batch->error, ErrorForm::Text);
  ASSERT_EQ(batch->args().size(), 7u);
  EXPECT_EQ(batch->args()[5].key, "maxHits");
  EXPECT_TRUE(batch->args()[5].optional);
  EXPECT_EQ(batch->args()[6].type, ArgType::StringList);
  EXPECT_EQ(find_command("App_info"), nullptr);
}

class Dispatch : public AppFixture {};

TEST_F(Dispatch, UnknownNamesAreRefusedAsSent) {
  start();
  for (const char* name : {"App_info", "app_info ", "app", ""}) {
    bool replied = false;
    EXPECT_FALSE(dispatcher_->invoke(name, Payload::json("{}"), {"main"}, [&](Reply) { replied = true; }));
    EXPECT_FALSE(replied);
    EXPECT_EQ(err(name), Json(std::string("Command ") + name + " not found"));
  }
}

TEST_F(Dispatch, ArgumentRefusalTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "invalid args `page` for command `reader_page_url`: command reader_page_url missing required key page"},
      {R"({"page":-1})", "invalid args `page` for command `reader_page_url`: invalid value: integer `-1`, expected u64"},
      {R"({"page":1.5})", "invalid args `page` for command `reader_page_url`: invalid type: floating point `1.5`, expected u64"},
      {R"({"page":"1"})", "invalid args `page` for command `reader_page_url`: invalid type: string \"1\", expected u64"},
      {R"({"page":null})", "invalid args `page` for command `reader_page_url`: invalid type: null, expected u64"},
  };
  for (auto [extra, text] : cases) {
    Json payload = Json::parse(extra);
    payload["docId"] = "d1";
    if (!payload.contains("zoom")) payload["zoom"] = 100;
    EXPECT_EQ(err("reader_page_url", payload.dump()), Json(text)) << extra;
  }
  EXPECT_EQ(err("open_dir"),
            Json("invalid args `path` for command `open_dir`: command open_dir missing required key path"));
  EXPECT_EQ(err("open_url", R"({"url":5})"),
            Json("invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"));
  EXPECT_EQ(err("reload_file", R"({"path":"/x","encoding":"UTF8"})"),
            Json("invalid args `encoding` for command `reload_file`: unknown variant `UTF8`, expected one of "
                 "`utf8`, `utf8bom`, `utf16le`, `utf16be`, `gbk`, `ansi`"));
}

TEST_F(Dispatch, ArgumentsDecodeInTableOrderAndStopAtTheFirstFailure) {
  // Both keys are wrong; the first in table order (docId) is the one reported.
  auto e = err("reader_page_url", R"({"docId":1,"page":"x"})");
  EXPECT_TRUE(e.get<std::string>().starts_with("invalid args `docId`")) << e;
}

TEST_F(Dispatch, BytesPayloadIsRefusedForCommandsWithArguments) {
  start();
  std::promise<Reply> p;
  dispatcher_->call("open_dir", Payload::bytes("xyz"), {"main"}, [&](Reply r) { p.set_value(std::move(r)); });
  Reply r = p.get_future().get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(Json::parse(r.json),
            Json("invalid args `path` for command `open_dir`: command open_dir expected a value for key path but "
                 "the IPC call used a bytes payload"));
  std::promise<Reply> q;
  dispatcher_->call("platform", Payload::bytes("xyz"), {"main"}, [&](Reply r2) { q.set_value(std::move(r2)); });
  EXPECT_TRUE(q.get_future().get().ok);
}

TEST_F(Dispatch, AcceptedFormsReachTheBody) {
  const Json unsupported_window = app_error_json("unsupported", "当前版本尚未提供命令「snap_window_to_corner」");
  EXPECT_EQ(err("snap_window_to_corner", R"({"width":4294967295,"height":1,"extra":[1,2]})"), unsupported_window);
  EXPECT_TRUE(err("snap_window_to_corner", R"({"width":4294967296,"height":1})")
                  .get<std::string>()
                  .starts_with("invalid args `width`"));
  EXPECT_EQ(err("reader_page_url", R"({"docId":"d","page":1,"zoom":100})"),
            Json::parse(R"({"kind":"generic","title":"无法打开该文件","message":"当前版本尚未提供命令「reader_page_url」"})"));
  EXPECT_EQ(err("probe_open", R"({"path":"/x","lines":null,"encoding":null})")["kind"], "unsupported");
  EXPECT_EQ(err("create_link", R"({"sourceLabel":"a","targetLabel":"b","kind":"preview","mode":"ratio"})")["kind"],
            "unsupported");
  EXPECT_TRUE(err("create_link", R"({"sourceLabel":"a","targetLabel":"b","kind":"preview","mode":"Ratio"})")
                  .get<std::string>()
                  .starts_with("invalid args `mode`"));
  EXPECT_EQ(err("reader_open_document", R"({"file":"x"})"),
            Json("invalid args `file` for command `reader_open_document`: invalid type: string \"x\", expected struct "
                 "FileRef"));
}

TEST_F(Dispatch, TaskCommandsAnswerAfterInvokeReturns) {
  start();
  std::promise<Reply> p;
  auto f = p.get_future();
  EXPECT_TRUE(dispatcher_->invoke("sha256_file", Payload::json("{}"), {"main"},
                                  [&](Reply r) { p.set_value(std::move(r)); }));
  Reply r = f.get();
  EXPECT_EQ(Json::parse(r.json),
            Json("invalid args `path` for command `sha256_file`: command sha256_file missing required key path"));
}

TEST_F(Dispatch, RegistryRefusesStrangersAndDoubles) {
  start();
  EXPECT_THROW(dispatcher_->registry().add("no_such", [](CommandCall&) { return reply_null(); }), std::logic_error);
  EXPECT_THROW(dispatcher_->registry().add("platform", [](CommandCall&) { return reply_null(); }), std::logic_error);
  EXPECT_TRUE(dispatcher_->registry().has_body("platform"));
  EXPECT_FALSE(dispatcher_->registry().has_body("open_file"));
}

TEST_F(Dispatch, RecordArgumentsUseTheRecordReaders) {
  EXPECT_EQ(err("reader_open_document", R"({"file":{}})"),
            Json("invalid args `file` for command `reader_open_document`: missing field `path`"));
  EXPECT_EQ(err("reader_open_document", R"({"file":{"path":"/a.pdf","name":"a.pdf","ext":"pdf","size":1,"mtime":2}})")["message"],
            "当前版本尚未提供命令「reader_open_document」");
  start();
  // A layer that owns a record adds its check later (the recovery manifest's entries here).
  dispatcher_->registry().add_record_check("SessionEntry", [](const Json& v) -> std::expected<void, std::string> {
    if (!v.contains("path")) return std::unexpected(std::string("missing field `path`"));
    return {};
  });
  EXPECT_EQ(err("session_write", R"({"entries":[{"path":"/x"},{}]})"),
            Json("invalid args `entries` for command `session_write`: missing field `path`"));
  EXPECT_EQ(err("session_write", R"({"entries":{}})"),
            Json("invalid args `entries` for command `session_write`: invalid type: map, expected a sequence"));
}

TEST_F(Dispatch, BodiesSeeArgumentsAndAThrowingBodyAnswersInternal) {
  start();
  dispatcher_->registry().add("update_tab_meta", [](CommandCall& c) {
    Json r{{"tab", c.args.get<std::string>("tabId")},
           {"size", c.args.get<std::uint64_t>("size")},
           {"encoding", c.args.get<std::string>("encoding")},
           {"hasPath", c.args.opt<std::string>("path") != nullptr},
           {"window", c.ctx.window_label}};
    return reply_json(r);
  });
  dispatcher_->registry().add("file_stamp", [](CommandCall&) -> CommandOutcome { throw std::runtime_error("boom"); });
  auto r = ok("update_tab_meta", R"({"tabId":"t1","size":5,"encoding":"gbk","path":null})");
  EXPECT_EQ(r, (Json{{"tab", "t1"}, {"size", 5}, {"encoding", "gbk"}, {"hasPath", false}, {"window", "main"}}));
  auto e = err("file_stamp", R"({"path":"/x"})");
  EXPECT_EQ(e["kind"], "internal");
  EXPECT_NE(e["message"].get<std::string>().find("boom"), std::string::npos);
}

}  // namespace
}  // namespace kl::testing
