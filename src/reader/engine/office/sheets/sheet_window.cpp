/*
 * Measures the bounding box of the non-empty cells and stores the values near its top-left corner.
 * cells() grows the box first and then stores what falls into the window as it now lies, while
 * prune() drops entries stranded by a move of the origin. at() adds the current origin, so its
 * positions are settled once the whole sheet has been streamed.
 */
#include "reader/engine/office/sheets/sheet_window.hpp"

#include <algorithm>

namespace kl::sheets {

void SheetWindow::cells(std::uint64_t row, std::uint64_t col, std::uint64_t rows,
                        std::uint64_t cols, const CellValue& value) {
  if (rows == 0 || cols == 0 || value.kind == CellKind::Empty) return;
  const std::uint64_t end_row = row + rows - 1, end_col = col + cols - 1;
  if (!any_) {
    any_ = true;
    first_row_ = row, last_row_ = end_row, first_col_ = col, last_col_ = end_col;
  } else {
    first_row_ = std::min(first_row_, row);
    first_col_ = std::min(first_col_, col);
    last_row_ = std::max(last_row_, end_row);
    last_col_ = std::max(last_col_, end_col);
  }
  // The window only moves towards the origin, so a cell outside it now stays outside.
  const std::uint64_t win_rows = first_row_ + max_rows_, win_cols = first_col_ + max_cols_;
  if (row >= win_rows || col >= win_cols) return;
  const std::uint64_t r_end = std::min(end_row + 1, win_rows);
  const std::uint64_t c_end = std::min(end_col + 1, win_cols);
  for (std::uint64_t r = row; r < r_end; ++r) {
    for (std::uint64_t c = col; c < c_end; ++c) {
      CellValue& slot = kept_[key(r, c)];
      // A position delivered again replaces its value, so the old text's bytes are given back
      // first.
      kept_text_ -= std::min(kept_text_, slot.text.size());
      slot = value;
      if (kept_text_ + slot.text.size() > kMaxKeptTextBytes)
        slot.text.resize(kMaxKeptTextBytes - std::min(kMaxKeptTextBytes, kept_text_));
      kept_text_ += slot.text.size();
    }
  }
  // Waiting for this surplus spares a full walk per cell; a 500 × 64 window prunes above 65,024
  // entries.
  if (kept_.size() > 2ULL * max_rows_ * max_cols_ + 1024) prune();
}

void SheetWindow::prune() {
  for (auto it = kept_.begin(); it != kept_.end();) {
    const std::uint64_t r = it->first >> 32, c = it->first & 0xFFFFFFFFULL;
    if (r - first_row_ >= max_rows_ || c - first_col_ >= max_cols_) {
      kept_text_ -= std::min(kept_text_, it->second.text.size());
      it = kept_.erase(it);
    } else {
      ++it;
    }
  }
}

const CellValue& SheetWindow::at(std::uint64_t r, std::uint64_t c) const {
  static const CellValue kEmpty;
  auto it = kept_.find(key(first_row_ + r, first_col_ + c));
  return it == kept_.end() ? kEmpty : it->second;
}

}  // namespace kl::sheets
