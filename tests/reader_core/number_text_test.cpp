#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "reader/core/number_text.hpp"

namespace kl {
namespace {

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
  EXPECT_TRUE(std::isnan(parse_plain_double("nan").value_or(0)));
  EXPECT_TRUE(std::signbit(parse_plain_double("-1e-999").value_or(1)));
}

}  // namespace
}  // namespace kl
