// Our binary workbook readers against LibreOffice: the xlsb files of the test-side BIFF12 writer
// and the xls files of python3-xlwt (tests/fixtures/gen-xls) are converted by
// `soffice --headless --convert-to csv` (every sheet, values unformatted) and each field is
// compared with the cell our reader delivers at that place. LibreOffice is no dependency of the
// project: `scripts/install-deps --cross-check` installs it, and the test skips without it.
//
// Where the two show one value in different forms the comparison maps LibreOffice's form to
// ours: booleans come as TRUE/FALSE or 1/0 (ours true/false), numbers with 15 significant
// digits (compared as numbers), and a date-formatted cell as its date and time even unformatted
// (turned back into the serial of the workbook's date system, which is what we show).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "reader/engine/office/sheets/workbook.hpp"
#include "reader/media_tools/child_process.hpp"
#include "text/csv_records.hpp"

namespace kl::sheets {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The records of a CSV file: a line feed outside quotes ends one.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] == '"') quoted = !quoted;
    if (i == text.size() ? start < text.size() : (text[i] == '\n' && !quoted)) {
      rows.push_back(
          parse_csv_row(csv_trim_record_end(std::string_view(text).substr(start, i - start))));
      start = i + 1;
    }
  }
  return rows;
}

using Grid = std::map<std::pair<std::uint64_t, std::uint64_t>, CellValue>;

struct GridSink final : CellSink {
  Grid grid;
  void cells(std::uint64_t row, std::uint64_t col, std::uint64_t, std::uint64_t,
             const CellValue& value) override {
    grid[{row, col}] = value;
  }
};

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// "2023-03-15 12:00:00" (or the date alone) as a serial of the workbook's date system.
std::optional<double> date_serial(const std::string& field, bool base1904) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  const int got = std::sscanf(field.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s);
  if (got != 3 && got != 6) return std::nullopt;
  const std::int64_t epoch = base1904 ? days_from_civil(1904, 1, 1) : days_from_civil(1899, 12, 30);
  return static_cast<double>(
             days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) - epoch) +
         (h * 3600 + mi * 60 + s) / 86400.0;
}

// Whether LibreOffice's field shows our cell.
bool same_value(const CellValue& ours, const std::string& theirs, bool base1904) {
  switch (ours.kind) {
    case CellKind::Empty:
      return theirs.empty();
    case CellKind::Bool:
      return ours.b ? (theirs == "TRUE" || theirs == "1") : (theirs == "FALSE" || theirs == "0");
    case CellKind::Int:
    case CellKind::Float:
    case CellKind::DateTime: {
      const double want = ours.kind == CellKind::Int ? static_cast<double>(ours.i) : ours.f;
      char* end = nullptr;
      double got = std::strtod(theirs.c_str(), &end);
      if (theirs.empty() || *end != '\0') {
        auto serial = date_serial(theirs, base1904);
        if (!serial) return false;
        // The text keeps whole seconds.
        return std::fabs(*serial - want) < 0.5 / 86400.0;
      }
      return std::fabs(got - want) <= 1e-14 * std::max(std::fabs(got), std::fabs(want));
    }
    default:
      return cell_text(ours) == theirs;
  }
}

struct Case {
  const char* file;
  bool base1904;
};

TEST(SofficeCrossCheck, EveryCellEqualsWhatLibreOfficeReads) {
  const auto soffice = find_on_path("soffice");
  if (!soffice)
    GTEST_SKIP() << "soffice is not installed (scripts/install-deps --cross-check installs it)";
  const fs::path fixtures = fs::path(KL_FIXTURES_DIR) / "xls";
  const std::vector<Case> cases = {
      {"data.xlsb", false}, {"report.xls", false}, {"date1904.xls", true}};
  for (const auto& c : cases)
    if (!fs::exists(fixtures / c.file))
      GTEST_SKIP() << "fixtures missing: run scripts/make-fixtures";

  std::string tmpl = (fs::temp_directory_path() / "kl-soffice-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path work = tmpl;
  ChildRun run;
  run.program = *soffice;
  // A profile of its own, so a LibreOffice already running elsewhere does not take the job; kept
  // in the build tree, since making one takes longer than the conversions.
  const fs::path profile = fs::path(KL_BINARY_DIR) / "soffice-profile";
  run.args = {"-env:UserInstallation=file://" + profile.string(),
              "--headless",
              "--convert-to",
              "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1",
              "--outdir",
              work.string()};
  for (const auto& c : cases) run.args.push_back((fixtures / c.file).string());
  run.limit = std::chrono::minutes(10);
  run.capture_stderr = true;
  auto outcome = run_child(run);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
  ASSERT_FALSE(outcome->timed_out);
  ASSERT_EQ(outcome->exit_code, 0) << outcome->stderr_text;

  std::size_t compared = 0;
  for (const auto& c : cases) {
    const auto bytes = [&] {
      const std::string raw = read_text(fixtures / c.file);
      return std::vector<std::uint8_t>(raw.begin(), raw.end());
    }();
    auto wb = open_workbook(bytes);
    ASSERT_TRUE(wb.has_value()) << c.file << ": " << wb.error();
    const std::string stem = fs::path(c.file).stem().string();
    for (std::size_t k = 0; k < (*wb)->sheet_names().size(); ++k) {
      const std::string& name = (*wb)->sheet_names()[k];
      const fs::path csv = work / (stem + "-" + name + ".csv");
      ASSERT_TRUE(fs::exists(csv)) << c.file << ": LibreOffice wrote no sheet " << name;
      GridSink ours;
      ASSERT_TRUE((*wb)->read_sheet(k, ours).has_value()) << c.file << " " << name;
      const auto rows = csv_rows(read_text(csv));
      for (std::uint64_t r = 0; r < rows.size(); ++r) {
        for (std::uint64_t col = 0; col < rows[r].size(); ++col) {
          auto it = ours.grid.find({r, col});
          const CellValue& mine = it == ours.grid.end() ? CellValue{} : it->second;
          EXPECT_TRUE(same_value(mine, rows[r][col], c.base1904))
              << c.file << " " << name << " row " << r << " column " << col << ": ours \""
              << cell_text(mine) << "\", LibreOffice \"" << rows[r][col] << "\"";
          if (it != ours.grid.end()) ours.grid.erase(it);
          ++compared;
        }
      }
      for (const auto& [at, value] : ours.grid)
        ADD_FAILURE() << c.file << " " << name << " row " << at.first << " column " << at.second
                      << ": ours \"" << cell_text(value) << "\", none in LibreOffice's file";
    }
  }
  EXPECT_GT(compared, 3000u);
  fs::remove_all(work);
}

}  // namespace
}  // namespace kl::sheets
