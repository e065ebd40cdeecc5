// The part of a sheet that is shown: a CellSink that measures the used block (the bounding box
// of the non-empty cells, whatever order they come in) and keeps only the cells of its
// top-left window, so a sheet of millions of cells costs the window's memory.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "reader/engine/office/sheets/workbook.hpp"

namespace kl::sheets {

class SheetWindow final : public CellSink {
 public:
  // Texts kept beyond this many bytes in all are cut (the HTML is cut long before).
  static constexpr std::size_t kMaxKeptTextBytes = 64ULL * 1024 * 1024;

  SheetWindow(std::uint32_t max_rows, std::uint32_t max_cols)
      : max_rows_(max_rows), max_cols_(max_cols) {}

  void cells(std::uint64_t row, std::uint64_t col, std::uint64_t rows, std::uint64_t cols,
             const CellValue& value) override;

  // The block's size (0 × 0 without cells).
  std::uint64_t height() const { return any_ ? last_row_ - first_row_ + 1 : 0; }
  std::uint64_t width() const { return any_ ? last_col_ - first_col_ + 1 : 0; }
  std::uint64_t first_row() const { return first_row_; }
  std::uint64_t first_col() const { return first_col_; }

  // The cell at (r, c) of the block, for r < max_rows and c < max_cols; empty when none.
  const CellValue& at(std::uint64_t r, std::uint64_t c) const;

 private:
  static std::uint64_t key(std::uint64_t r, std::uint64_t c) { return (r << 32) | c; }
  void prune();

  std::uint32_t max_rows_, max_cols_;
  bool any_ = false;
  std::uint64_t first_row_ = 0, last_row_ = 0, first_col_ = 0, last_col_ = 0;
  std::size_t kept_text_ = 0;
  // Absolute position (row << 32 | col; back ends deliver positions below 2^32) → value.
  // Cells left outside the window when the origin moved are dropped by prune().
  std::unordered_map<std::uint64_t, CellValue> kept_;
};

}  // namespace kl::sheets
