/*
 * Checks the command table and the path of a call through the dispatcher: name lookup, argument
 * decoding, the registered body and the reply. Many tests use commands for which the fixture
 * registers no body; an "unsupported" answer then proves that the arguments were accepted, while
 * "invalid args" shows that decoding stopped first. Others register small bodies of their own to
 * see what a body receives or what happens when it throws. Replies come through a callback, so
 * tests that bypass the fixture's helpers wait on a promise.
 */
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>

#include "app_fixture.hpp"

namespace kl::testing {
namespace {

using Json = nlohmann::json;

TEST(CommandTable, HoldsEveryCommandOnce) {
  auto table = command_table();
  // The totals are fixed on purpose: adding, removing or reclassifying a command means changing
  // the numbers here, where 63 sync and 65 task commands make up the 128.
  ASSERT_EQ(table.size(), 128u);
  std::set<std::string_view> names;
  std::size_t sync = 0;
  for (const auto& c : table) {
    // The second member of insert's result is false when the name was already present.
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    if (c.mode == CommandMode::Sync) ++sync;
  }
  // list_dir is a task: a slow or huge folder is listed on the blocking pool.
  EXPECT_EQ(sync, 63u);
  EXPECT_EQ(table.size() - sync, 65u);
  EXPECT_EQ(find_command("list_dir")->mode, CommandMode::Task);
  std::size_t text_form = 0;
  // The comparison adds 1 for each command that reports errors as plain text, and 0 otherwise.
  for (const auto& c : table) text_form += c.error == ErrorForm::Text;
  EXPECT_EQ(text_form, 16u);

  const CommandSpec* batch = find_command("batch_find");
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->mode, CommandMode::Task);
  EXPECT_EQ(batch->error, ErrorForm::Text);
  ASSERT_EQ(batch->args().size(), 7u);
  // Positions matter, because arguments are decoded in table order and the first failure is the
  // one reported.
  EXPECT_EQ(batch->args()[5].key, "maxHits");
  EXPECT_TRUE(batch->args()[5].optional);
  EXPECT_EQ(batch->args()[6].type, ArgType::StringList);
  // Lookup is case-sensitive; the table holds "app_info".
  EXPECT_EQ(find_command("App_info"), nullptr);
}

class Dispatch : public AppFixture {};

TEST_F(Dispatch, UnknownNamesAreRefusedAsSent) {
  start();
  // A capital letter, a trailing blank, a mere prefix and an empty name: none is corrected or
  // completed.
  for (const char* name : {"App_info", "app_info ", "app", ""}) {
    bool replied = false;
    // For an unknown name invoke returns false and leaves the callback alone, whereas call, used
    // by err below, answers with an error that repeats the name as sent.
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
    // The other two arguments are filled in with valid values, so that only the page can be at
    // fault.
    payload["docId"] = "d1";
    if (!payload.contains("zoom")) payload["zoom"] = 100;
    EXPECT_EQ(err("reader_page_url", payload.dump()), Json(text)) << extra;
  }
  EXPECT_EQ(err("open_dir"),
            Json("invalid args `path` for command `open_dir`: command open_dir missing required key path"));
  EXPECT_EQ(err("open_url", R"({"url":5})"),
            Json("invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"));
  // Encoding names are matched with case, and the refusal lists the accepted ones in a fixed
  // order.
  EXPECT_EQ(err("reload_file", R"({"path":"/x","encoding":"UTF8"})"),
            Json("invalid args `encoding` for command `reload_file`: unknown variant `UTF8`, expected one of "
                 "`utf8`, `utf8bom`, `utf16le`, `utf16be`, `gbk`, `ansi`, `shiftjis`, `euckr`, `big5`, `windows1252`"));
}

TEST_F(Dispatch, ArgumentsDecodeInTableOrderAndStopAtTheFirstFailure) {
  // Both keys are wrong; the first in table order (docId) is the one reported.
  auto e = err("reader_page_url", R"({"docId":1,"page":"x"})");
  EXPECT_TRUE(e.get<std::string>().starts_with("invalid args `docId`")) << e;
}

TEST_F(Dispatch, BytesPayloadIsRefusedForCommandsWithArguments) {
  start();
  std::promise<Reply> p;
  // The callback holds a reference to the local promise; waiting for the future below keeps that
  // promise alive until the answer has come.
  dispatcher_->call("open_dir", Payload::bytes("xyz"), {"main"}, [&](Reply r) { p.set_value(std::move(r)); });
  Reply r = p.get_future().get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(Json::parse(r.json),
            Json("invalid args `path` for command `open_dir`: command open_dir expected a value for key path but "
                 "the IPC call used a bytes payload"));
  std::promise<Reply> q;
  // This command takes no arguments, so nothing is looked up in the payload and its kind does not
  // matter.
  dispatcher_->call("platform", Payload::bytes("xyz"), {"main"}, [&](Reply r2) { q.set_value(std::move(r2)); });
  EXPECT_TRUE(q.get_future().get().ok);
}

TEST_F(Dispatch, AcceptedFormsReachTheBody) {
  const Json unsupported_window = app_error_json("unsupported", "程序里没有命令「snap_window_to_corner」");
  // 4294967295 is the largest 32-bit unsigned value and is still accepted, and the surplus key is
  // ignored. The "unsupported" answer shows that decoding got through.
  EXPECT_EQ(err("snap_window_to_corner", R"({"width":4294967295,"height":1,"extra":[1,2]})"), unsupported_window);
  // One more than the largest value is refused, not wrapped round to 0.
  EXPECT_TRUE(err("snap_window_to_corner", R"({"width":4294967296,"height":1})")
                  .get<std::string>()
                  .starts_with("invalid args `width`"));
  // Reader commands answer in a form of their own, with a title and a generic kind, even when the
  // body is absent.
  EXPECT_EQ(err("reader_page_url", R"({"docId":"d","page":1,"zoom":100})"),
            Json::parse(R"({"kind":"generic","title":"无法打开该文件","message":"程序里没有命令「reader_page_url」"})"));
  // Null is accepted for the optional arguments and counts as not given.
  EXPECT_EQ(err("probe_open", R"({"path":"/x","lines":null,"encoding":null})")["kind"], "unsupported");
  EXPECT_EQ(err("create_link", R"({"sourceLabel":"a","targetLabel":"b","kind":"preview","mode":"ratio"})")["kind"],
            "unsupported");
  // The same call with a capital in the mode fails, since tags are matched exactly.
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
  // True says only that the command was found. The missing argument is still reported through the
  // callback, like any other reply.
  EXPECT_TRUE(dispatcher_->invoke("sha256_file", Payload::json("{}"), {"main"},
                                  [&](Reply r) { p.set_value(std::move(r)); }));
  Reply r = f.get();
  EXPECT_EQ(Json::parse(r.json),
            Json("invalid args `path` for command `sha256_file`: command sha256_file missing required key path"));
}

TEST_F(Dispatch, RegistryRefusesStrangersAndDoubles) {
  start();
  // A body can be added only for a name in the table, and only once; "platform" already has one
  // from the fixture. Both mistakes throw, so they show up when the program registers its
  // commands.
  EXPECT_THROW(dispatcher_->registry().add("no_such", [](CommandCall&) { return reply_null(); }), std::logic_error);
  EXPECT_THROW(dispatcher_->registry().add("platform", [](CommandCall&) { return reply_null(); }), std::logic_error);
  EXPECT_TRUE(dispatcher_->registry().has_body("platform"));
  EXPECT_FALSE(dispatcher_->registry().has_body("open_file"));
}

TEST_F(Dispatch, RecordArgumentsUseTheRecordReaders) {
  // The empty object is a valid JSON object, so the refusal comes from the record's own reader,
  // which names the missing field.
  EXPECT_EQ(err("reader_open_document", R"({"file":{}})"),
            Json("invalid args `file` for command `reader_open_document`: missing field `path`"));
  // With all five fields present the record passes, and the answer is about the absent body.
  EXPECT_EQ(err("reader_open_document", R"({"file":{"path":"/a.pdf","name":"a.pdf","ext":"pdf","size":1,"mtime":2}})")["message"],
            "程序里没有命令「reader_open_document」");
  start();
  // A layer that owns a record adds its check later (the recovery manifest's entries here).
  dispatcher_->registry().add_record_check("SessionEntry", [](const Json& v) -> std::expected<void, std::string> {
    if (!v.contains("path")) return std::unexpected(std::string("missing field `path`"));
    return {};
  });
  // The first entry is good and the second is not, which shows that the check looks at each
  // element and not just the first.
  EXPECT_EQ(err("session_write", R"({"entries":[{"path":"/x"},{}]})"),
            Json("invalid args `entries` for command `session_write`: missing field `path`"));
  // The value must be a list before its elements are checked, so an object is refused for its
  // type.
  EXPECT_EQ(err("session_write", R"({"entries":{}})"),
            Json("invalid args `entries` for command `session_write`: invalid type: map, expected a sequence"));
}

TEST_F(Dispatch, BodiesSeeArgumentsAndAThrowingBodyAnswersInternal) {
  start();
  // This body sends back what it received, so the test can compare the decoded arguments and the
  // window label from the call's context.
  dispatcher_->registry().add("update_tab_meta", [](CommandCall& c) {
    Json r{{"tab", c.args.get<std::string>("tabId")},
           {"size", c.args.get<std::uint64_t>("size")},
           {"encoding", c.args.get<std::string>("encoding")},
           {"hasPath", c.args.opt<std::string>("path") != nullptr},
           {"window", c.ctx.window_label}};
    return reply_json(r);
  });
  // The declared return type is needed, because a body that only throws would otherwise be deduced
  // as returning void.
  dispatcher_->registry().add("file_stamp", [](CommandCall&) -> CommandOutcome { throw std::runtime_error("boom"); });
  auto r = ok("update_tab_meta", R"({"tabId":"t1","size":5,"encoding":"gbk","path":null})");
  // The null path reaches the body as a null pointer from opt, hence false for hasPath.
  EXPECT_EQ(r, (Json{{"tab", "t1"}, {"size", 5}, {"encoding", "gbk"}, {"hasPath", false}, {"window", "main"}}));
  auto e = err("file_stamp", R"({"path":"/x"})");
  EXPECT_EQ(e["kind"], "internal");
  // The text of the exception is carried into the message.
  EXPECT_NE(e["message"].get<std::string>().find("boom"), std::string::npos);
}

// A command line passes a file name's bytes as they are: a path argument takes them in their
// escaped form, any other string still refuses them, and bytes outside a string stay an error.
TEST_F(Dispatch, PathArgumentsTakeBytesThatAreNotUtf8) {
  start();
  dispatcher_->registry().add("file_stamp", [](CommandCall& c) {
    return reply_json(Json(c.args.get<std::string>("path")));
  });
  dispatcher_->registry().add("update_tab_meta",
                              [](CommandCall&) { return reply_json(Json(true)); });
  const std::pair<std::string, std::string> paths[] = {
      {"{\"path\":\"/d/caf\xE9 100%.txt\"}", "file:///d/caf%E9 100%25.txt"},
      {"{\"path\":\"/d/\\u540d\xFF\\\"q.txt\"}", "file:///d/名%FF\"q.txt"},
      {R"({"path":"/d/名 100%.txt"})", "/d/名 100%.txt"},  // UTF-8 reaches the body unchanged
  };
  for (const auto& [payload, want] : paths)
    EXPECT_EQ(ok("file_stamp", payload), Json(want)) << payload;
  // tabId is no path, so the same byte is refused here.
  EXPECT_EQ(err("update_tab_meta", "{\"tabId\":\"t\xE9\",\"size\":1,\"encoding\":\"utf8\"}"),
            Json("invalid args `tabId` for command `update_tab_meta`: invalid string: ill-formed "
                 "UTF-8 byte"));
  // The byte stands between the closing quote and the brace, where it is a syntax error that no
  // escaping can carry, so the JSON library's own error text is passed on.
  const std::string outside = err("file_stamp", "{\"path\":\"/x\"\xE9}").get<std::string>();
  EXPECT_TRUE(outside.starts_with(
      "invalid args `path` for command `file_stamp`: [json.exception.parse_error.101]"))
      << outside;
}

// Payloads a hostile page or a careless caller can send. Each is refused with the usual
// invalid-args text, nothing crashes, and every call is answered, task commands included.
TEST_F(Dispatch, HostilePayloadsAreRefusedAndAlwaysAnswered) {
  // Puts n nested arrays into an extra member of an otherwise complete record, so depth is the
  // only thing wrong with it.
  auto nested = [](std::size_t n) {
    return R"({"file":{"path":"/x.pdf","name":"x.pdf","ext":"pdf","size":0,"mtime":0,"x":)" +
           std::string(n, '[') + std::string(n, ']') + "}}";
  };
  // Far beyond the payload limit, so the refusal is about the size of the payload and not the
  // length of the string.
  const std::string big_path = "/" + std::string(100u * 1024 * 1024, 'a');
  // One slash and 100 * 1024 letters make 102401 bytes, the length quoted in the expected refusal;
  // the limit for such a string is 65536.
  const std::string long_path = "/" + std::string(100 * 1024, 'b');
  // One row of the table: the reply has to begin with refusal_begins, which names the argument and
  // command, and contain refusal_has, which gives the reason.
  struct Case {
    const char* what;
    const char* command;
    std::string payload;
    const char* refusal_begins;
    const char* refusal_has;
  };
  // Sync and task commands are mixed, since they are run differently but must refuse alike. 1e400
  // is valid JSON syntax but exceeds the range of a double, about 1.8e308, so it fails as a number
  // and not as text. The NUL rows use the JSON escape, which becomes a real zero character only
  // after parsing.
  const Case cases[] = {
      {"600 levels", "reader_open_document", nested(600),
       "invalid args `file` for command `reader_open_document`: ",
       "nesting deeper than 512 levels"},
      {"100,000 levels", "reader_open_document", nested(100000),
       "invalid args `file` for command `reader_open_document`: ",
       "nesting deeper than 512 levels"},
      {"100,000 levels, sync", "save_settings",
       R"({"settings":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
       "invalid args `settings` for command `save_settings`: ", "nesting deeper than 512 levels"},
      {"1e400 under a used key, sync", "save_settings", R"({"settings":{"zoom":1e400}})",
       "invalid args `settings` for command `save_settings`: ", "1e400"},
      // The refusal names the argument whose value broke the parse; the first one when the
      // key is no argument.
      {"1e400 under a used key, task", "reader_page_url", R"({"docId":"x","page":1,"zoom":1e400})",
       "invalid args `zoom` for command `reader_page_url`: ", "1e400"},
      {"-1e400 under a used key, task", "reader_page_url", R"({"docId":"x","page":-1e400,"zoom":1})",
       "invalid args `page` for command `reader_page_url`: ", "1e400"},
      {"1e400 inside a record", "reader_open_document",
       R"({"file":{"path":"/x.pdf","name":"x.pdf","ext":"pdf","size":1e400,"mtime":0}})",
       "invalid args `file` for command `reader_open_document`: ", "1e400"},
      {"1e400 under an unused key", "reader_page_url",
       R"({"docId":"x","page":1,"zoom":1,"other":-1e400})",
       "invalid args `docId` for command `reader_page_url`: ", "1e400"},
      {"NUL in a path", "allow_asset_dir", R"({"path":"/tmp\u0000/nonexistent"})",
       "invalid args `path` for command `allow_asset_dir`: ",
       "expected a path without NUL characters"},
      {"NUL in a path, desktop hand-off", "open_dir", R"({"path":"/tmp\u0000"})",
       "invalid args `path` for command `open_dir`: ", "expected a path without NUL characters"},
      {"NUL in a record's path", "reader_open_document",
       R"({"file":{"path":"/d/a.pdf\u0000/../../x","name":"a.pdf","ext":"pdf","size":0,"mtime":0}})",
       "invalid args `file` for command `reader_open_document`: ",
       "expected a path without NUL characters"},
      {"NUL in a list of paths", "snap_bar_open_files", R"({"paths":["/a","/b\u0000c"]})",
       "invalid args `paths` for command `snap_bar_open_files`: ",
       "expected a path without NUL characters"},
      {"100 MB path", "file_exists", R"({"path":")" + big_path + R"("})",
       "invalid args `path` for command `file_exists`: payload of ", "bytes this command accepts"},
      {"100 MB path in a record, task", "reader_open_document",
       R"({"file":{"path":")" + big_path + R"(","name":"x","ext":"pdf","size":0,"mtime":0}})",
       "invalid args `file` for command `reader_open_document`: payload of ",
       "bytes this command accepts"},
      {"100 KB path", "file_exists", R"({"path":")" + long_path + R"("})",
       "invalid args `path` for command `file_exists`: ",
       "invalid length 102401, expected a string of at most 65536 bytes"},
      {"100 KB tag", "reload_file", R"({"path":"/x","encoding":")" + long_path + R"("})",
       "invalid args `encoding` for command `reload_file`: unknown variant `/bbbb", "…`"},
  };
  start();
  for (const auto& c : cases) {
    std::promise<Reply> p;
    auto f = p.get_future();
    dispatcher_->call(c.command, Payload::json(c.payload), {"main"},
                      [&p](Reply r) { p.set_value(std::move(r)); });
    // The wait has a limit, so a call that is never answered fails with its case named and does
    // not hang the whole run.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << c.what << ": no answer";
    Reply r = f.get();
    EXPECT_FALSE(r.ok) << c.what;
    // Never more than a short prefix of what was sent comes back.
    EXPECT_LT(r.json.size(), 1024u) << c.what;
    const Json e = Json::parse(r.json);
    // A string is required because every command in the table above is refused in plain text,
    // including those whose own errors are objects.
    ASSERT_TRUE(e.is_string()) << c.what << ": " << r.json;
    const auto text = e.get<std::string>();
    EXPECT_TRUE(text.starts_with(c.refusal_begins)) << c.what << ": " << text;
    EXPECT_NE(text.find(c.refusal_has), std::string::npos) << c.what << ": " << text;
  }
}

TEST_F(Dispatch, LongValuesAreEchoedAsAShortPrefix) {
  // 1u << 20 is 1048576 letters, of which the answer repeats 64 and an ellipsis.
  const std::string name(1u << 20, 'n');
  Reply r = call(name);
  EXPECT_LT(r.json.size(), 200u);
  EXPECT_EQ(Json::parse(r.json), Json("Command " + std::string(64, 'n') + "… not found"));
  // A page's texts stay large: a 20 MB tab content is taken as it is.
  const std::string content(20u * 1024 * 1024, 'c');
  // Only the absence of an argument refusal is checked. Whether the command then succeeds is left
  // open.
  Reply t =
      call("sync_tab_content", R"({"tabId":"t","content":")" + content + R"(","encoding":"utf8"})");
  EXPECT_EQ(t.json.find("invalid args"), std::string::npos) << t.json.substr(0, 200);
}

TEST_F(Dispatch, ThrowingTaskBodiesStillAnswerInTheirErrorForm) {
  start();
  // The body throws on the task path this time. A reader command must wrap the failure in its own
  // form, with a generic kind and the command's name in the message.
  dispatcher_->registry().add("reader_page_url",
                              [](CommandCall&) -> CommandOutcome { throw std::out_of_range("x"); });
  // An int is not derived from std::exception, so a handler for that type alone would miss it and
  // the call would go unanswered.
  dispatcher_->registry().add("sha256_file", [](CommandCall&) -> CommandOutcome { throw 42; });
  const Json reader = err("reader_page_url", R"({"docId":"d","page":1,"zoom":100})");
  EXPECT_EQ(reader["kind"], "generic");
  EXPECT_NE(reader["message"].get<std::string>().find("reader_page_url"), std::string::npos);
  const Json app = err("sha256_file", R"({"path":"/x"})");
  EXPECT_EQ(app["kind"], "internal");
}

}  // namespace
}  // namespace kl::testing
