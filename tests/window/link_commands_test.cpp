/*
 * Drives the window link commands against a fake host and checks the reply, the stored links and
 * the events sent for each. A link joins a source and a target label and is found from either end.
 * Creation tells the target first, updates and removals tell the source first, and a destroyed
 * window makes its links go out as broadcasts to "*". The host keeps its events for the whole
 * test, so tests that act after creating links measure from a count taken beforehand.
 */
#include <regex>

#include "main/window_hooks.hpp"
#include "window/window_fixture.hpp"

namespace kl::testing {
namespace {

using json = nlohmann::json;

// Starts each test with four windows and no links.
class LinkCommands : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    // The labels are added out of alphabetical order, which lets the list_windows test tell
    // sorting from insertion order.
    for (const char* l : {"snapbar", "main", "popout-a", "popout-b"}) {
      FakeWindowHost::Window w;
      w.title = std::string("title of ") + l;
      host_.add(l, w);
    }
  }
  // Creates a preview link without peerPath or sourceTabId and fails the test through ok() if the
  // command is refused.
  json create(const std::string& from, const std::string& to, const std::string& mode = "line") {
    return ok("create_link",
              json{{"sourceLabel", from}, {"targetLabel", to}, {"kind", "preview"}, {"mode", mode}}.dump());
  }
  // (target, name, payload) of every event sent so far.
  std::vector<std::tuple<std::string, std::string, json>> sent() {
    // Builds a new list from all events on each call; reading does not drain the host, so indexes
    // stay valid between calls.
    std::vector<std::tuple<std::string, std::string, json>> out;
    for (const auto& e : host_.events()) out.emplace_back(e.target, e.name, json::parse(e.payload));
    return out;
  }
};

TEST_F(LinkCommands, CreateAnswersTheLinkAndTellsTargetThenSource) {
  auto link = ok("create_link", R"({"sourceLabel":"main","targetLabel":"popout-a","kind":"preview",
                                    "mode":"ratio","peerPath":"/tmp/a.md","sourceTabId":"t1"})");
  std::vector<std::string> keys;
  for (const auto& [k, v] : link.items()) keys.push_back(k);
  // The id is random in content but fixed in form: the prefix and 32 lower-case hex digits.
  EXPECT_TRUE(std::regex_match(link["id"].get<std::string>(), std::regex("link-[0-9a-f]{32}")));
  EXPECT_EQ(link["kind"], "preview");
  EXPECT_EQ(link["mode"], "ratio");
  EXPECT_EQ(link["peerPath"], "/tmp/a.md");
  EXPECT_EQ(link["sourceTabId"], "t1");
  // The wire form keeps its key order.
  Reply raw = call("list_links", R"({"label":"main"})");
  // nlohmann::json sorts object keys, so a parsed link cannot show the order; positions in the raw
  // text can.
  EXPECT_NE(raw.json.find(R"("id")"), std::string::npos);
  EXPECT_LT(raw.json.find(R"("id")"), raw.json.find(R"("sourceLabel")"));
  EXPECT_LT(raw.json.find(R"("kind")"), raw.json.find(R"("mode")"));
  EXPECT_LT(raw.json.find(R"("peerPath")"), raw.json.find(R"("sourceTabId")"));
  auto ev = sent();
  ASSERT_EQ(ev.size(), 2u);
  // Both ends receive the same full link that the caller got as its reply.
  EXPECT_EQ(ev[0], std::make_tuple(std::string("popout-a"), std::string("sm://link-created"), link));
  EXPECT_EQ(ev[1], std::make_tuple(std::string("main"), std::string("sm://link-created"), link));
}

