// Pop-out windows and the snap bar against the fake window host.
#include <fstream>
#include <set>
#include <thread>

#include "base/strict_json.hpp"
#include "commands/window/snap_bar.hpp"
#include "models/popout_records.hpp"
#include "window/window_fixture.hpp"

namespace kl::testing {
namespace {

using json = nlohmann::json;

// Builds a tab with 16 fields, of which only id and title vary. Those two are set on the parsed
// object so that quotes and other special characters are escaped by dump().
std::string tab_json(const std::string& id, const std::string& title = "notes.txt") {
  json t =
      json::parse(R"({"encoding":"utf8","encodingDetected":false,)"
                  R"("lineEnding":"lf","tier":"normal","editable":true,"readOnly":false,)"
                  R"("isBinary":false,"lossless":true,"forcedText":false,"size":5,"lineCount":1,)"
                  R"("isDirty":false,"cursorLine":0,"cursorColumn":0})");
  t["id"] = id;
  t["title"] = title;
  return t.dump();
}

// The text is escaped through json, but the role is pasted in as it stands and so must need no
// escaping.
std::string open_args(const std::string& id, const std::string& text = "hello",
                      const std::string& role = "editor") {
  return R"({"payload":{"tab":)" + tab_json(id) + R"(,"text":)" + json(text).dump() +
         R"(,"role":")" + role + R"("}})";
}

// Fixture with one 1920 x 1080 monitor whose work area is 1040 high. It has no main window until a
// test calls main_at.
class Popouts : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    host_.monitor_list = {test_monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040})};
  }
  // Adds the main window with an inner height 30 below the outer one, standing for the frame. The
  // sizes are unsigned, so h must be at least 30.
  FakeWindowHost::Window& main_at(std::int32_t x, std::int32_t y, std::uint32_t w = 800,
                                  std::uint32_t h = 600) {
    FakeWindowHost::Window win;
    win.position = {x, y};
    win.inner = {w, h - 30};
    win.outer = {w, h};
    return host_.add("main", win);
  }
};

// A label takes the first eight ASCII letters and digits of the tab id, so "ab-cd_ef.gh ijkl"
// gives abcdefgh. An id with none of them falls back to 0. A taken label gets -2, then -3.
TEST_F(Popouts, LabelsFromTheTabIdWithSuffixes) {
  main_at(100, 50);
  EXPECT_EQ(ok("open_popout_window", open_args("5f0c3a9e-1b2c-4d5e-8f90-123456789abc")),
            "popout-5f0c3a9e");
  EXPECT_EQ(ok("open_popout_window", open_args("ab-cd_ef.gh ijkl")), "popout-abcdefgh");
  EXPECT_EQ(ok("open_popout_window", open_args("标签")), "popout-0");
  // An empty id shares the fallback with the id above, so it gets the first suffix.
  EXPECT_EQ(ok("open_popout_window", open_args("")), "popout-0-2");
  EXPECT_EQ(ok("open_popout_window", open_args("ab-cd_ef.gh ijkl")), "popout-abcdefgh-2");
  // This tab id is new, but the clash is on the label: the two earlier windows already hold
  // abcdefgh and abcdefgh-2.
  EXPECT_EQ(ok("open_popout_window", open_args("abcdefgh")), "popout-abcdefgh-3");
  const auto* w = host_.find("popout-abcdefgh");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->title, "notes.txt · Kestrolane");
  EXPECT_EQ(w->options.page, "popout.html");
  EXPECT_EQ(w->options.min_width, 480);
  EXPECT_TRUE(w->visible);
}

