// File plumbing of the CSV streams: the I/O error form, and small buffered writers and readers
// over descriptors for the session's own files (rows, index, orders, sort runs).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/app_error.hpp"

namespace kl {

// kind io, "CSV temporary/source I/O failed (check disk space and permissions): <os text>".
AppError csv_io_error(int err);
AppError csv_io_error(std::string_view text);

inline constexpr std::size_t kCsvFileBuffer = 8192;

// Appends through an 8 KiB buffer. The destructor flushes once more and closes the file,
// ignoring errors; close() reports them.
class CsvFileWriter {
 public:
  CsvFileWriter() = default;
  ~CsvFileWriter();
  CsvFileWriter(const CsvFileWriter&) = delete;
  CsvFileWriter& operator=(const CsvFileWriter&) = delete;

  // Create or truncate, write only, mode 0600.
  AppResult<void> create(const std::filesystem::path& path);
  AppResult<void> write(std::string_view bytes);
  AppResult<void> write_u64(std::uint64_t v);
  AppResult<void> write_u32(std::uint32_t v);
  AppResult<void> flush();
  AppResult<void> close();
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::size_t used_ = 0;
  char buf_[kCsvFileBuffer];
};

// Reads through an 8 KiB buffer; a seek inside the buffered bytes keeps them, any other
// seek discards them.
class CsvFileReader {
 public:
  CsvFileReader() = default;
  ~CsvFileReader();
  CsvFileReader(const CsvFileReader&) = delete;
  CsvFileReader& operator=(const CsvFileReader&) = delete;

  AppResult<void> open(const std::filesystem::path& path);
  AppResult<void> seek(std::uint64_t offset);
  // Up to out.size() bytes; 0 at the end of the file.
  AppResult<std::size_t> read_some(std::span<char> out);
  // Exactly out.size() bytes; a file that ends first is an I/O error.
  AppResult<void> read_exact(std::span<char> out);
  AppResult<std::uint64_t> read_u64();
  AppResult<std::uint32_t> read_u32();

 private:
  AppResult<bool> fill();
  int fd_ = -1;
  std::size_t pos_ = 0, len_ = 0;
  std::uint64_t buf_start_ = 0;  // file offset of buf_[0]
  bool buf_known_ = false;       // buf_start_ is known (after a seek)
  char buf_[kCsvFileBuffer];
};

// Little-endian helpers of the fixed-width fields.
inline void put_u64_le(char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
inline std::uint64_t get_u64_le(const char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

}  // namespace kl
