/*
 * Sorts query results that may be too large for memory and reads cached records back by their
 * offset. A CsvSorter collects entries through push, which sorts them and spills a run file
 * whenever an in-memory limit is reached. After the last push, finish spills the remainder, merges
 * run files until at most one is left, and writes only the record offsets to the result. Run files
 * share one entry layout, produced by write_entry and parsed by read_entry. Written bytes are
 * charged to a temporary-space counter owned by the caller, and the bytes of merged inputs are
 * given back once they are deleted.
 */
#include "services/csv_stream/csv_sort.hpp"
#include "base/app_error.hpp"

#include <algorithm>
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "base/on_threads.hpp"
#include "models/unicode_text.hpp"
#include "services/csv_stream/csv_filters.hpp"
#include "services/csv_stream/csv_scanner.hpp"
#include "text/utf8_validate.hpp"

namespace kl {

namespace fs = std::filesystem;

// A cached record is an 8-byte record number, a 4-byte payload length and then the payload, so the
// reads must keep this order.
AppResult<std::uint64_t> read_cached_record(CsvFileReader& rows, std::uint64_t offset,
                                            std::vector<std::string>& fields) {
  if (auto r = rows.seek(offset); !r) return std::unexpected(r.error());
  auto number = rows.read_u64();
  if (!number) return std::unexpected(number.error());
  auto len = rows.read_u32();
  if (!len) return std::unexpected(len.error());
  // The length comes from the file and is bounded before it sizes the buffer; otherwise damaged
  // bytes could ask for almost 4 GiB.
  if (*len > kCsvMaxPayload)
    return std::unexpected(app_error(AppErrorKind::Internal, "CSV record cache corrupt"));
  std::string payload(*len, '\0');
  if (auto r = rows.read_exact(payload); !r) return std::unexpected(r.error());
  if (auto r = parse_csv_payload(payload, fields); !r)
    return std::unexpected(app_error(AppErrorKind::Internal, r.error()));
  return *number;
}

// Infinities and NaN count as no number. A NaN is neither less nor greater than anything, so it
// would tie with every number and break the consistent order that sorting needs.
std::optional<double> parse_sort_number(std::string_view key) {
  const std::string_view t = trim_unicode_ws(key);
  auto x = parse_csv_number(t);
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return x;
}

namespace {

bool digit(char c) {
  return c >= '0' && c <= '9';
}

// Returns how many bytes were used, at least 1 so that the caller's loop advances; i must be below
// s.size(). A cut-off or invalid sequence yields its first byte as the character. For C3 A9 the
// length is 2, the mask 0xFF >> 3 keeps 3 of the first byte, and 3 << 6 | 0x29 gives 0xE9.
std::size_t decode_char_at(std::string_view s, std::size_t i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 1;
  len = std::min(len, s.size() - i);
  if (len > 1 && utf8_first_invalid(s.substr(i, len)) == len) {
    char32_t c = b0 & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k)
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out = c;
    return len;
  }
  out = b0;
  return 1;
}

}  // namespace

// Walks both texts together, taking digit runs as whole numbers and anything else as one
// lowercased character at a time. "a2" comes before "a10", while "A07" and "a7" compare as 0, so a
// zero result does not mean identical texts.
int compare_natural_text(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : a.empty() ? -1 : 1;
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && digit(a[ie])) ++ie;
      while (je < b.size() && digit(b[je])) ++je;
      std::string_view ra = a.substr(i, ie - i), rb = b.substr(j, je - j);
      while (!ra.empty() && ra.front() == '0') ra.remove_prefix(1);
      while (!rb.empty() && rb.front() == '0') rb.remove_prefix(1);
      // Without leading zeros the longer run is the larger number, and runs of equal length
      // compare digit by digit, so no run is too long to compare. A run of zeros becomes empty and
      // ranks below any other number.
      if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
      if (int c = ra.compare(rb); c != 0) return c < 0 ? -1 : 1;
      i = ie;
      j = je;
    } else {
      char32_t ca, cb;
      i += decode_char_at(a, i, ca);
      j += decode_char_at(b, j, cb);
      const char32_t la = simple_lowercase(ca), lb = simple_lowercase(cb);
      if (la != lb) return la < lb ? -1 : 1;
    }
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