// A name that hides a right-to-left override shows it in the window's title; other names,
// right-to-left letters included, stay as they are.
TEST_F(Popouts, TitleShowsBidiControls) {
  main_at(100, 50);
  // The first two cases cover U+202A to U+202E and U+2066 to U+2069, which are spelled out. The
  // third holds Hebrew letters, dashes and the mark U+200F, which must pass unchanged although
  // they sit near those ranges or affect direction too.
  const struct {
    std::string name, title;
  } cases[] = {
      {"invoice-\u202Egnp.txt", "invoice-[U+202E]gnp.txt · Kestrolane"},
      {"\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069.md",
       "[U+202A][U+202B][U+202C][U+202D][U+2066][U+2067][U+2068][U+2069].md · Kestrolane"},
      {"\u05E9\u05DC\u05D5\u05DD \u2014 \u2010x\u200F.txt",
       "\u05E9\u05DC\u05D5\u05DD \u2014 \u2010x\u200F.txt · Kestrolane"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "bidi" + std::to_string(n++);
    const std::string label =
        ok("open_popout_window",
           R"({"payload":{"tab":)" + tab_json(id, c.name) + R"(,"text":"x","role":"editor"}})");
    // Compares the whole title, so a control left in beside its spelled-out form would also fail.
    EXPECT_EQ(host_.find(label)->title, c.title);
  }
}

TEST_F(Popouts, PreviewTitleAndPayloadHandedOverOnce) {
  main_at(100, 50);
  const std::string label = ok("open_popout_window", open_args("t1", "body", "preview"));
  EXPECT_EQ(host_.find(label)->title, "notes.txt · 预览 · Kestrolane");
  // A label whose payload waits counts as taken, with or without a window.
  const json first = ok("popout_payload", json{{"label", label}}.dump(), label);
  EXPECT_EQ(first["text"], "body");
  EXPECT_EQ(first["role"], "preview");
  // tab_json sends 16 fields; the other 10 are filled in when the payload is stored and written
  // out again.
  EXPECT_EQ(first["tab"].size(), 26u);
  // The first fetch took the payload out, so a second one finds nothing and answers null, not an
  // error.
  EXPECT_TRUE(ok("popout_payload", json{{"label", label}}.dump(), label).is_null());
  // Replacing needs a waiting payload. Once it was fetched the command answers false and does not
  // store the new one.
  EXPECT_EQ(ok("replace_popout_payload", R"({"label":")" + label + R"(","payload":{"tab":)" +
                                             tab_json("t1") + R"(,"text":"x"}})"),
            false);
}

TEST_F(Popouts, ReplaceSwapsAWaitingPayload) {
  main_at(100, 50);
  host_.hold_tasks = true;  // the window is not built while the payload waits
  std::promise<Reply> opened;
  auto f = opened.get_future();
  // Called through the dispatcher because ok() would wait for a reply that cannot come while tasks
  // are held. The callback refers to the local promise, so the reply must arrive before the test
  // ends.
  dispatcher_->call("open_popout_window", Payload::json(open_args("w1", "old")),
                    CallContext{"main"}, [&](Reply r) { opened.set_value(std::move(r)); });
  // The payload is stored before the window is built, so its appearance in the map shows that the
  // open has reached the held stage.
  while (state_->popouts.with([](auto& m) { return m.size(); }).value() == 0)
    std::this_thread::yield();
  EXPECT_EQ(ok("replace_popout_payload",
               R"({"label":"popout-w1","payload":{"tab":)" + tab_json("w1") + R"(,"text":"new"}})"),
            true);
  // From here the loop alternates between a short wait for the reply and running host tasks, since
  // a task may be queued after an earlier pass.
  host_.hold_tasks = false;
  while (f.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) host_.run_tasks();
  EXPECT_TRUE(f.get().ok);
  // The new page gets the replaced text, although the open was called with "old".
  EXPECT_EQ(ok("popout_payload", R"({"label":"popout-w1"})")["text"], "new");
}

TEST_F(Popouts, RefusedPayloadsStoreNothing) {
  main_at(100, 50);
  // Assembled as text because a json object cannot hold the same key twice.
  const std::string dup = R"({"payload":{"tab":)" + tab_json("d") + R"(,"text":"a","text":"b"}})";
  auto e = call("open_popout_window", dup);
  EXPECT_FALSE(e.ok);
  EXPECT_NE(e.json.find("duplicate field `text`"), std::string::npos) << e.json;
  json bad = json::parse(open_args("d"));
  // The rest of the payload is valid, so the size alone causes the refusal. The next case is
  // written as 1.0: a whole value in fractional form is refused as well.
  bad["payload"]["tab"]["size"] = -1;
  EXPECT_FALSE(call("open_popout_window", bad.dump()).ok);
  bad["payload"]["tab"]["size"] = 1.0;
  EXPECT_FALSE(call("open_popout_window", bad.dump()).ok);
  // A refused call may leave neither a waiting payload nor a window; a leftover payload would keep
  // its label taken.
  EXPECT_EQ(state_->popouts.with([](auto& m) { return m.size(); }).value(), 0u);
  EXPECT_FALSE(host_.has_window("popout-d"));
}

TEST_F(Popouts, AFailedBuildRemovesOnlyItsOwnPayload) {
  main_at(100, 50);
  (void)state_->popouts.with([](auto& m) {
    // Stores a waiting payload without a window, which makes popout-x taken. The open below
    // therefore works under popout-x-2.
    m["popout-x"] = *sj::get_as<PopoutPayload>(json::parse(open_args("x"))["payload"]);
  });
  host_.fail_create = "no display";
  auto e = err("open_popout_window", open_args("x"));
  EXPECT_EQ(e["message"], "打开弹出窗失败：no display");
  auto labels = state_->popouts.with([](auto& m) {
    std::set<std::string> out;
    for (auto& [k, v] : m) out.insert(k);
    return out;
  });
  // The failed open has dropped popout-x-2. Removing by tab id instead of by label would have lost
  // the older payload too.
  EXPECT_EQ(*labels, std::set<std::string>{"popout-x"});
}

TEST_F(Popouts, TwentyConcurrentOpensGetDistinctLabelsAndPayloads) {
  main_at(100, 50);
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element and the vector never
  // reallocates.
  std::vector<Reply> replies(20);
  for (int i = 0; i < 20; ++i)
    threads.emplace_back([&, i] {
      replies[i] = call("open_popout_window", open_args("same", "text " + std::to_string(i)));
    });
  // The replies are read only after all the threads have finished.
  for (auto& t : threads) t.join();
  std::set<std::string> labels;
  std::set<std::string> texts;
  for (const auto& r : replies) {
    ASSERT_TRUE(r.ok) << r.json;
    const std::string label = json::parse(r.json);
    labels.insert(label);
    // Fetching by label shows that each window kept a payload of its own.
    texts.insert(ok("popout_payload", json{{"label", label}}.dump())["text"].get<std::string>());
  }
  // All 20 calls use one tab id, so distinct labels mean that choosing a label and reserving it
  // cannot interleave. Distinct texts mean that no payload overwrote another.
  EXPECT_EQ(labels.size(), 20u);
  EXPECT_EQ(texts.size(), 20u);
}

TEST_F(Popouts, PlacedRightThenLeftThenCentred) {
  // Case one: the main window ends at 100 + 800 = 900, and 900 + 800 = 1700 fits in 1920. Case
  // two: it ends at 1920, so the left side is used, 1120 - 800 = 320. Case three: 1500 + 1100 is
  // too far right and 400 - 1100 is negative, so it is centred in the work area: x = (1920 - 1100)
  // / 2 = 410, y = (1040 - 600) / 2 = 220.
  struct {
    std::int32_t main_x;
    std::uint32_t main_w;
    WindowPoint want;
    std::uint32_t want_inner_w;
  } cases[] = {
      {100, 800, {900, 50}, 800},
      {1120, 800, {320, 50}, 800},
      {400, 1100, {410, 220}, 1100},
  };
  for (const auto& c : cases) {
    // Clears the last case's windows. Its payload was never fetched, so its label stays taken and
    // the next one gets a suffix; that is why the lookup uses the returned label.
    for (const auto& w : host_.windows()) host_.destroy(w.label);
    main_at(c.main_x, 50, c.main_w, 600);
    const std::string label = ok("open_popout_window", open_args("p"));
    const auto* w = host_.find(label);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->position.x, c.want.x) << c.main_x;
    EXPECT_EQ(w->position.y, c.want.y) << c.main_x;
    EXPECT_EQ(w->inner.width, c.want_inner_w);
    EXPECT_EQ(w->inner.height, 570u);  // the main window's frame allowance taken off
  }
}

