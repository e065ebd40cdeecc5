/*
 * Reads a binary workbook in two stages: opening loads the sheet list and the shared strings, and
 * a sheet's cells are decoded later, on request. Both stages pull length-prefixed records from
 * XlsbRecords, which works over bytes in memory for the two small parts and over a zip reader for
 * worksheets. The open function joins the sheet list to part paths through the relationship ids,
 * then hands names, paths and strings to an XlsbWorkbook. Its read_sheet remembers the row from
 * the last row record, turns each valued cell record after it into a CellValue and passes that to
 * the sink. Malformed input ends the call with an error text.
 */
#include "reader/engine/office/sheets/xlsb_workbook.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/utf8.hpp"
#include "reader/container/part_paths.hpp"
#include "reader/container/rels.hpp"
#include "reader/container/zip_archive.hpp"
#include "reader/engine/office/sheets/biff_common.hpp"

namespace kl::sheets {

namespace {

// Record types (decoded numbers) that matter here.
enum : std::uint32_t {
  // The values from 0 to 11 must stay contiguous and in this order: read_sheet drops uninteresting
  // records with one comparison against kFmlaError, and lets only kCellRString through from above
  // it.
  kRowHdr = 0,
  kCellBlank = 1,
  kCellRk = 2,
  kCellError = 3,
  kCellBool = 4,
  kCellReal = 5,
  kCellSt = 6,
  kCellIsst = 7,
  kFmlaString = 8,
  kFmlaNum = 9,
  kFmlaBool = 10,
  kFmlaError = 11,
  kSstItem = 19,
  kCellRString = 62,
  kBundleSh = 156,
};

// The shared-string table is refused past these.
constexpr std::size_t kMaxStrings = 16'777'216;
// Counted in UTF-8 bytes after conversion, not in the UTF-16 bytes of the part.
constexpr std::size_t kMaxStringTextBytes = 256ULL * 1024 * 1024;

// The caller must have checked that four bytes exist at `at`. The step through unsigned char keeps
// bytes of 0x80 and above from sign-extending into the higher ones. Example: 10 27 00 00 gives
// 0x2710, which is 10000.
std::uint32_t xlsb_le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
// Needs eight bytes at `at`. The low word comes first, and the joined 64 bits are reinterpreted as
// a double, not converted.
double xlsb_le_double(std::string_view b, std::size_t at) {
  const std::uint64_t bits = xlsb_le32(b, at) | static_cast<std::uint64_t>(xlsb_le32(b, at + 4)) << 32;
  return std::bit_cast<double>(bits);
}

// The body is a view into the reader's bytes and owns nothing; copy out whatever must outlast the
// next record.
struct XlsbRecord {
  std::uint32_t type = 0;
  std::string_view body;
};

// Records of a part: the type in one or two bytes and the size in up to four, seven bits a byte,
// the high bit saying another byte follows. Read from bytes held whole, or from the zip entry
// piece by piece, so a worksheet part of hundreds of megabytes costs one piece and the record
// being read, never the part. A record's body stays valid until the next call.
class XlsbRecords {
 public:
  // With ended_ set from the start, fill returns at once and buf_ stays unused, so bodies point
  // straight into `part`, which must outlive this object.
  explicit XlsbRecords(std::string_view part) : view_(part), ended_(true) {}
  explicit XlsbRecords(ZipArchive::Reader reader) : reader_(std::move(reader)), ended_(false) {}

