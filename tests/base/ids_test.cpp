/*
 * Checks generated ids by length, alphabet and fixed positions, since their values differ from
 * call to call, and the clock by a plausible range.
 */
#include "base/ids.hpp"

#include <set>

#include <gtest/gtest.h>

namespace kl {
namespace {

TEST(Ids, HexIdIsVersion4In32LowerHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = format_hex_id();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(id[12], '4') << id;
    // The variant's top two bits are 10, so this digit is 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Ids, UuidTextForm) {
  std::string u = format_uuid();
  ASSERT_EQ(u.size(), 36u);
  EXPECT_EQ(u[8], '-');
  EXPECT_EQ(u[13], '-');
  // Two dashes come before it, moving the version digit from index 12 to 14.
  EXPECT_EQ(u[14], '4');
  EXPECT_EQ(u[18], '-');
  EXPECT_EQ(u[23], '-');
}

TEST(Ids, NowMillisIsUnixMilliseconds) {
  std::int64_t t = now_millis();
  EXPECT_GT(t, 1700000000000);   // after 2023-11
  EXPECT_LT(t, 4102444800000);   // before 2100
}

}  // namespace
}  // namespace kl