// With no main window to copy a size from, the width falls back to 900. The position is left
// unchecked.
TEST_F(Popouts, WithoutAMainWindowItStaysWhereTheShellPutIt) {
  const std::string label = ok("open_popout_window", open_args("p"));
  const auto* w = host_.find(label);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->inner.width, 900u);
  EXPECT_TRUE(w->visible);
}

// Fixture with the same single monitor as the pop-out tests. The bar does not exist until
// snap_bar_show.
class SnapBar : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    host_.monitor_list = {test_monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040})};
  }
  // Returns a copy made while the store is locked, so the caller can read it without holding the
  // lock.
  AppSettings settings() {
    return state_->settings_store.with([](SettingsStore& s) { return s.settings; }).value();
  }
  // Drops everything up to the first space of each line, which removes the varying prefix and
  // leaves text that can be compared. A log file that does not exist reads as empty.
  std::string log() {
    std::ifstream in(dir_ / "snap-drop.log");
    std::string all, line;
    while (std::getline(in, line)) all += line.substr(line.find(' ') + 1) + "\n";
    return all;
  }
};

TEST_F(SnapBar, ShowDocksCentredOnTheLeftEdge) {
  EXPECT_TRUE(ok("snap_bar_show").is_null());
  const auto* w = host_.find("snapbar");
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->options.decorated);
  EXPECT_TRUE(w->options.always_on_top);
  EXPECT_TRUE(w->options.transparent);
  EXPECT_FALSE(w->options.takes_focus);
  EXPECT_FALSE(w->options.taskbar);
  // The 30 x 108 bar has a margin of 20 on three sides and none on the docked edge: 30 + 20 = 50
  // and 108 + 2 * 20 = 148.
  EXPECT_EQ(w->inner.width, 50u);
  EXPECT_EQ(w->inner.height, 148u);
  // The visible bar (30 x 108) centred: y = (1040 - 108) / 2 = 466; the window 20 above it.
  EXPECT_EQ(w->position.x, 0);
  EXPECT_EQ(w->position.y, 446);
  // The region is relative to the window and limits it to the visible bar, leaving out the
  // margins.
  EXPECT_EQ(w->region, (ScreenRect{0, 20, 30, 108}));
  EXPECT_TRUE(w->visible);
  EXPECT_EQ(w->drop_targets, 1);
  EXPECT_EQ(log(), "install windows=1\n");
  // A second show only shows it again.
  EXPECT_TRUE(ok("snap_bar_show").is_null());
  // An unchanged log shows that the drop target was not installed a second time.
  EXPECT_EQ(log(), "install windows=1\n");
}