  // Three outcomes: a record, an empty optional when the part ends exactly between two records, or
  // an error. A part that stops inside a header or a body is an error, not an end.
  std::expected<std::optional<XlsbRecord>, std::string> next() {
    // Asks for the longest possible header. Near the end fewer bytes may be there, which is fine:
    // varint checks each byte it takes.
    if (auto ok = fill(kMaxHeaderBytes); !ok) return std::unexpected(ok.error());
    if (pos_ >= view_.size()) return std::optional<XlsbRecord>();
    XlsbRecord r;
    auto type = varint(2);
    if (!type) return std::unexpected("xlsb 记录类型损坏");
    auto size = varint(4);
    if (!size) return std::unexpected("xlsb 记录长度损坏");
    // This may move or replace the buffer, so the body view is taken only afterwards. pos_ is
    // already past the header, so the header's bytes are dropped by the move.
    if (auto ok = fill(*size); !ok) return std::unexpected(ok.error());
    // fill also succeeds when the entry ends early, so the size has to be compared with what
    // really arrived.
    if (*size > view_.size() - pos_) return std::unexpected("xlsb 记录长度越过部件末尾");
    r.type = *type;
    r.body = view_.substr(pos_, *size);
    pos_ += *size;
    return r;
  }

 private:
  // Two bytes of type and four of size, the limits next() gives to varint.
  static constexpr std::size_t kMaxHeaderBytes = 6;
  static constexpr std::size_t kPieceBytes = 1 << 20;

  // Makes `need` bytes past the position available, or all that is left of the entry.
  std::expected<void, std::string> fill(std::size_t need) {
    // The subtraction relies on pos_ never exceeding view_.size().
    if (ended_ || view_.size() - pos_ >= need) return {};
    std::size_t len = view_.size() - pos_;
    // Slides the unread rest to the front. The two ranges can overlap, hence memmove.
    if (pos_ > 0 && len > 0) std::memmove(buf_.get(), buf_.get() + pos_, len);
    pos_ = 0;
    while (!ended_ && len < need) {
      // A piece at a time: a size that lies costs what the entry really holds, no more. The
      // buffer is not cleared first: every byte of it that is read was written by the inflater.
      if (cap_ - len < kPieceBytes) {
        // Always leaves room for a full piece, and doubling keeps the repeated copying low for
        // large records. Example: an empty buffer becomes 1 MiB; with 100 bytes unread, the next
        // piece no longer fits and it grows to 2 MiB.
        const std::size_t cap = std::max(len + kPieceBytes, 2 * cap_);
        auto bigger = std::make_unique_for_overwrite<char[]>(cap);
        if (len > 0) std::memcpy(bigger.get(), buf_.get(), len);
        buf_ = std::move(bigger);
        cap_ = cap;
      }
      auto got = reader_->read(
          std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buf_.get()) + len, kPieceBytes));
      if (!got) return std::unexpected("xlsb 部件读取失败：" + got.error().text);
      len += *got;
      // A read of zero bytes is the end of the entry. Shorter reads than a piece are normal and
      // just loop again.
      if (*got == 0) ended_ = true;
    }
    // The old view may point into a freed or shifted buffer, so it is rebuilt before anyone reads
    // through it.
    view_ = std::string_view(buf_.get(), len);
    return {};
  }
  // Low seven bits first. Example: 9C 01 gives 0x1C + (1 << 7) = 28 + 128 = 156, the type
  // kBundleSh. Four bytes carry 28 bits, so a size is at most 268435455.
  std::optional<std::uint32_t> varint(int max_bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < max_bytes; ++i) {
      if (pos_ >= view_.size()) return std::nullopt;
      const auto b = static_cast<unsigned char>(view_[pos_++]);
      v |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) return v;
    }
    return std::nullopt;  // a continuation bit on the last byte allowed
  }

  // Empty when reading from bytes held whole; fill never reaches it then, because ended_ is true.
  std::optional<ZipArchive::Reader> reader_;
  std::unique_ptr<char[]> buf_;  // stream mode: the unread rest and the pieces after it
  std::size_t cap_ = 0;
  std::string_view view_;
  // Offset in view_ of the first unread byte; fill resets it to 0 when it moves the rest down.
  std::size_t pos_ = 0;
  // No more bytes will be added to view_; what is there may still be unread.
  bool ended_;
};