int compare_csv_values(const CsvSortEntry& a, const CsvSortEntry& b, bool descending,
                       bool numeric) {
  const bool a_blank = trim_unicode_ws(a.key).empty(), b_blank = trim_unicode_ws(b.key).empty();
  // Blank keys, and below them a number against a text, return before the sign is flipped; that is
  // what keeps their places the same in a descending sort.
  if (a_blank) return b_blank ? 0 : 1;
  if (b_blank) return -1;
  int c;
  if (numeric) {
    auto x = parse_sort_number(a.key), y = parse_sort_number(b.key);
    if (x && y) {
      c = *x < *y ? -1 : *x > *y ? 1 : 0;
    } else if (x) {
      return -1;
    } else if (y) {
      return 1;
    } else {
      c = compare_natural_text(a.key, b.key);
    }
  } else {
    c = compare_natural_text(a.key, b.key);
  }
  if (descending) c = -c;
  // The record number is compared after the flip, so equal keys stay in rising record order in
  // both directions.
  if (c == 0) c = a.record < b.record ? -1 : a.record > b.record ? 1 : 0;
  return c;
}

// The counter and the session are held by reference, so both must outlive the sorter.
CsvSorter::CsvSorter(bool descending, bool numeric, std::uint64_t& temp_bytes, CsvSession& session,
                     std::uint64_t expected_cancel, fs::path work)
    : descending_(descending),
      numeric_(numeric),
      temp_(temp_bytes),
      session_(session),
      expected_(expected_cancel),
      work_(std::move(work)) {}

AppResult<void> CsvSorter::push(CsvSortEntry entry) {
  // Each entry is accounted as its key plus 64 bytes. With 64-byte keys both limits are met
  // together, as 65,536 x 128 is 8,388,608; longer keys reach the byte limit first.
  run_bytes_ += entry.key.size() + 64;
  run_.push_back(std::move(entry));
  if (run_bytes_ >= kCsvRunBytes || run_.size() >= kCsvRunEntries) {
    run_bytes_ = 0;
    return flush_run();
  }
  return {};
}

AppResult<CsvFileWriter*> CsvSorter::create(CsvFileWriter& w, const fs::path& p) {
  if (auto r = w.create(p); !r) return std::unexpected(r.error());
  if (observer_) observer_(p);
  return &w;
}

AppResult<void> CsvSorter::write_entry(CsvFileWriter& w, const CsvSortEntry& e) {
  // The 20 bytes beside the key are its 4-byte length and two 8-byte numbers, so a 5-byte key
  // costs 25. Charging comes first, so a refused charge writes nothing.
  if (auto r = charge_temp_budget(temp_, e.key.size() + 20); !r) return r;
  if (auto r = w.write_u32(static_cast<std::uint32_t>(e.key.size())); !r) return r;
  if (auto r = w.write(e.key); !r) return r;
  if (auto r = w.write_u64(e.record); !r) return r;
  return w.write_u64(e.offset);
}

AppResult<bool> CsvSorter::read_entry(CsvFileReader& r, CsvSortEntry& e) {
  // Reading a single byte first tells the regular end of a run, which returns false, from an entry
  // cut off in the middle, which is an error. The four length bytes are little-endian: 05 01 00 00
  // means 261.
  char first = 0;
  auto n = r.read_some({&first, 1});
  if (!n) return std::unexpected(n.error());
  if (*n == 0) return false;
  char rest[3];
  if (auto x = r.read_exact(rest); !x) return std::unexpected(x.error());
  const std::uint32_t len = static_cast<unsigned char>(first) |
                            static_cast<unsigned char>(rest[0]) << 8 |
                            static_cast<unsigned char>(rest[1]) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(rest[2])) << 24;
  if (len > kCsvMaxSortKey)
    return std::unexpected(app_error(AppErrorKind::Internal, "CSV sort cache corrupt"));
  e.key.resize(len);
  if (auto x = r.read_exact(e.key); !x) return std::unexpected(x.error());
  if (std::size_t bad = utf8_first_invalid(e.key); bad < e.key.size())
    return std::unexpected(app_error(
        AppErrorKind::Internal, fmt::format("CSV sort key is not valid UTF-8 (byte {})", bad)));
  auto rec = r.read_u64();
  if (!rec) return std::unexpected(rec.error());
  auto off = r.read_u64();
  if (!off) return std::unexpected(off.error());
  e.record = *rec;
  e.offset = *off;
  return true;
}