TEST_F(SnapBar, ASavedPlaceOffEveryMonitorIsIgnored) {
  (void)state_->settings_store.with([](SettingsStore& s) {
    // The saved x of 5000.4 lies beyond the 1920 wide monitor. Only the place is dropped; the
    // saved edge still decides where the bar docks.
    s.settings.snapBarEdge = "top";
    s.settings.snapBarX = 5000.4;
    s.settings.snapBarY = 10;
  });
  ok("snap_bar_show");
  const auto* w = host_.find("snapbar");
  // On a top edge the bar lies flat, so the long side, 108 + 2 * 20 = 148, becomes the width.
  EXPECT_EQ(w->inner.width, 148u);
  // Top edge, centred along it: bar x = (1920 - 108) / 2 = 906, window 20 to its left.
  EXPECT_EQ(w->position.x, 886);
  EXPECT_EQ(w->position.y, 0);
}

TEST_F(SnapBar, SettleDocksToTheNearestEdgeAndWritesOnlyOnChange) {
  host_.add("main");
  ok("snap_bar_show");
  host_.find("snapbar")->position = {1700, 300};  // dragged near the right edge
  const json moved = ok("snap_bar_settle", "{}", "snapbar");
  // The bar moves to the edge only: x becomes 1920 - 50 = 1870 and y keeps the dragged 300.
  EXPECT_EQ(moved, json::parse(R"({"edge":"right","x":1870,"y":300})"));
  EXPECT_EQ(host_.find("snapbar")->position.x, 1870);
  EXPECT_EQ(settings().snapBarEdge, "right");
  EXPECT_EQ(settings().snapBarX, 1870);
  const auto config = dir_ / "config.json";
  ASSERT_TRUE(std::filesystem::exists(config));
  // With the file deleted, any write by the next settle would show as the file coming back.
  std::filesystem::remove(config);
  // Settling where it already is writes nothing and still tells the pages.
  EXPECT_EQ(ok("snap_bar_settle", "{}", "snapbar"), moved);
  EXPECT_FALSE(std::filesystem::exists(config));
  int events = 0;
  // Adds 1 for each matching name. Both settles count, the one without a change included.
  for (const auto& e : host_.events()) events += e.name == "sm://snap-bar-moved";
  EXPECT_EQ(events, 2);

  // Mid-screen, nearer the top.
  host_.find("snapbar")->position = {900, 100};
  // The bar is 100 from the top and at least 870 from either side. Docking there also turns it, so
  // the width goes from 50 to 148.
  EXPECT_EQ(ok("snap_bar_settle", "{}", "snapbar")["edge"], "top");
  EXPECT_EQ(host_.find("snapbar")->inner.width, 148u);
  EXPECT_EQ(ok("snap_bar_edge"), "top");
}