// XLWideString at `at`: a 32-bit character count, then UTF-16LE. Advances `at`.
std::optional<std::string> wide_string(std::string_view b, std::size_t& at, bool nullable = false) {
  // The first test guards the unsigned subtraction in the second.
  if (at > b.size() || b.size() - at < 4) return std::nullopt;
  const std::uint32_t cch = xlsb_le32(b, at);
  at += 4;
  // All bits set marks a null string, which the caller gets as an empty one. Without `nullable`
  // the same count fails the length check below.
  if (nullable && cch == 0xFFFFFFFF) return std::string();
  // Dividing the bytes left avoids overflow from doubling an untrusted count. With 9 bytes left,
  // at most 4 units are accepted.
  if (cch > (b.size() - at) / 2) return std::nullopt;
  std::string out;
  for (std::uint32_t i = 0; i < cch; ++i) {
    char32_t u = static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
    at += 2;
    // A high surrogate as the last unit has no partner to read, so the lookahead stays inside the
    // string.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < cch) {
      const char32_t lo = static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1])
                                                                  << 8;
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. If the second unit is
        // no low surrogate, `at` stays on it and the next round decodes it by itself.
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        at += 2;
        ++i;
      }
    }
    // An unpaired surrogate has no valid UTF-8 form, so it becomes the replacement character.
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    append_utf8(out, u);
  }
  return out;
}