namespace {

// An entry's key read once for the comparisons of a sort or merge: blank, a number (when the
// order is numeric) or text.
struct SortKey {
  // The declaration order is the sort order, because compare_prepared compares these values
  // directly.
  enum Class : std::uint8_t { Number, Text, Blank } cls = Text;
  double x = 0;
};

SortKey prepare_key(const CsvSortEntry& e, bool numeric) {
  if (trim_unicode_ws(e.key).empty()) return {SortKey::Blank, 0};
  if (numeric)
    if (auto x = parse_sort_number(e.key)) return {SortKey::Number, *x};
  return {SortKey::Text, 0};
}

// compare_csv_values on prepared keys.
int compare_prepared(const CsvSortEntry& a, SortKey ka, const CsvSortEntry& b, SortKey kb,
                     bool descending) {
  // The order here must match compare_csv_values. Two blanks give 0 without a look at their record
  // numbers, so their order rests on the stable sort and on the merge preferring earlier runs.
  if (ka.cls == SortKey::Blank) return kb.cls == SortKey::Blank ? 0 : 1;
  if (kb.cls == SortKey::Blank) return -1;
  if (ka.cls != kb.cls) return ka.cls < kb.cls ? -1 : 1;  // numbers before texts, both ways
  int c = ka.cls == SortKey::Number ? (ka.x < kb.x ? -1 : ka.x > kb.x ? 1 : 0)
                                    : compare_natural_text(a.key, b.key);
  if (descending) c = -c;
  if (c == 0) c = a.record < b.record ? -1 : a.record > b.record ? 1 : 0;
  return c;
}

// Sorting moves these small items instead of the entries with their strings; `at` is the entry's
// index in run_, which therefore must not change until the run is written.
struct RunItem {
  SortKey key;
  std::uint32_t at;
};

// Runs with fewer entries are sorted on the calling thread.
constexpr std::size_t kParallelRunFrom = 4096;
// Runs merged at once; more take further passes.
constexpr std::size_t kMergeFanIn = 128;

}  // namespace

AppResult<void> CsvSorter::flush_run() {
  // Stable, so that equal keys keep the order in which they came: slices sorted on every
  // core, then merged pairwise (std::merge takes the earlier slice's entry on a tie).
  const std::size_t n = run_.size();
  std::vector<RunItem> items(n), spare(n);
  const auto less = [&](const RunItem& x, const RunItem& y) {
    return compare_prepared(run_[x.at], x.key, run_[y.at], y.key, descending_) < 0;
  };
  const unsigned threads = n >= kParallelRunFrom ? core_threads(8) : 1;
  const std::size_t slices = threads;
  // Slice k covers bound(k) up to bound(k + 1), so neighbours meet without gaps: 10,000 entries in
  // 3 slices split at 3,333 and 6,666.
  const auto bound = [&](std::size_t k) { return n * k / slices; };
  on_threads(slices, threads, [&](std::size_t k, unsigned) {
    for (std::size_t i = bound(k); i < bound(k + 1); ++i)
      items[i] = {prepare_key(run_[i], numeric_), static_cast<std::uint32_t>(i)};
    std::stable_sort(items.begin() + static_cast<std::ptrdiff_t>(bound(k)),
                     items.begin() + static_cast<std::ptrdiff_t>(bound(k + 1)), less);
  });
  for (std::size_t width = 1; width < slices; width *= 2) {
    // Rounded up so that a slice without a partner still gets a turn: its second range is empty
    // and it is just copied to spare, which must be complete before the swap. With 3 slices, the
    // first round merges 0 with 1 and copies 2, and the second merges the rest.
    const std::size_t pairs = (slices + 2 * width - 1) / (2 * width);
    on_threads(pairs, threads, [&](std::size_t p, unsigned) {
      const std::size_t lo = bound(std::min(slices, 2 * width * p));
      const std::size_t mid = bound(std::min(slices, 2 * width * p + width));
      const std::size_t hi = bound(std::min(slices, 2 * width * (p + 1)));
      const auto it = [&](std::vector<RunItem>& v, std::size_t i) {
        return v.begin() + static_cast<std::ptrdiff_t>(i);
      };
      std::merge(it(items, lo), it(items, mid), it(items, mid), it(items, hi), it(spare, lo), less);
    });
    items.swap(spare);
  }
  const fs::path p = work_ / fmt::format("run-{}", run_names_++);
  CsvFileWriter w;
  if (auto r = create(w, p); !r) return std::unexpected(r.error());
  for (const RunItem& item : items)
    if (auto r = write_entry(w, run_[item.at]); !r) return r;
  if (auto r = w.close(); !r) return r;
  run_.clear();
  runs_.push_back(p);
  return {};
}