// The event depends on a main window, but the new place is saved either way.
TEST_F(SnapBar, WithoutAMainWindowSettlingSavesButSendsNothing) {
  ok("snap_bar_show");
  host_.find("snapbar")->position = {200, 200};
  EXPECT_EQ(ok("snap_bar_settle", "{}", "snapbar")["edge"], "left");
  EXPECT_EQ(settings().snapBarX, 0);
  for (const auto& e : host_.events()) EXPECT_NE(e.name, "sm://snap-bar-moved");
}

TEST_F(SnapBar, OpenFilesBringsMainForwardAndSendsThePaths) {
  host_.add("main");
  // An empty list succeeds without doing anything; in particular it must not bring the main window
  // forward.
  EXPECT_TRUE(ok("snap_bar_open_files", R"({"paths":[]})", "snapbar").is_null());
  // The log may be empty, so that is tested before back() is called.
  EXPECT_TRUE(host_.log.empty() || host_.log.back() != "raise main");
  ok("snap_bar_open_files", R"({"paths":["/a.txt","/b.md"]})", "snapbar");
  const auto events = host_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "sm://open-files");
  EXPECT_EQ(json::parse(events.back().payload), json::parse(R"(["/a.txt","/b.md"])"));
}

TEST_F(SnapBar, DropsAreLoggedAndSentToEveryPage) {
  host_.add("main");
  ok("snap_bar_show");
  // Five paths on enter and drop, none on the move. The later reports without paths stand for
  // dragged text.
  std::vector<std::string> five{"/1", "/2", "/3", "/4", "/5"};
  on_window_drag(*state_, host_, DragReport{"snapbar", DragPhase::Enter, five, 10, 20});
  on_window_drag(*state_, host_, DragReport{"snapbar", DragPhase::Over, {}, 11, 21});
  on_window_drag(*state_, host_, DragReport{"snapbar", DragPhase::Drop, five, 12, 22});
  on_window_drag(*state_, host_, DragReport{"snapbar", DragPhase::Enter, {}, 1, 1});  // text
  on_window_drag(*state_, host_, DragReport{"snapbar", DragPhase::Drop, {}, 1, 1});
  on_window_drag(*state_, host_, DragReport{"snapbar", DragPhase::Leave, {}, 0, 0});
  // Moves are not logged, nor is an enter without paths. A drop without paths is logged as
  // drop-empty, and the leave is logged although no files were involved.
  EXPECT_EQ(log(), "install windows=1\nenter paths=5\ndrop paths=5\ndrop-empty\nleave\n");
  std::vector<std::string> names;
  for (const auto& e : host_.events()) {
    // Drags over the bar go to every page, while those over the main window go to that window
    // alone.
    EXPECT_EQ(e.target, "*");
    names.push_back(e.name);
    if (e.name == "drag-drop") {
      EXPECT_EQ(json::parse(e.payload),
                json::parse(R"({"paths":["/1","/2","/3","/4","/5"],"position":{"x":12,"y":22}})"));
    }
  }
  // Six reports give four events: the enter and the drop without paths are not passed on, but the
  // leave after them is.
  EXPECT_EQ(names,
            (std::vector<std::string>{"drag-enter", "drag-over", "drag-drop", "drag-leave"}));
}

TEST_F(SnapBar, MainWindowDragsGoToItsOwnPage) {
  host_.add("main");
  // The same kind of report with another label goes to one page and leaves the snap bar's log
  // uncreated.
  on_window_drag(*state_, host_, DragReport{"main", DragPhase::Drop, {"/x"}, 3, 4});
  const auto events = host_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "main");
  EXPECT_EQ(events[0].name, "drag-drop");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "snap-drop.log"));
}

TEST(SnapDropLog, KeepsTheNewestHalfPastTheLimit) {
  // The process id in the name keeps test processes that run at the same time apart.
  const auto file =
      std::filesystem::temp_directory_path() / ("kl-droplog-" + std::to_string(::getpid()));
  // Appending would continue a file left by an earlier run, so it is removed first.
  std::filesystem::remove(file);
  for (int i = 0; i < 400; ++i) append_drop_log_line(file, "drop paths=" + std::to_string(i), 4096);
  const auto size = std::filesystem::file_size(file);
  EXPECT_LE(size, 4096u);
  std::ifstream in(file);
  std::string first, last, line;
  std::getline(in, first);
  while (std::getline(in, line)) last = line;
  EXPECT_NE(first.find("drop paths="), std::string::npos);  // starts at a whole line
  // Trimming drops the oldest lines, so the line written last must still be at the end.
  EXPECT_NE(last.find("drop paths=399"), std::string::npos);
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace kl::testing