std::string_view as_text(const Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Holds all that read_sheet needs after opening. names_[i] and parts_[i] describe the same sheet,
// so the two lists must keep equal length and order.
class XlsbWorkbook final : public Workbook {
 public:
  XlsbWorkbook(OpcPackage package, std::vector<std::string> names, std::vector<std::string> parts,
               std::vector<std::string> strings)
      : package_(std::move(package)),
        names_(std::move(names)),
        parts_(std::move(parts)),
        strings_(std::move(strings)) {}

  const std::vector<std::string>& sheet_names() const override { return names_; }
  ReadResult read_sheet(std::size_t index, CellSink& sink) const override;

 private:
  OpcPackage package_;
  std::vector<std::string> names_;
  std::vector<std::string> parts_;
  std::vector<std::string> strings_;
};

// Each call opens its own reader and starts at the sheet's first record. Cells go to the sink as
// they are decoded, so after an error the sink already has those before the damage.
ReadResult XlsbWorkbook::read_sheet(std::size_t index, CellSink& sink) const {
  if (index >= parts_.size()) return std::unexpected("工作表序号越界");
  const ZipArchive& zip = package_.zip;
  auto entry = zip.find(parts_[index]);
  // The exact name wins; the case-insensitive search is only a fallback.
  if (!entry) entry = zip.find_ascii_ci(parts_[index]);
  if (!entry) return std::unexpected(parts_[index] + " 无法读取");
  // Streamed, but under the same cap as a part read whole.
  if (zip.entries()[*entry].size > kMaxPartBytes)
    return std::unexpected(parts_[index] + " 无法读取（超过大小上限）");
  auto reader = zip.open_reader(*entry, 0);
  if (!reader) return std::unexpected(parts_[index] + " 无法读取：" + reader.error().text);
  XlsbRecords recs(std::move(*reader));
  // Cell records carry a column but no row, so the row comes from the latest row record. It is
  // empty until the first one, and a cell with a value before that is refused.
  std::optional<std::uint32_t> row;
  for (;;) {
    auto r = recs.next();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
    const XlsbRecord rec = **r;
    const std::string_view b = rec.body;
    if (rec.type == kRowHdr) {
      if (b.size() < 4) return std::unexpected("xlsb 行记录过短");
      const std::uint32_t rw = xlsb_le32(b, 0);
      if (rw >= kMaxGridRows) return std::unexpected("xlsb 行号越界：" + std::to_string(rw));
      row = rw;
      continue;
    }
    // Skips every type above 11 except 62, so the many other records of a sheet cost only their
    // header and body read.
    if (rec.type > kFmlaError && rec.type != kCellRString) continue;
    if (rec.type == kCellBlank) continue;
    // The column takes bytes 0 to 3 and the value starts at 8; bytes 4 to 7 are not used here.
    if (b.size() < 8) return std::unexpected("xlsb 单元格记录过短");
    if (!row) return std::unexpected("xlsb 单元格出现在行记录之前");
    const std::uint32_t col = xlsb_le32(b, 0);
    if (col >= kMaxGridCols) return std::unexpected("xlsb 列号越界：" + std::to_string(col));
    CellValue v;
    // True when the body holds n value bytes after the 8-byte cell head.
    auto need = [&](std::size_t n) { return b.size() >= 8 + n; };
    switch (rec.type) {
      case kCellRk:
        if (!need(4)) return std::unexpected("xlsb 单元格记录过短");
        v = rk_value(xlsb_le32(b, 8));
        break;
      case kCellReal:
      // A formula's cached number sits at the same offset as a plain one; whatever follows it in
      // the body is ignored.
      case kFmlaNum:
        if (!need(8)) return std::unexpected("xlsb 单元格记录过短");
        v.kind = CellKind::Float;
        v.f = xlsb_le_double(b, 8);
        break;
      case kCellError:
      case kFmlaError:
      case kCellBool:
      case kFmlaBool: {
        if (!need(1)) return std::unexpected("xlsb 单元格记录过短");
        auto be = bool_or_error(static_cast<std::uint8_t>(b[8]),
                                rec.type == kCellError || rec.type == kFmlaError);
        if (!be) return std::unexpected(be.error());
        v = std::move(*be);
        break;
      }
      case kCellIsst: {
        if (!need(4)) return std::unexpected("xlsb 单元格记录过短");
        const std::uint32_t isst = xlsb_le32(b, 8);
        // Indexes count from 0, so a table of 3 strings accepts 0 to 2. With no table loaded, each
        // such cell is refused.
        if (isst >= strings_.size())
          return std::unexpected("xlsb 共享字符串索引越界：" + std::to_string(isst));
        v.kind = CellKind::Text;
        // Copied, not moved: several cells may name the same string.
        v.text = strings_[isst];
        break;
      }
      case kCellSt:
      case kFmlaString:
      case kCellRString: {
        std::size_t at = rec.type == kCellRString ? 9 : 8;  // a rich string starts with its flags
        auto s = at <= b.size() ? wide_string(b, at) : std::nullopt;
        if (!s) return std::unexpected("xlsb 文本单元格损坏");
        v.kind = CellKind::Text;
        v.text = std::move(*s);
        break;
      }
      default:
        continue;
    }
    sink.cell(*row, col, v);
  }
}

// Finds the workbook part through the package relationships first, then by its usual path. The
// .bin ending matters because an xlsx declares its workbook with the same kind of relationship.
std::optional<std::string> workbook_bin_part(const OpcPackage& package) {
  if (auto rels = read_opc_part_text(package, "_rels/.rels")) {
    const auto paths = resolve_rels_map(*rels, "");
    for (const auto& rel : parse_rels(*rels)) {
      if (rel.external || !rel.type.ends_with("/officeDocument")) continue;
      auto it = paths.find(rel.id);
      if (it != paths.end() && it->second.ends_with(".bin") && package.zip.find(it->second))
        return it->second;
    }
  }
  if (package.zip.find("xl/workbook.bin")) return std::string("xl/workbook.bin");
  if (package.zip.find_ascii_ci("xl/workbook.bin")) return std::string("xl/workbook.bin");
  return std::nullopt;
}

// A string's position in the result is the index that cells use. A damaged item therefore fails
// the whole table: skipping it would shift all later indexes and show wrong text.
std::expected<std::vector<std::string>, std::string> read_strings(std::string_view part) {
  std::vector<std::string> out;
  std::size_t bytes = 0;
  XlsbRecords recs(part);
  for (;;) {
    auto r = recs.next();
    if (!r) return std::unexpected(r.error());
    if (!*r) return out;
    if ((*r)->type != kSstItem) continue;
    std::size_t at = 1;  // the rich-string flags
    auto s = (*r)->body.size() >= 1 ? wide_string((*r)->body, at) : std::nullopt;
    if (!s)
      return std::unexpected("xlsb 共享字符串表损坏（第 " + std::to_string(out.size() + 1) +
                             " 项）");
    // Added before the check, so the string about to be stored counts toward the limit.
    bytes += s->size();
    if (out.size() >= kMaxStrings || bytes > kMaxStringTextBytes)
      return std::unexpected("xlsb 共享字符串表超过大小上限");
    out.push_back(std::move(*s));
  }
}

}  // namespace

