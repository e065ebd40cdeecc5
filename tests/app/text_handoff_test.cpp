/*
 * Checks the store that parks a large text under a random handle until the window it was offered
 * to fetches it, directly or through a /text/ request. A handle ends by being claimed, by
 * expiring, or by the release of its tab or window. Time comes from a clock the tests move by
 * hand, so expiry is checked to the second without sleeping.
 */
#include "app/text_handoff.hpp"

#include <gtest/gtest.h>

namespace kl {
namespace {

using namespace std::chrono_literals;

class Handoff : public ::testing::Test {
 protected:
  // Declared before store_, so it is initialised by the time the store's clock callback can read
  // it.
  std::chrono::steady_clock::time_point now_{};
  TextHandoff store_{[this] { return now_; }};
};

TEST_F(Handoff, AHandleIsRandomHexAndGoodForOneFetchByItsWindow) {
  const std::string h = store_.offer("main", "t1", "中文\r\n");
  EXPECT_EQ(h.size(), 32u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A second offer for the same tab adds a handle and leaves the first valid. It is the one still
  // counted at the end, after h is used up.
  EXPECT_NE(store_.offer("main", "t1", "x"), h);
  EXPECT_EQ(store_.claim(h, "popout-1"), std::nullopt);  // another window's fetch leaves it
  EXPECT_EQ(store_.claim(h, "main"), "中文\r\n");
  EXPECT_EQ(store_.claim(h, "main"), std::nullopt);  // used
  EXPECT_EQ(store_.size(), 1u);
}

TEST_F(Handoff, HandlesExpireAndAreSweptByTheNextOffer) {
  const std::string old = store_.offer("main", "", std::string(1000, 'a'));
  // One second before expiry the old text still counts: 1000 + 1 = 1001 bytes.
  now_ += TextHandoff::kLifetime - 1s;
  const std::string fresh = store_.offer("main", "", "b");
  EXPECT_EQ(store_.held_bytes(), 1001u);
  // The old handle is now exactly kLifetime old, which already counts as expired. The next offer
  // sweeps it, leaving "b" and "c", 2 bytes.
  now_ += 1s;
  EXPECT_EQ(store_.claim(old, "main"), std::nullopt);
  store_.offer("main", "", "c");
  EXPECT_EQ(store_.held_bytes(), 2u);  // the stale text is released
  EXPECT_EQ(store_.claim(fresh, "main"), "b");
  now_ += TextHandoff::kLifetime;
  store_.offer("main", "", "d");
  EXPECT_EQ(store_.size(), 1u);
}

TEST_F(Handoff, ClosingATabOrAWindowReleasesItsHandles) {
  const std::string a = store_.offer("main", "t1", "a");
  const std::string b = store_.offer("main", "t2", "b");
  const std::string c = store_.offer("popout-9", "t3", "c");
  // Each release takes only its own handles: this one drops a, the window release drops c, and b
  // stays until it is claimed.
  store_.release_tab("t1");
  store_.release_tab("");  // no tab named: nothing
  EXPECT_EQ(store_.claim(a, "main"), std::nullopt);
  store_.release_window("popout-9");
  EXPECT_EQ(store_.claim(c, "popout-9"), std::nullopt);
  EXPECT_EQ(store_.claim(b, "main"), "b");
  EXPECT_EQ(store_.size(), 0u);
}

TEST_F(Handoff, OnlyLargeTextsAskedForByAWindowGoByHandle) {
  EXPECT_FALSE(store_.wanted(1 << 30, "main"));  // off until the windows run
  store_.set_enabled(true);
  // The minimum is inclusive, so a text of exactly that size goes by handle and one byte less does
  // not. With a minimum of 0 even an empty text qualifies.
  EXPECT_TRUE(store_.wanted(TextHandoff::kDefaultMinBytes, "main"));
  EXPECT_FALSE(store_.wanted(TextHandoff::kDefaultMinBytes - 1, "main"));
  // A handle is bound to a window, so without a window name none is wanted at any size.
  EXPECT_FALSE(store_.wanted(1 << 30, ""));
  store_.set_min_bytes(0);
  EXPECT_TRUE(store_.wanted(0, "main"));
}

TEST_F(Handoff, TheSchemeServesAHandleOnceAndRefusesEverythingElseAlike) {
  const std::string h = store_.offer("main", "t", "abc");
  struct Case {
    std::string path;
    std::string window;
  };
  const Case refused[] = {
      {"/text/" + h, "popout-1"},    // another window
      {"/text/" + h, ""},            // a request of no known view
      {"/text/" + h + "x", "main"},  // malformed
      {"/text/" + h.substr(1), "main"},
      {"/text/../text/" + h, "main"},
      {"/doc/" + h, "main"},
      {"/text/0123456789abcdef0123456789ABCDEF", "main"},
      {"/text/00000000000000000000000000000000", "main"},  // unknown
  };
  // These requests must come before the good one: its success shows that no refusal used up the
  // handle. Each gets the same empty 404, so a caller can't tell a wrong window from an unknown
  // handle.
  for (const Case& c : refused) {
    const TextHandoffReply r = serve_text_handoff(store_, c.path, c.window);
    EXPECT_EQ(r.status, 404) << c.path << " " << c.window;
    EXPECT_TRUE(r.body.empty());
  }
  const TextHandoffReply r = serve_text_handoff(store_, "/text/" + h, "main");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "abc");
  EXPECT_EQ(serve_text_handoff(store_, "/text/" + h, "main").status, 404);  // used
  const std::string stale = store_.offer("main", "t", "abc");
  now_ += TextHandoff::kLifetime;
  EXPECT_EQ(serve_text_handoff(store_, "/text/" + stale, "main").status, 404);
}

TEST_F(Handoff, TheReferenceNamesTheUrlLengthAndEncoding) {
  // The whole string is compared, so key order and spacing count too.
  EXPECT_EQ(text_ref_json("00ff", 12),
            R"({"url":"tl://localhost/text/00ff","length":12,"encoding":"utf-8"})");
}

}  // namespace
}  // namespace kl
