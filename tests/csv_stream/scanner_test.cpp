// The record scanner, the number test, the temporary budget and the rows payload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/csv_stream/csv_scanner.hpp"

namespace kl {
namespace {

// Copies the fields into strings at once: the views may point into the piece just fed, which need
// not outlive the call.
struct Collect final : CsvRecordSink {
  std::vector<std::vector<std::string>> records;
  AppResult<void> on_record(std::span<const std::string_view> f) override {
    records.emplace_back(f.begin(), f.end());
    return {};
  }
};

// An empty error means success. After a failure, records still holds what reached the sink before
// it.
struct Scanned {
  std::vector<std::vector<std::string>> records;
  std::string error;
};

// Feeds the text in pieces of `step` bytes (whole characters only in these tables: ASCII).
Scanned scan(const std::string& text, char32_t delim = U',', std::size_t step = 0) {
  CsvRecordScanner s(delim);
  Collect c;
  Scanned out;
  std::size_t at = 0;
  // Zero asks for the whole text in one piece. Adding one keeps the step above zero for an empty
  // text too.
  if (step == 0) step = text.size() + 1;
  // An empty text is not fed at all, so finish alone has to cope with it and give no record.
  while (at < text.size()) {
    auto r = s.feed(std::string_view(text).substr(at, step), c);
    if (!r) {
      out.error = r.error().message;
      out.records = c.records;
      return out;
    }
    at += step;
  }
  // The last record may lack a line end, as in "1,2" at the end of the text; finish is what
  // delivers it, or reports a quote left open.
  if (auto r = s.finish(c); !r) out.error = r.error().message;
  out.records = c.records;
  return out;
}

using Records = std::vector<std::vector<std::string>>;

TEST(CsvScanner, SplitsRecordsAsTheRulesSay) {
  // A blank line is a record with one empty field, and so is a lone pair of quotes. A carriage
  // return by itself ends a record, so LF followed by CR is two line ends, while CR LF is one. A
  // line end at the very end adds no further record.
  struct Case {
    std::string text;
    Records want;
  } cases[] = {
      {"", {}},
      {"a,b\n", {{"a", "b"}}},
      {"a,b\r\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"x\n\ny", {{"x"}, {""}, {"y"}}},
      {"a\rb", {{"a"}, {"b"}}},
      {"a\n\rb", {{"a"}, {""}, {"b"}}},
      {"\"a\"\"b\",\"c,d\ne\"\n", {{"a\"b", "c,d\ne"}}},
      {",\n", {{"", ""}}},
      {"\"\"", {{""}}},
      {"a,\"\"\n", {{"a", ""}}},
      {"é,ü\n", {{"é", "ü"}}},
  };
  for (const auto& c : cases) {
    // With step 1, pieces end between CR and LF and between the two halves of a doubled quote, so
    // the scanner has to carry its state from one feed to the next.
    for (std::size_t step : {0, 1, 2}) {
      Scanned s = scan(c.text, U',', step);
      EXPECT_EQ(s.error, "") << c.text;
      EXPECT_EQ(s.records, c.want) << c.text << " step " << step;
    }
  }
}

// A record lying whole in the text goes to the sink as views into it; one cut by the end of
// the text is scanned character by character. Both roads give the same fields and errors.
TEST(CsvScanner, GivesTheSameRecordsWholeOrInPieces) {
  // Several texts fail in a later record, so the records delivered before the error are compared
  // as well. The last two add up to 262145 bytes with their line ends, one with a single-byte end
  // and one with CR LF; the test asks that whole and piecewise scans agree on them.
  struct Case {
    std::string text;
    char32_t delim;
  } cases[] = {
      {"id,name,value\r\n1,\"a, b\",2.5\r\n2,\"x\"\"y\",\n3,\"multi\nline\",\r", U','},
      {"a\r\r\n\n\"\"\n\"q\",\"\"\r\n,,,\n", U','},
      {"a；b；\"c；d\"\r\né；\"ü\"\n\xef\xbc\xa1\xef\xbc\xa2；x\n", U'\uFF1B'},
      {"a|\"b|c\"|d\n1|2|3\n\"\"\"\"|e\n", U'|'},
      {"ok,1\n\"a\"b,2\n", U','},
      {"ok,1\nab\"c,2\n", U','},
      {"ok,1\n\"open,2\n", U','},
      {"x\n" + std::string(131073, 'y') + "\n", U','},
      {"x\n\"" + std::string(131073, 'y') + "\"\n", U','},
      {"x\n" + std::string(2048, ',') + "\n", U','},
      {"x\n" + std::string(131072, 'y') + "," + std::string(131071, 'z') + "\n", U','},
      {"x\n" + std::string(131072, 'y') + "," + std::string(131070, 'z') + "\r\n", U','},
  };
  for (const auto& c : cases) {
    const Scanned whole = scan(c.text, c.delim);
    for (std::size_t step : {1, 3, 7, 64}) {
      // Pieces end on whole characters, as the decoder hands them out.
      CsvRecordScanner s(c.delim);
      Collect sink;
      std::string error;
      for (std::size_t at = 0; at < c.text.size() && error.empty();) {
        std::size_t end = std::min(c.text.size(), at + step);
        // UTF-8 continuation bytes have the form 10xxxxxx. The end moves past them, so with step 1
        // the three bytes of a full-width semicolon still form one piece.
        while (end < c.text.size() && (static_cast<unsigned char>(c.text[end]) & 0xC0) == 0x80)
          ++end;
        if (auto r = s.feed(std::string_view(c.text).substr(at, end - at), sink); !r)
          error = r.error().message;
        at = end;
      }
      // After a failed feed finish is not called, just as in scan(), so the first error is the one
      // compared.
      if (error.empty())
        if (auto r = s.finish(sink); !r) error = r.error().message;
      EXPECT_EQ(error, whole.error) << c.text.substr(0, 40) << " step " << step;
      EXPECT_EQ(sink.records, whole.records) << c.text.substr(0, 40) << " step " << step;
    }
  }
}

TEST(CsvScanner, RefusesMalformedRecords) {
  // A leading space makes the field unquoted, so the quote after it is refused. 2048 commas make
  // 2049 fields, one too many.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {" \"a\"\n", "CSV quote inside unquoted field"},
      {"ab\"c\n", "CSV quote inside unquoted field"},
      {"\"a\" ,b\n", "CSV unexpected character after closing quote"},
      {"\"a\"b\n", "CSV unexpected character after closing quote"},
      {"\"abc", "CSV unterminated quoted field"},
      {std::string(131073, 'x'), "CSV field exceeds 131072 decoded bytes"},
      {"\"" + std::string(131073, 'x') + "\"", "CSV field exceeds 131072 decoded bytes"},
      {std::string(131072, 'x') + "," + std::string(131072, 'y') + "\n",
       "CSV logical record exceeds 262144 decoded bytes"},
      {std::string(2048, ',') + "\n", "CSV column limit exceeded (2048)"},
  };
  for (const auto& c : cases) {
    // Step 7 puts the failing character in a later piece for the longer texts, and the message has
    // to stay the same.
    for (std::size_t step : {0, 7})
      EXPECT_EQ(scan(c.text, U',', step).error, c.error) << c.text.substr(0, 20);
  }
}

TEST(CsvScanner, AcceptsRecordsAtTheLimits) {
  // 131,072-byte field; 262,144-byte record with its line feed; 2,048 fields.
  std::string field(131072, 'x');
  // The line feed does not count towards the field.
  EXPECT_EQ(scan(field + "\n").error, "");
  // The comma and the line feed do count towards the record: 131072 + 1 + 131070 + 1 = 262144. One
  // more byte in the second field is refused below.
  std::string record = field + "," + std::string(131070, 'y') + "\n";
  ASSERT_EQ(record.size(), 262144u);
  Scanned s = scan(record);
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(s.records.size(), 1u);
  EXPECT_EQ(scan(field + "," + std::string(131071, 'y') + "\n").error,
            "CSV logical record exceeds 262144 decoded bytes");
  // 2047 commas separate 2048 fields, the most a record may have.
  Scanned wide = scan(std::string(2047, ',') + "\n");
  EXPECT_EQ(wide.error, "");
  ASSERT_EQ(wide.records.size(), 1u);
  EXPECT_EQ(wide.records[0].size(), 2048u);
}

TEST(CsvScanner, UsesAnyOneCharacterDelimiter) {
  // A comma is ordinary text once another delimiter is set.
  EXPECT_EQ(scan("a;b,c\n", U';').records, (Records{{"a", "b,c"}}));
  EXPECT_EQ(scan("a\tb\n", U'\t').records, (Records{{"a", "b"}}));
  // The delimiter takes three bytes in UTF-8, yet the quote rules around it are those of a comma.
  EXPECT_EQ(scan("a；b\"；\"\n", U'\uFF1B').error, "CSV quote inside unquoted field");
  EXPECT_EQ(scan("a；b；\"c；d\"\n", U'\uFF1B').records, (Records{{"a", "b", "c；d"}}));
}

TEST(CsvNumbers, FollowTheGrammar) {
  // Space around the number is ignored, including the no-break space and the ideographic space.
  // Digits may be absent on one side of the point.
  for (const char* yes : {"5", "-0.5", "+.5", "5.", "1e9", "2.5E-3", " 1 ", "\u00a07\u3000"})
    EXPECT_TRUE(is_numeric_text(yes)) << yes;
  // Hexadecimal, inf and NaN are refused although the C function strtod would take them, and the
  // Arabic-Indic digit shows that ASCII digits alone count.
  for (const char* no :
       {"", ".", "+", "1e", "1,000", "0x1F", "inf", "NaN", "5 kg", "1e+", "--1", "١"})
    EXPECT_FALSE(is_numeric_text(no)) << no;
}

TEST(CsvBudget, CapsAtTwoGibibytes) {
  std::uint64_t counter = 25;
  // 25 plus this charge comes to exactly 2 GiB, which is still allowed; the single byte after it
  // is not.
  EXPECT_TRUE(charge_temp_budget(counter, 2147483648ull - 25));
  EXPECT_EQ(counter, 2147483648ull);
  auto over = charge_temp_budget(counter, 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message,
            "CSV temporary disk budget exceeded (2 GiB/session); reduce the file or query size");
  // Adding 5 to this value would wrap round to 3 and look like a tiny use of the budget. The
  // overflow is therefore reported as its own error, and the counter keeps its value.
  std::uint64_t big = ~std::uint64_t{0} - 1;
  auto overflow = charge_temp_budget(big, 5);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().message, "CSV temporary budget overflow");
  EXPECT_EQ(big, ~std::uint64_t{0} - 1);
}

TEST(CsvPayload, RoundTripsAndRefusesDamage) {
  std::vector<std::string> fields = {"", "a\"b\\c", "\n\r\t\b\f", std::string("\x01\x1f", 2),
                                     "Straße 中"};
  std::string json;
  append_csv_payload(json, fields);
  // Control characters with no short escape are written as four hex digits; characters beyond
  // ASCII stay as they are.
  EXPECT_EQ(json, "[\"\",\"a\\\"b\\\\c\",\"\\n\\r\\t\\b\\f\",\"\\u0001\\u001f\",\"Straße 中\"]");
  // Views (the scanner's fields) give the same bytes, escapes at any place in a word included.
  std::vector<std::string> longer = fields;
  // The characters to escape sit at index 16 or 8, right after a stretch of eight bytes, and 0x7f
  // takes the last place of the first eight. The last string begins and ends with a two-byte
  // character.
  for (std::string s : {"0123456789abcdef\"", "01234567\\89", "0123456\x7f\n", "é0123456789ü"})
    longer.push_back(s);
  for (std::size_t upto = 0; upto <= longer.size(); ++upto) {
    std::vector<std::string> some(longer.begin(), longer.begin() + static_cast<long>(upto));
    std::vector<std::string_view> views(some.begin(), some.end());
    // The text starts as "head" to show that the call appends and keeps what is there. The first
    // round appends an empty list.
    std::string from_strings = "head", from_views = "head";
    append_csv_payload(from_strings, some);
    append_csv_payload(from_views, views);
    EXPECT_EQ(from_views, from_strings) << upto;
  }
  std::vector<std::string> back;
  ASSERT_TRUE(parse_csv_payload(json, back));
  EXPECT_EQ(back, fields);
  // Space between the parts is accepted, and a surrogate pair becomes one character.
  ASSERT_TRUE(parse_csv_payload(" [ \"\\ud83d\\ude00\" , \"\\/\" ] ", back));
  EXPECT_EQ(back, (std::vector<std::string>{"😀", "/"}));
  // Among these are a high surrogate without its partner, a raw control byte inside a string, an
  // unknown escape and text after the closing bracket.
  for (const char* bad : {"", "[", "[\"a\"", "[\"a\",]", "[1]", "[\"\\ud83d\"]", "[\"a\"] x", "{}",
                          "[\"\x01\"]", "[\"\\q\"]"})
    EXPECT_FALSE(parse_csv_payload(bad, back)) << bad;
}

}  // namespace
}  // namespace kl
