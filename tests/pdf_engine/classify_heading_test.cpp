/*
 * Runs classify_heading over a table of single lines and compares the level it returns, or the
 * absence of one. Accepted and refused forms stand side by side, so the table marks the limits of
 * each pattern.
 */
#include <gtest/gtest.h>

#include "reader/engine/pdf/pdf_engine.hpp"

namespace kl {
namespace {

// Levels count from zero, and nullopt means that the line is not a heading, which differs from
// level 0.
struct Case {
  const char* text;
  std::optional<std::uint32_t> level;
};

TEST(ClassifyHeading, Table) {
  // For numbered headings the level is the number of pieces less one: "2.3.1 Scope" has three
  // pieces and gives 2, while a fifth piece is refused.
  const Case cases[] = {
      // Numbered headings: 1 to 4 pieces of 1 to 3 digits, then white space and more.
      {"1 Introduction", 0},
      {"1.2 Method", 1},
      {"2.3.1 Scope", 2},
      {"10.20.30.40 x", 3},
      {"1.2.3.4.5 x", std::nullopt},
      {"1234 x", std::nullopt},
      {"1. Introduction", std::nullopt},
      {"1..2 x", std::nullopt},
      {"12", std::nullopt},
      {"1\u3000全角空白之后", 0},
      {"3 a line that is far too long to be a numbered heading at all", std::nullopt},
      // Chinese chapter markers.
      {"第3章 总则", 1},
      {"第一部分 总论", 0},
      {"第二节", 1},
      {"第十二篇", 0},
      {"第三卷 下", 0},
      {"第12页", std::nullopt},
      {"第章", std::nullopt},
      {"第一二三四五六七八九十百千零章", std::nullopt},  // 13 numerals
      {"第一二三四五六七八九十百千章", 1},              // 12 numerals
      // Chinese enumerations.
      {"一、概述", 0},
      {"十二．范围", 0},
      {"三.方法", 0},
      {"一二三四、太长", std::nullopt},
      {"一、", std::nullopt},
      {"一、  ", std::nullopt},
      {"（二）范围", 1},
      {"（二）", std::nullopt},
      {"（百）范围", std::nullopt},
      // English heading words.
      {"Chapter 3", 0},
      {"PART II", 0},
      {"Appendix A", 1},
      {"Appendix B Tables", 1},
      {"section 4.1", 1},
      {"Section – x", std::nullopt},
      {"chapter", std::nullopt},
      {"chapter ", std::nullopt},
      {"Chapters 3", std::nullopt},
      {"Chapter Ärger", 0},
      // Nothing.
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"Plain body text.", std::nullopt},
  };
  for (const Case& c : cases) {
    // The text is printed on failure, since the loop goes on and several rows may fail in one run.
    EXPECT_EQ(classify_heading(c.text), c.level) << c.text;
  }
}

}  // namespace
}  // namespace kl