// Only locates the part; opening it can still fail.
bool is_xlsb_package(const OpcPackage& package) {
  return workbook_bin_part(package).has_value();
}

std::expected<std::unique_ptr<Workbook>, std::string> open_xlsb_workbook(
    const OpcPackage& package) {
  auto wb_part = workbook_bin_part(package);
  if (!wb_part) return std::unexpected("压缩包中没有 xl/workbook.bin");
  auto wb = read_opc_part(package, *wb_part);
  if (!wb) return std::unexpected(*wb_part + " 无法读取");
  // Sheets in workbook order: (name, relationship id).
  std::vector<std::pair<std::string, std::string>> sheets;
  // The records view the bytes in `wb`, which must stay alive through this loop.
  XlsbRecords recs(as_text(*wb));
  for (;;) {
    auto r = recs.next();
    if (!r) return std::unexpected(r.error());
    if (!*r) break;
    if ((*r)->type != kBundleSh) continue;
    std::size_t at = 8;  // hsState, iTabID
    const std::string_view b = (*r)->body;
    auto id = b.size() >= 8 ? wide_string(b, at, true) : std::nullopt;
    // The name follows the id, and the first call moved `at` to it, so the order of these two
    // calls is fixed. Only the id may be null.
    auto name = id ? wide_string(b, at) : std::nullopt;
    if (!id || !name) return std::unexpected("xlsb 工作表目录记录损坏");
    sheets.emplace_back(std::move(*name), std::move(*id));
  }
  // Relationship targets are resolved against the folder of the workbook part.
  const std::string folder = zip_parent_dir(*wb_part);
  std::unordered_map<std::string, std::string> worksheets;
  std::optional<std::string> strings_part;
  if (auto rels = read_opc_part_text(package, rels_path_for(*wb_part))) {
    const auto paths = resolve_rels_map(*rels, folder);
    for (const auto& rel : parse_rels(*rels)) {
      auto it = paths.find(rel.id);
      if (rel.external || it == paths.end()) continue;
      // A repeated worksheet id keeps the last path, while the first shared-string relationship
      // wins.
      if (rel.type.ends_with("/worksheet"))
        worksheets[rel.id] = it->second;
      else if (rel.type.ends_with("/sharedStrings") && !strings_part)
        strings_part = it->second;
    }
  }
  // Filled together, one entry each per kept sheet, so an index into one fits the other.
  std::vector<std::string> names, parts;
  for (auto& [name, id] : sheets) {
    auto it = worksheets.find(id);
    if (it == worksheets.end()) continue;  // chart, dialog and macro sheets are not shown
    names.push_back(std::move(name));
    parts.push_back(it->second);
  }
  std::vector<std::string> strings;
  const std::string sst_part =
      strings_part.value_or(folder.empty() ? "sharedStrings.bin" : folder + "/sharedStrings.bin");
  // A package without this part still opens, with an empty table. A part that exists but cannot be
  // read is refused below, since its text would be missing from the cells.
  if (auto sst = read_opc_part(package, sst_part)) {
    auto table = read_strings(as_text(*sst));
    if (!table) return std::unexpected(table.error());
    strings = std::move(*table);
  } else if (package.zip.find_ascii_ci(sst_part)) {
    return std::unexpected(sst_part + " 无法读取（过大或已损坏）");
  }
  // The workbook gets its own OpcPackage, because read_sheet opens worksheet parts long after this
  // call returns.
  return std::make_unique<XlsbWorkbook>(package, std::move(names), std::move(parts),
                                        std::move(strings));
}

}  // namespace kl::sheets