TEST_F(LinkCommands, SelfLinksAndMissingTargetsAreRefused) {
  // Neither end is an existing window, yet the answer is invalid and not notfound: the self-link
  // check comes before the window lookup.
  auto self = err("create_link", R"({"sourceLabel":"nowhere","targetLabel":"nowhere","kind":"preview","mode":"none"})");
  EXPECT_EQ(self["kind"], "invalid");
  EXPECT_EQ(self["message"], "不能把窗口和它自己配对");
  auto missing = err("create_link", R"({"sourceLabel":"main","targetLabel":"popout-z","kind":"preview","mode":"none"})");
  EXPECT_EQ(missing["kind"], "notfound");
  EXPECT_EQ(missing["message"], "目标窗口不存在");
  // Both labels are valid here, so the unknown kind, and then the unknown mode, is what gets
  // refused.
  EXPECT_FALSE(call("create_link", R"({"sourceLabel":"main","targetLabel":"popout-a","kind":"other","mode":"none"})").ok);
  EXPECT_FALSE(call("create_link", R"({"sourceLabel":"main","targetLabel":"popout-a","kind":"preview","mode":"page"})").ok);
  // Shows that the refusals above stored no link and sent no event.
  EXPECT_EQ(ok("list_links", R"({"label":"main"})"), json::array());
  EXPECT_TRUE(host_.events().empty());
}

TEST_F(LinkCommands, ASourceWithoutAWindowStillLinksAndOnlyTheTargetHears) {
  // Only the target has to exist. A source without a window is stored as given and its event is
  // skipped.
  auto link = create("gone", "main");
  EXPECT_EQ(link["peerPath"], nullptr);
  EXPECT_EQ(link["sourceTabId"], nullptr);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(std::get<0>(sent()[0]), "main");
}

TEST_F(LinkCommands, ListingKeepsCreationOrderAndBothEnds) {
  // The first two links join the same windows: repeats are allowed and get their own ids. Main is
  // the source of a and b but the target of c, so its list shows that both ends are matched.
  auto a = create("main", "popout-a");
  auto b = create("main", "popout-a");
  auto c = create("popout-b", "main");
  auto d = create("popout-a", "popout-b");
  EXPECT_NE(a["id"], b["id"]);
  EXPECT_EQ(ok("list_links", R"({"label":"main"})"), json::array({a, b, c}));
  EXPECT_EQ(ok("list_links", R"({"label":"popout-b"})"), json::array({c, d}));
  EXPECT_EQ(ok("list_links", R"({"label":"snapbar"})"), json::array());
}

TEST_F(LinkCommands, UpdateSendsToSourceThenTargetEvenWithoutAChange) {
  auto a = create("main", "popout-a", "line");
  host_.events();
  // Creation has already sent two events, so the update's events start at this index.
  auto before = host_.events().size();
  // The mode is already "line", yet the command still answers with the link and tells both ends.
  auto updated = ok("update_link_mode", json{{"id", a["id"]}, {"mode", "line"}}.dump());
  EXPECT_EQ(updated, a);
  auto ev = sent();
  ASSERT_EQ(ev.size(), before + 2);
  EXPECT_EQ(std::get<0>(ev[before]), "main");
  EXPECT_EQ(std::get<0>(ev[before + 1]), "popout-a");
  EXPECT_EQ(std::get<1>(ev[before]), "sm://link-updated");
  auto ratio = ok("update_link_mode", json{{"id", a["id"]}, {"mode", "ratio"}}.dump());
  EXPECT_EQ(ratio["mode"], "ratio");
  // An unknown id is an error here, unlike in remove_link.
  auto gone = err("update_link_mode", R"({"id":"link-0","mode":"none"})");
  EXPECT_EQ(gone["kind"], "notfound");
  EXPECT_EQ(gone["message"], "这条联动关系已经不在了（窗口可能已经关掉了）");
}