// The inputs must be in the order in which their runs were made, since ties are settled by
// position.
AppResult<void> CsvSorter::merge(std::span<const fs::path> inputs, const fs::path& out) {
  const std::size_t k = inputs.size();
  std::vector<CsvFileReader> readers(k);
  std::vector<CsvSortEntry> heads(k);
  std::vector<SortKey> keys(k);
  for (std::size_t i = 0; i < k; ++i)
    if (auto r = readers[i].open(inputs[i]); !r) return r;
  CsvFileWriter w;
  if (auto r = create(w, out); !r) return std::unexpected(r.error());
  // A heap of the runs that still hold entries, by their current entries; ties go to the
  // earlier run.
  std::vector<std::uint32_t> heap;
  heap.reserve(k);
  for (std::size_t i = 0; i < k; ++i) {
    auto got = read_entry(readers[i], heads[i]);
    if (!got) return std::unexpected(got.error());
    if (*got) {
      keys[i] = prepare_key(heads[i], numeric_);
      heap.push_back(static_cast<std::uint32_t>(i));
    }
  }
  // The standard heap keeps its largest element in front, so the comparison is reversed to bring
  // the smallest entry there.
  const auto after = [&](std::uint32_t x, std::uint32_t y) {  // x comes after y
    const int c = compare_prepared(heads[x], keys[x], heads[y], keys[y], descending_);
    return c > 0 || (c == 0 && x > y);
  };
  std::make_heap(heap.begin(), heap.end(), after);
  while (!heap.empty()) {
    if (cancelled()) return std::unexpected(csv_cancelled_error());
    // pop_heap moves the chosen run to the back of the heap, where it stays while its next entry
    // is read; push_heap then sorts it in again, or pop_back drops it when the run is exhausted.
    std::pop_heap(heap.begin(), heap.end(), after);
    const std::uint32_t i = heap.back();
    if (auto r = write_entry(w, heads[i]); !r) return r;
    auto next = read_entry(readers[i], heads[i]);
    if (!next) return std::unexpected(next.error());
    if (*next) {
      keys[i] = prepare_key(heads[i], numeric_);
      std::push_heap(heap.begin(), heap.end(), after);
    } else {
      heap.pop_back();
    }
  }
  return w.close();
}

AppResult<void> CsvSorter::delete_run(const fs::path& p) {
  std::error_code ec;
  // The size is taken while the file still exists, and the subtraction is capped so that the
  // unsigned counter cannot wrap below zero.
  const auto size = fs::file_size(p, ec);
  if (ec) return std::unexpected(csv_io_error(os_error_words(ec)));
  if (!fs::remove(p, ec) || ec)
    return std::unexpected(csv_io_error(ec ? os_error_words(ec) : "文件不见了"));
  temp_ -= std::min<std::uint64_t>(temp_, size);
  return {};
}

AppResult<fs::path> CsvSorter::finish() {
  if (!run_.empty())
    if (auto r = flush_run(); !r) return std::unexpected(r.error());
  // Each pass merges neighbouring groups in order: 300 runs become groups of 128, 128 and 44, and
  // the next pass joins those 3 files into one. The pass number in the name keeps an output from
  // overwriting a file of an earlier pass.
  for (std::size_t pass = 0; runs_.size() >= 2; ++pass) {
    std::vector<fs::path> next;
    for (std::size_t k = 0; k < runs_.size(); k += kMergeFanIn) {
      if (cancelled()) return std::unexpected(csv_cancelled_error());
      const std::size_t count = std::min(kMergeFanIn, runs_.size() - k);
      // A lone last run is carried over unchanged, which saves a copy and keeps its place behind
      // the others.
      if (count == 1) {
        next.push_back(runs_[k]);
        continue;
      }
      const fs::path out = work_ / fmt::format("merge-{}-{}", pass, next.size());
      const std::span<const fs::path> group(runs_.data() + k, count);
      if (auto r = merge(group, out); !r) return std::unexpected(r.error());
      for (const fs::path& run : group)
        if (auto r = delete_run(run); !r) return std::unexpected(r.error());
      next.push_back(out);
    }
    runs_ = std::move(next);
  }
  const fs::path sorted = work_ / "sorted-index";
  CsvFileWriter w;
  if (auto r = create(w, sorted); !r) return std::unexpected(r.error());
  // Without any entries the result is still created, as an empty file. Otherwise it holds 8 bytes
  // per record, so the entry at sorted position n starts at byte 8 x n.
  if (!runs_.empty()) {
    CsvFileReader r;
    if (auto o = r.open(runs_.front()); !o) return std::unexpected(o.error());
    CsvSortEntry e;
    for (;;) {
      auto got = read_entry(r, e);
      if (!got) return std::unexpected(got.error());
      if (!*got) break;
      if (cancelled()) return std::unexpected(csv_cancelled_error());
      if (auto c = charge_temp_budget(temp_, 8); !c) return std::unexpected(c.error());
      if (auto x = w.write_u64(e.offset); !x) return std::unexpected(x.error());
    }
  }
  if (auto r = w.close(); !r) return std::unexpected(r.error());
  return sorted;
}

}  // namespace kl
