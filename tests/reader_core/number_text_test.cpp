/*
 * Pins down the text forms of doubles: one fixed decimal, the shortest plain form, and the reading
 * of a whole text as a number. The fixed form is also compared with std::to_chars over edge values
 * and a repeatable pseudo-random spread, because it has a shortcut that must not change the
 * result.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "reader/core/number_text.hpp"

namespace kl {
namespace {

// Ties are judged on the stored binary value. 0.25 and 2.75 are exact, so they go to the even
// digit, 0.2 and 2.8. 0.05 is stored slightly above .05 and becomes 0.1.
TEST(NumberText, FixedOneDecimalRoundsTiesToEvenOnTheExactValue) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {12, "12.0"},        {0.05, "0.1"},  {2.75, "2.8"},
      {-100.25, "-100.2"}, {0.25, "0.2"},  {0.35, "0.3"},  // 0.35 is stored a little below .35
      {-3, "-3.0"},        {348, "348.0"}, {1e21, "1000000000000000000000.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_fixed1(c.value), c.text) << c.value;
  EXPECT_EQ(format_fixed1(std::nan("")), "NaN");
  EXPECT_EQ(format_fixed1(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(format_fixed1(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(NumberText, FixedOneDecimalOfExactTenthsMatchesTheGeneralRounding) {
  // Whole numbers and halves take a shorter road; both roads must give the same text.
  auto general = [](double v) {
    // The longest text is that of the lowest double: a sign, 309 digits and ".0", 312 characters
    // in all, and the buffer has to hold it.
    char buf[kFixed1MaxChars];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    return std::string(buf, r.ptr);
  };
  // The large values sit where fractions run out: 4503599627370495.5 is the last double with a
  // half, as from 2^52 on the spacing is at least 1. -0.04 must keep its sign and give "-0.0".
  const double cases[] = {0.0,
                          -0.0,
                          0.5,
                          -0.5,
                          7.5,
                          -7.5,
                          0.1,
                          -0.1,
                          0.05,
                          -0.04,
                          1e15,
                          -1e15,
                          900719925474099.1,
                          4503599627370495.5,
                          9007199254740992.0,
                          -9007199254740993.0,
                          1e300,
                          std::numeric_limits<double>::denorm_min(),
                          -std::numeric_limits<double>::max()};
  for (const double v : cases) {
    EXPECT_EQ(format_fixed1(v), general(v)) << v;
    char buf[kFixed1MaxChars];
    EXPECT_EQ(std::string(buf, write_fixed1(buf, v)), general(v)) << v;
  }
  // Every tenth and a spread of other values in a range of coordinates.
  std::uint64_t seed = 88172645463325252ULL;
  for (int i = 0; i < 20000; ++i) {
    // A xorshift step. The seed must not be zero, since zero would stay zero for ever.
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    // The cast to a signed type comes before the subtraction; unsigned, any remainder below
    // 1000000 would wrap to a huge number.
    const double tenth = static_cast<double>(static_cast<std::int64_t>(seed % 2000001) - 1000000);
    // Odd rounds give tenths, even rounds give eighths, which include true ties: 10 / 8 is 1.25
    // and must become 1.2.
    const double v = i % 2 ? tenth / 10 : tenth / 8;
    ASSERT_EQ(format_fixed1(v), general(v)) << v;
  }
}

TEST(NumberText, ShortestPlainReadsBackAndNeverUsesAnExponent) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {10, "10"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {3.0, "3"},
      {-0.0, "-0"},
      {45000.5, "45000.5"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_shortest_plain(c.value), c.text) << c.value;
  EXPECT_EQ(format_shortest_plain(-std::numeric_limits<double>::infinity()), "-inf");
  std::string tiny = format_shortest_plain(std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(tiny.substr(0, 2), "0.");
  EXPECT_EQ(std::strtod(tiny.c_str(), nullptr), std::numeric_limits<double>::denorm_min());
  std::string huge = format_shortest_plain(std::numeric_limits<double>::max());
  // The largest double is about 1.8e308, so written without an exponent it has 309 digits.
  EXPECT_EQ(huge.size(), 309u);
  EXPECT_EQ(std::strtod(huge.c_str(), nullptr), std::numeric_limits<double>::max());
}

TEST(NumberText, PlainDoubleReadsTheWholeTextOrNothing) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"12", 12},
      {"+1.5", 1.5},
      {"-0.25", -0.25},
      {"1e3", 1000},
      {"inf", inf},
      {"-Infinity", -inf},
      {"1e999", inf},
      {"-1e999", -inf},
      {"1e-999", 0.0},
      {"0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
       0.0},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"++1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"-0x1p3", std::nullopt},
      {"nan(1)", std::nullopt},
      {"1,5", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_plain_double(c.text), c.value) << c.text;
  // NaN equals nothing, itself included, so it cannot stand in the table. The fallback 0 makes a
  // refused text fail here.
  EXPECT_TRUE(std::isnan(parse_plain_double("nan").value_or(0)));
  // The table cannot see this sign, because -0.0 == 0.0. The fallback 1 is positive, so a refused
  // text fails too.
  EXPECT_TRUE(std::signbit(parse_plain_double("-1e-999").value_or(1)));
}

}  // namespace
}  // namespace kl
