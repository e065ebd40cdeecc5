// The value forms of file information: EXIF numbers and dates, line counts, the JSON keys.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/file_info/exif_rows.hpp"
#include "services/file_info/file_info.hpp"

namespace kl::testing {
namespace {

// Exposure times take numerator and denominator. Below one second the form is 1/x, with x =
// denominator / numerator: 2500 / 10 gives 250 and 3 / 2 gives 1.5. From one second up it is a
// plain decimal, and a zero numerator leaves the raw fraction without a unit.
TEST(ExifForms, Numbers) {
  EXPECT_EQ(shortest_decimal(2.8), "2.8");
  EXPECT_EQ(shortest_decimal(0.5), "0.5");
  EXPECT_EQ(shortest_decimal(50), "50");
  EXPECT_EQ(exposure_text(1, 250), "1/250 s");
  EXPECT_EQ(exposure_text(10, 2500), "1/250 s");
  EXPECT_EQ(exposure_text(2, 3), "1/1.5 s");
  EXPECT_EQ(exposure_text(30, 1), "30 s");
  EXPECT_EQ(exposure_text(5, 2), "2.5 s");
  EXPECT_EQ(exposure_text(0, 1), "0/1");
}

// Single digits are padded to two, and a blank date comes back unchanged.
TEST(ExifForms, Dates) {
  EXPECT_EQ(exif_date_text("2024:05:01 10:20:30"), "2024-05-01 10:20:30");
  EXPECT_EQ(exif_date_text("2024:5:1 1:2:3"), "2024-05-01 01:02:03");
  EXPECT_EQ(exif_date_text("    :  :     :  :  "), "    :  :     :  :  ");
}

// A line feed ends a line and does not open a new one, so "a\n" counts 1.
TEST(FileInfoForms, LineCounts) {
  EXPECT_EQ(count_text_lines(""), 0u);
  EXPECT_EQ(count_text_lines("a"), 1u);
  EXPECT_EQ(count_text_lines("a\n"), 1u);
  EXPECT_EQ(count_text_lines("a\nb"), 2u);
  EXPECT_EQ(count_text_lines("\n\n"), 2u);
}

TEST(FileInfoForms, ExactlyOneOfShaAndNote) {
  FileInfo i;
  i.sha256_note = "未计算：x";
  const auto j = nlohmann::json::parse(file_info_json(i));
  // Unset fields are still written, as null or an empty array for example, so the key count stays
  // fixed.
  EXPECT_EQ(j.size(), 33u);
  EXPECT_TRUE(j["sha256"].is_null());
  EXPECT_EQ(j["sha256Note"], "未计算：x");
  EXPECT_EQ(j["exif"], nlohmann::json::array());
}

}  // namespace
}  // namespace kl::testing