TEST_F(LinkCommands, RemoveTellsSourceThenTargetOnceAndUnknownIdsAreNoError) {
  auto a = create("main", "popout-a");
  const auto before = host_.events().size();
  // A removal answers null, and its events carry the id alone rather than the whole link.
  EXPECT_EQ(ok("remove_link", json{{"id", a["id"]}}.dump()), json());
  auto ev = sent();
  ASSERT_EQ(ev.size(), before + 2);
  EXPECT_EQ(ev[before], std::make_tuple(std::string("main"), std::string("sm://link-removed"), (json{{"id", a["id"]}})));
  EXPECT_EQ(std::get<0>(ev[before + 1]), "popout-a");
  // Repeating the removal gives the same null reply but sends nothing, as the unchanged count
  // below shows.
  EXPECT_EQ(ok("remove_link", json{{"id", a["id"]}}.dump()), json());
  EXPECT_EQ(host_.events().size(), before + 2);
}

TEST_F(LinkCommands, DestroyingAWindowRemovesItsLinksAndBroadcastsEach) {
  // Links a, c and d touch popout-a, as target, source and target; b does not and has to survive.
  auto a = create("main", "popout-a");
  auto b = create("popout-b", "main");
  auto c = create("popout-a", "popout-b");
  auto d = create("popout-b", "popout-a");
  const auto before = host_.events().size();
  host_.destroy("popout-a");
  // The clean-up is given the label of the destroyed window and finds the links by it.
  on_window_event(*state_, host_, nullptr, "popout-a", WindowEventKind::Destroyed);
  auto ev = sent();
  ASSERT_EQ(ev.size(), before + 3);
  for (std::size_t i = 0; i < 3; ++i) {
    // One broadcast goes out per removed link, three in all, instead of one message to each end.
    EXPECT_EQ(std::get<0>(ev[before + i]), "*");
    EXPECT_EQ(std::get<1>(ev[before + i]), "sm://link-removed");
  }
  // The broadcasts follow the order in which the links were created.
  EXPECT_EQ(std::get<2>(ev[before]), (json{{"id", a["id"]}}));
  EXPECT_EQ(std::get<2>(ev[before + 1]), (json{{"id", c["id"]}}));
  EXPECT_EQ(std::get<2>(ev[before + 2]), (json{{"id", d["id"]}}));
  EXPECT_EQ(ok("list_links", R"({"label":"main"})"), json::array({b}));
  auto gone = err("update_link_mode", json{{"id", a["id"]}, {"mode", "none"}}.dump());
  EXPECT_EQ(gone["kind"], "notfound");
}

TEST_F(LinkCommands, APoisonedListFailsTheLinkCommandsButNotListWindows) {
  // Poisoning makes each later access to the link list fail, so all four link commands must report
  // it instead of reading the list.
  state_->links.poison();
  for (auto [name, args] : {std::pair{"create_link", R"({"sourceLabel":"main","targetLabel":"popout-a","kind":"preview","mode":"none"})"},
                            std::pair{"list_links", R"({"label":"main"})"},
                            std::pair{"remove_link", R"({"id":"x"})"},
                            std::pair{"update_link_mode", R"({"id":"x","mode":"none"})"}}) {
    auto e = err(name, args);
    EXPECT_EQ(e["kind"], "internal") << name;
    EXPECT_EQ(e["message"], "窗口关系锁已损坏，请重启应用") << name;
  }
  // The create_link arguments were valid, so an event here would mean that one was sent before the
  // link was stored.
  EXPECT_TRUE(host_.events().empty());
  // Listing windows does not need the link list and still finds all four.
  EXPECT_EQ(ok("list_windows").size(), 4u);
}

TEST_F(LinkCommands, ListWindowsIsSortedByLabelWithTitles) {
  // A title that cannot be read becomes an empty string; the window stays in the list and the
  // command succeeds.
  host_.find("popout-b")->title_unreadable = true;
  EXPECT_EQ(ok("list_windows"), json::parse(R"([
    {"label":"main","title":"title of main"},
    {"label":"popout-a","title":"title of popout-a"},
    {"label":"popout-b","title":""},
    {"label":"snapbar","title":"title of snapbar"}])"));
}

}  // namespace
}  // namespace kl::testing
