// The records through which a CSV stream reports itself to the pages: the session status with
// its fixed budgets, and the entry of one stored query result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/text_enums.hpp"

namespace kl {

// The budgets of every session; the same values for all of them.
struct CsvLimits {
  std::uint64_t pageRows = 200;
  std::uint64_t pageCells = 50000;
  std::uint64_t pageBytes = 2097152;
  std::uint64_t fieldBytes = 131072;
  std::uint64_t recordBytes = 262144;
  std::uint64_t columns = 2048;
  std::uint64_t tempBytes = 2147483648ull;
};

inline constexpr std::uint64_t kCsvPageRows = 200;
inline constexpr std::uint64_t kCsvPageCells = 50000;
inline constexpr std::uint64_t kCsvPageBytes = 2097152;
inline constexpr std::uint64_t kCsvFieldBytes = 131072;
inline constexpr std::uint64_t kCsvRecordBytes = 262144;
inline constexpr std::uint64_t kCsvColumns = 2048;
inline constexpr std::uint64_t kCsvTempBytes = 2147483648ull;

struct CsvSessionStatus {
  std::string sessionId;
  std::string version;
  TextEncoding encoding = TextEncoding::Utf8;
  bool ready = false;
  std::uint64_t totalRecords = 0;
  std::uint64_t columns = 0;
  std::vector<std::string> header;
  std::uint64_t scannedBytes = 0;
  std::uint64_t fileBytes = 0;
  std::optional<std::string> error;
  bool busy = false;
  std::string operation = "index";
  std::uint64_t progressRecords = 0;
  std::vector<bool> numericColumns;
  CsvLimits limits;
};

// One stored query result: its order file, how many records it holds, its use stamp.
struct CsvQueryEntry {
  std::filesystem::path result_file;
  std::uint64_t count = 0;
  std::uint64_t lastUse = 0;
};

// The tag of an encoding ("utf8", "utf8bom", "utf16le", "utf16be", "gbk", "ansi").
std::string_view encoding_tag_name(TextEncoding enc);

// Compact JSON, members in the record's order.
void write_session_status(std::string& out, const CsvSessionStatus& s);
std::string session_status_json(const CsvSessionStatus& s);

}  // namespace kl
