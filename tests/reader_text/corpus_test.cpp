// Every third-party sample of the csv, text and encoding corpora opens through the engines.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "reader/engine/csv/csv_engine.hpp"
#include "reader/engine/text/text_engine.hpp"
#include "reader_text/test_files.hpp"
#include "text/encoding.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;

// Corpus folders lie beside the source tree, under ../shared; a folder that isn't there makes the
// tests below skip, not fail.
std::string corpus(const char* kind) {
  return std::string(KL_SOURCE_DIR) + "/../shared/corpus/" + kind;
}

// Record counts from python's csv module (rows with a non-blank field), or -1 when python is
// missing.
long python_count(const std::string& path, const std::string& encoding) {
  // newline="" hands line breaks to the csv module unchanged, so a CR LF inside quotes is not
  // translated first. Error output is dropped, so a failing python shows only as missing output.
  const std::string cmd =
      "python3 -c 'import csv,sys; f=open(sys.argv[1], newline=\"\", encoding=sys.argv[2]); "
      "print(sum(1 for r in csv.reader(f) if any(x.strip() for x in r)))' '" +
      path + "' '" + encoding + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  long n = -1;
  // No number on the pipe means python is missing or stopped with an error, such as bytes it could
  // not decode; both give -1.
  if (std::fscanf(p, "%ld", &n) != 1) n = -1;
  pclose(p);
  return n;
}

TEST(Corpus, CsvRecordCountsMatchPython) {
  const std::string dir = corpus("csv");
  if (!fs::exists(dir)) GTEST_SKIP() << "no corpus at " << dir;
  CsvEngine engine;
  int checked = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".csv") continue;
    const std::string name = e.path().filename();
    auto meta = engine.open(DocSource{testing_files::file_ref(e.path().string()), nullptr});
    ASSERT_TRUE(meta) << name << ": " << meta.error().message;
    auto info = engine.csv_scan_for(testing_files::file_ref(e.path().string()));
    ASSERT_TRUE(info) << name;
    // Records end only at line feeds: a file of bare carriage returns is one record.
    if (name == "mac_newlines.csv") {
      // Python's reader also ends rows at a bare carriage return, so its count can't be the
      // reference here. This file is also left out of `checked`.
      EXPECT_EQ(info->total_rows, 1u);
      continue;
    }
    // utf-8-sig drops a leading mark if there is one and reads plain UTF-8 too. Names not listed
    // go to python unchanged, so they must be names it knows.
    const std::string py_encoding = info->encoding == "UTF-8"          ? "utf-8-sig"
                                    : info->encoding == "UTF-16LE"     ? "utf-16"
                                    : info->encoding == "UTF-16BE"     ? "utf-16"
                                    : info->encoding == "windows-1252" ? "cp1252"
                                                                       : info->encoding;
    const long want = python_count(e.path(), py_encoding);
    // The skip returns from the whole test, so the remaining samples go unchecked too.
    if (want < 0) GTEST_SKIP() << "python3 is not available";
    EXPECT_EQ(static_cast<long>(info->total_rows), want) << name << " (" << info->encoding << ")";
    ++checked;
  }
  // A floor, so that an empty or thinned-out folder can't pass by comparing nothing.
  EXPECT_GE(checked, 9);
}

TEST(Corpus, TextAndEncodingSamplesOpen) {
  // The encoding each sample gets, by the detection rules: a mark decides (FF FE 00 00 is
  // UTF-16LE), else the detector's guess.
  const std::map<std::string, std::pair<std::string, TextEncoding>> want = {
      {"GB2312__14.blog.westca.com.xml", {"GBK", TextEncoding::Gbk}},
      {"GB2312__chromium_gb18030_with_no_encoding_specified.html.xml", {"GBK", TextEncoding::Gbk}},
      {"SHIFT_JIS__ude_2.txt", {"Shift_JIS", TextEncoding::ShiftJis}},
      {"UTF-16__bom-utf-16-be.srt", {"UTF-16BE", TextEncoding::Utf16Be}},
      {"UTF-32__bom-utf-32-le.srt", {"UTF-16LE", TextEncoding::Utf16Le}},
      {"utf-8-sig__bom-utf-8.srt", {"UTF-8", TextEncoding::Utf8Bom}},
      {"utf-8__ude_1.txt", {"UTF-8", TextEncoding::Utf8}},
      {"utf-8__ude_russian.txt", {"UTF-8", TextEncoding::Utf8}},
      {"drawio-diagrams-README.md", {"windows-1252", TextEncoding::Utf8}},
  };
  // The two expected values are checked apart, the name from the engine and the enum from the
  // detector, and may differ: drawio-diagrams-README.md opens as windows-1252 while the detector
  // says Utf8.
  int checked = 0;
  for (const char* kind : {"text", "encoding"}) {
    const std::string dir = corpus(kind);
    if (!fs::exists(dir)) GTEST_SKIP() << "no corpus at " << dir;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename();
      if (name == "SOURCES.md") continue;
      auto meta = text_open_file(testing_files::file_ref(e.path().string()));
      ASSERT_TRUE(meta) << name;
      ASSERT_TRUE(meta->text);
      const auto it = want.find(name);
      // A sample without a table entry stops the test, so adding a file means adding its expected
      // encodings.
      ASSERT_NE(it, want.end()) << "new sample " << name;
      EXPECT_EQ(meta->text->encoding, it->second.first) << name;
      std::string bytes;
      {
        FILE* f = std::fopen(e.path().c_str(), "rb");
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
        std::fclose(f);
      }
      EXPECT_EQ(detect_text_encoding(bytes).encoding, it->second.second) << name;
      // EF BF BD is U+FFFD in UTF-8, the mark a decoder leaves for bytes it can't read.
      EXPECT_EQ(meta->text->text.find("\xEF\xBF\xBD"), std::string::npos) << name;
      ++checked;
    }
  }
  // Nine is the size of the table, so a sample removed from the corpus is noticed as well.
  EXPECT_EQ(checked, 9);
}

}  // namespace
}  // namespace kl
