/*
 * Opens a BIFF8 xls workbook from a compound file and streams its worksheets as cells. Opening
 * walks the global records of the Workbook stream once and stores the sheet names, the offset of
 * each sheet's records and the decoded shared strings. Reading a sheet starts a fresh walk at its
 * offset and looks shared strings up in that table, so one read does not depend on another.
 * Records cuts the stream into records; Segments joins a record with its CONTINUE records where a
 * string may run over.
 */
#include "reader/engine/office/sheets/xls_workbook.hpp"

#include <bit>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "reader/container/cfb.hpp"
#include "reader/container/zip_archive.hpp"
#include "reader/engine/office/sheets/biff_common.hpp"

namespace kl::sheets {

namespace {

// Record types of the BIFF8 stream that matter here.
enum : std::uint16_t {
  kFormula = 0x0006,
  kEof = 0x000A,
  kFilePass = 0x002F,
  kContinue = 0x003C,
  kBoundSheet = 0x0085,
  kMulRk = 0x00BD,
  kRString = 0x00D6,
  kSst = 0x00FC,
  kLabelSst = 0x00FD,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kBoolErr = 0x0205,
  kString = 0x0207,
  kRk = 0x027E,
  kBof = 0x0809,
};

constexpr std::uint16_t kBiff8 = 0x0600;
constexpr std::uint16_t kGlobalsSubstream = 0x0005;
constexpr std::uint16_t kWorksheetSubstream = 0x0010;
constexpr std::uint8_t kColumns = 255;  // BIFF8 sheets end at column IV
// The shared-string table is refused past this much decoded text.
constexpr std::size_t kMaxSstTextBytes = 256ULL * 1024 * 1024;

// Does no bounds check: the caller makes sure that at + 1 lies inside `b`. The casts to unsigned
// char keep bytes from 0x80 up from being sign-extended into the high half.
std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(le16(b, at)) |
         (static_cast<std::uint32_t>(le16(b, at + 2)) << 16);
}
double le_double(std::string_view b, std::size_t at) {
  std::uint64_t bits =
      static_cast<std::uint64_t>(le32(b, at)) | (static_cast<std::uint64_t>(le32(b, at + 4)) << 32);
  return std::bit_cast<double>(bits);
}

struct Record {
  std::uint16_t type = 0;
  std::string_view body;
};

// Walks the records of the stream from an offset; each header and body is checked against the
// stream's end.
class Records {
 public:
  Records(std::string_view stream, std::size_t at) : s_(stream), pos_(at) {}

  // Has three outcomes: a record, an empty optional at the exact end of the stream, or an error
  // for a cut header or body. Whether a plain end is acceptable is left to the caller. A body of
  // 10 bytes moves the position by 14, the header included.
  std::expected<std::optional<Record>, std::string> next() {
    if (pos_ >= s_.size()) return std::optional<Record>();
    if (s_.size() - pos_ < 4) return std::unexpected("xls 记录头被截断");
    Record r;
    r.type = le16(s_, pos_);
    const std::size_t len = le16(s_, pos_ + 2);
    if (s_.size() - pos_ - 4 < len) return std::unexpected("xls 记录长度越过流末尾");
    r.body = s_.substr(pos_ + 4, len);
    pos_ += 4 + len;
    return r;
  }
  // The bodies of the CONTINUE records that follow, consumed.
  void take_continues(std::vector<std::string_view>& into) {
    // The subtraction cannot wrap, since next() steps over a record only after checking that it
    // fits.
    while (s_.size() - pos_ >= 4 && le16(s_, pos_) == kContinue) {
      const std::size_t len = le16(s_, pos_ + 2);
      if (s_.size() - pos_ - 4 < len) return;  // reported by next()
      into.push_back(s_.substr(pos_ + 4, len));
      pos_ += 4 + len;
    }
  }

 private:
  std::string_view s_;
  std::size_t pos_;
};

// A record and its CONTINUE records read as one byte sequence, except that characters of a
// string cut by a record boundary resume after a fresh option byte (its bit 0 says whether the
// rest is stored as UTF-16 or as one byte per character).
class Segments {
 public:
  explicit Segments(std::vector<std::string_view> segs) : segs_(std::move(segs)) {}

  // Counts raw bytes, option bytes at record boundaries included, so it is an upper bound for the
  // string data left.
  std::size_t remaining() const {
    std::size_t n = 0;
    for (std::size_t i = seg_; i < segs_.size(); ++i) n += segs_[i].size() - (i == seg_ ? pos_ : 0);
    return n;
  }
  bool at_end() {
    settle();
    return seg_ >= segs_.size();
  }
  // Little-endian, for up to four bytes: 34 12 gives 0x1234. A number may straddle a record
  // boundary, where no option byte is expected, unlike in chars().
  std::optional<std::uint32_t> uint(std::size_t bytes) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
      settle();
      if (seg_ >= segs_.size()) return std::nullopt;
      v |= static_cast<std::uint32_t>(static_cast<unsigned char>(segs_[seg_][pos_++])) << (8 * i);
    }
    return v;
  }
  bool skip(std::uint64_t n) {
    while (n > 0) {
      settle();
      if (seg_ >= segs_.size()) return false;
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(n, segs_[seg_].size() - pos_));
      pos_ += take;
      n -= take;
    }
    return true;
  }
  // `count` characters, one byte (Latin-1) or two (UTF-16LE) each as `wide` says.
  bool chars(std::size_t count, bool wide, std::string& out) {
    // Holds the first half of a surrogate pair. It lives outside the loop body because the second
    // half may come only after a record boundary.
    char16_t pending_high = 0;
    while (count > 0) {
      // Does not use settle(), which would step over the boundary without reading the option byte.
      // The test runs only while characters are due: a string that ends exactly at a boundary
      // leaves the next segment untouched, and the next string begins there with its own header.
      if (seg_ < segs_.size() && pos_ == segs_[seg_].size()) {
        ++seg_;
        pos_ = 0;
        if (seg_ >= segs_.size() || segs_[seg_].empty()) return false;
        wide = (static_cast<unsigned char>(segs_[seg_][pos_++]) & 0x01) != 0;
        continue;  // a continuation may hold its flag byte alone
      }
      if (seg_ >= segs_.size()) return false;
      std::string_view s = segs_[seg_];
      if (!wide) {
        append_utf8(out, static_cast<unsigned char>(s[pos_++]));
      } else {
        // A two-byte character must lie whole in one segment; a single byte left at the end fails
        // the string.
        if (s.size() - pos_ < 2) return false;
        const char16_t u = le16(s, pos_);
        pos_ += 2;
        if (pending_high) {
          if (u >= 0xDC00 && u <= 0xDFFF) {
            // Example: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            append_utf8(out, 0x10000 + ((pending_high - 0xD800) << 10) + (u - 0xDC00));
            pending_high = 0;
            --count;
            continue;
          }
          // The waiting half found no partner and becomes U+FFFD; the present unit is then handled
          // on its own below.
          append_utf8(out, 0xFFFD);
          pending_high = 0;
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
          pending_high = u;
          // `count` is in UTF-16 units, so each half of a pair uses up one.
          --count;
          continue;
        }
        append_utf8(out, (u >= 0xDC00 && u <= 0xDFFF) ? 0xFFFD : u);
      }
      --count;
    }
    if (pending_high) append_utf8(out, 0xFFFD);
    return true;
  }

 private:
  // Steps over used-up and empty segments. Afterwards either a byte can be read at pos_ or seg_ is
  // past the last segment, which is what the callers test.
  void settle() {
    while (seg_ < segs_.size() && pos_ == segs_[seg_].size()) {
      ++seg_;
      pos_ = 0;
    }
  }
  std::vector<std::string_view> segs_;
  std::size_t seg_ = 0, pos_ = 0;
};

// XLUnicodeString (16-bit count) or, with `rich`, XLUnicodeRichExtendedString: the text, its
// formatting runs and phonetic data skipped.
std::optional<std::string> read_unicode_string(Segments& in, bool rich) {
  // The fields must be read in stored order: count, option byte, number of runs, size of the
  // phonetic data, characters, then the runs and the phonetic data themselves.
  auto cch = in.uint(2);
  auto flags = in.uint(1);
  if (!cch || !flags) return std::nullopt;
  std::uint32_t runs = 0, ext = 0;
  if (rich && (*flags & 0x08)) {
    auto r = in.uint(2);
    if (!r) return std::nullopt;
    runs = *r;
  }
  if (rich && (*flags & 0x04)) {
    auto e = in.uint(4);
    if (!e || *e > 0x7FFFFFFF) return std::nullopt;
    ext = *e;
  }
  std::string text;
  if (!in.chars(*cch, (*flags & 0x01) != 0, text)) return std::nullopt;
  // Each formatting run takes four bytes. Without these skips the next string of the shared table
  // would be read from the middle of this one's trailing data.
  if (!in.skip(4ULL * runs) || !in.skip(ext)) return std::nullopt;
  return text;
}

std::string column_text(std::uint32_t col) {
  return "xls 单元格列号越界：" + std::to_string(col);
}

class XlsWorkbook final : public Workbook {
 public:
  // `stream` may view this string, so the object must stay where it is once `stream` is set; a
  // moved short string would leave the view dangling.
  std::string copied;       // the stream when it could not be read in place
  std::string_view stream;  // the Workbook stream: in the caller's bytes, or `copied`
  std::vector<std::string> names;
  // Runs parallel to `names`: entry k is the stream position of the BOF record of sheet k.
  std::vector<std::uint32_t> offsets;
  std::vector<std::string> sst;

  const std::vector<std::string>& sheet_names() const override { return names; }
  ReadResult read_sheet(std::size_t index, CellSink& sink) const override;
};

ReadResult XlsWorkbook::read_sheet(std::size_t index, CellSink& sink) const {
  if (index >= offsets.size()) return std::unexpected("工作表序号越界");
  if (offsets[index] >= stream.size()) return std::unexpected("xls 工作表位置越过流末尾");
  Records recs(stream, offsets[index]);
  auto first = recs.next();
  if (!first) return std::unexpected(first.error());
  if (!*first || (*first)->type != kBof || (*first)->body.size() < 4 ||
      le16((*first)->body, 2) != kWorksheetSubstream)
    return std::unexpected("xls 工作表不以 BOF 记录开头");
  int nested = 0;  // charts embedded in the sheet bring substreams of their own
  // The position of a formula whose text result is still to come in a STRING record; empty when
  // none is waiting.
  std::optional<std::pair<std::uint16_t, std::uint16_t>> pending_string;
  for (;;) {
    auto r = recs.next();
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::unexpected("xls 工作表缺少 EOF 记录");
    const Record rec = **r;
    if (rec.type == kBof) {
      ++nested;
      continue;
    }
    if (rec.type == kEof) {
      if (nested == 0) return {};
      --nested;
      continue;
    }
    // Cells of an embedded substream have positions of their own and would otherwise land among
    // the sheet's cells.
    if (nested > 0) continue;
    std::string_view b = rec.body;
    // Checks the record's least length before the fixed offsets are read, then the column. A row
    // needs no check, as 16 bits end at 65,535.
    auto cell_at = [&](std::size_t need)
        -> std::expected<std::pair<std::uint16_t, std::uint16_t>, std::string> {
      if (b.size() < need) return std::unexpected("xls 单元格记录过短");
      const std::uint16_t row = le16(b, 0), col = le16(b, 2);
      if (col > kColumns) return std::unexpected(column_text(col));
      return std::pair{row, col};
    };
    if (rec.type == kString) {
      std::vector<std::string_view> segs{b};
      recs.take_continues(segs);
      if (!pending_string) continue;
      Segments in(std::move(segs));
      auto text = read_unicode_string(in, false);
      if (!text) return std::unexpected("xls 公式字符串记录损坏");
      CellValue v;
      v.kind = CellKind::Text;
      v.text = std::move(*text);
      sink.cell(pending_string->first, pending_string->second, v);
      pending_string.reset();
      continue;
    }
    switch (rec.type) {
      case kLabelSst: {
        auto at = cell_at(10);
        if (!at) return std::unexpected(at.error());
        const std::uint32_t isst = le32(b, 6);
        if (isst >= sst.size())
          return std::unexpected("xls 共享字符串索引越界：" + std::to_string(isst));
        CellValue v;
        v.kind = CellKind::Text;
        v.text = sst[isst];
        sink.cell(at->first, at->second, v);
        // A further cell record ends the wait for a formula's text, so a later STRING cannot be
        // put in the wrong cell. Record types that reach the default branch leave the wait alone,
        // since shared-formula and array records may stand between a formula and its STRING.
        pending_string.reset();
        break;
      }
      case kLabel:
      case kRString: {
        auto at = cell_at(9);
        if (!at) return std::unexpected(at.error());
        // The string starts after row, column and format index, two bytes each. With its count and
        // option byte that makes the nine bytes asked for above.
        std::vector<std::string_view> segs{b.substr(6)};
        recs.take_continues(segs);
        Segments in(std::move(segs));
        auto text = read_unicode_string(in, false);
        if (!text) return std::unexpected("xls 文本单元格损坏");
        CellValue v;
        v.kind = CellKind::Text;
        v.text = std::move(*text);
        sink.cell(at->first, at->second, v);
        pending_string.reset();
        break;
      }
      case kNumber: {
        auto at = cell_at(14);
        if (!at) return std::unexpected(at.error());
        CellValue v;
        v.kind = CellKind::Float;
        v.f = le_double(b, 6);
        sink.cell(at->first, at->second, v);
        pending_string.reset();
        break;
      }
      case kRk: {
        auto at = cell_at(10);
        if (!at) return std::unexpected(at.error());
        sink.cell(at->first, at->second, rk_value(le32(b, 6)));
        pending_string.reset();
        break;
      }
      case kMulRk: {
        // Row and first column take four bytes, each cell six (format index and RK number), the
        // last column two. Three cells make 24 bytes, and (24 - 6) / 6 gives 3 again.
        if (b.size() < 12 || (b.size() - 6) % 6 != 0)
          return std::unexpected("xls MULRK 记录长度不符");
        const std::uint16_t row = le16(b, 0), first_col = le16(b, 2);
        const std::size_t n = (b.size() - 6) / 6;
        const std::uint16_t last_col = le16(b, b.size() - 2);
        if (last_col < first_col || last_col > kColumns || last_col - first_col + 1u != n)
          return std::unexpected("xls MULRK 列范围不符：" + std::to_string(first_col) + "–" +
                                 std::to_string(last_col));
        // The RK number of cell k follows its two-byte format index, so the values lie at 6, 12,
        // 18 and so on.
        for (std::size_t k = 0; k < n; ++k)
          sink.cell(row, first_col + k, rk_value(le32(b, 4 + 6 * k + 2)));
        pending_string.reset();
        break;
      }
      case kBoolErr: {
        auto at = cell_at(8);
        if (!at) return std::unexpected(at.error());
        auto v = bool_or_error(static_cast<std::uint8_t>(b[6]), b[7] != 0);
        if (!v) return std::unexpected(v.error());
        sink.cell(at->first, at->second, *v);
        pending_string.reset();
        break;
      }
      case kFormula: {
        auto at = cell_at(20);
        if (!at) return std::unexpected(at.error());
        pending_string.reset();
        // The eight result bytes start at offset 6. Their top two, at 12, are 0xFFFF when the
        // result is not a number; byte 6 then tells its type and byte 8 holds a boolean or error
        // code.
        if (le16(b, 12) != 0xFFFF) {
          CellValue v;
          v.kind = CellKind::Float;
          v.f = le_double(b, 6);
          sink.cell(at->first, at->second, v);
          break;
        }
        switch (static_cast<std::uint8_t>(b[6])) {
          case 0:  // a text result: the STRING record that follows holds it
            pending_string = *at;
            break;
          case 1:
          case 2: {
            auto v = bool_or_error(static_cast<std::uint8_t>(b[8]), b[6] == 2);
            if (!v) return std::unexpected(v.error());
            sink.cell(at->first, at->second, *v);
            break;
          }
          default:  // an empty text result, or none cached: an empty cell
            break;
        }
        break;
      }
      default:
        break;
    }
  }
}

std::expected<void, std::string> read_sst(Records& recs, std::string_view body, XlsWorkbook& wb) {
  if (body.size() < 8) return std::unexpected("xls 共享字符串表过短");
  std::vector<std::string_view> segs{body.substr(8)};
  recs.take_continues(segs);
  Segments in(std::move(segs));
  // The count is checked against the bytes at hand before reserve() uses it, so a false one cannot
  // ask for a huge allocation. With 30 bytes remaining, up to 30 / 3 + 1 = 11 strings are
  // accepted.
  const std::uint32_t unique = le32(body, 4);
  // Each string takes three bytes at least: a count past that is a lie about the table.
  if (unique > in.remaining() / 3 + 1)
    return std::unexpected("xls 共享字符串表计数越界：" + std::to_string(unique));
  wb.sst.reserve(unique);
  std::size_t text_bytes = 0;
  for (std::uint32_t i = 0; i < unique; ++i) {
    if (in.at_end()) break;  // fewer strings than announced: references past them fail later
    auto s = read_unicode_string(in, true);
    if (!s) return std::unexpected("xls 共享字符串表损坏（第 " + std::to_string(i + 1) + " 项）");
    // Measured after conversion to UTF-8, so the limit applies to the text held and not to its
    // size in the file.
    text_bytes += s->size();
    if (text_bytes > kMaxSstTextBytes) return std::unexpected("xls 共享字符串表超过大小上限");
    wb.sst.push_back(std::move(*s));
  }
  return {};
}

}  // namespace

std::expected<std::unique_ptr<Workbook>, std::string> open_xls_workbook(
    std::span<const std::uint8_t> bytes) {
  std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto cfb = CfbFile::open(raw);
  if (!cfb) return std::unexpected(cfb.error());
  // Comes before the look for a Workbook stream, so that an encrypted package gets the error text
  // is_encryption_error recognises instead of the one for a missing workbook.
  if (cfb->has_stream("EncryptedPackage"))
    return std::unexpected(std::string(kEncryptedPackage));
  if (!cfb->has_stream("Workbook")) {
    if (cfb->has_stream("Book"))
      return std::unexpected("xls 格式过旧（BIFF5 或更早），请用 Excel 另存为 xlsx 再试");
    return std::unexpected("复合文档里没有工作簿流（不是 Excel 文件）");
  }
  auto wb = std::make_unique<XlsWorkbook>();
  if (auto in_place = cfb->stream_in_place("Workbook", kMaxPartBytes)) {
    wb->stream = *in_place;
  } else {
    auto stream = cfb->read_stream("Workbook", kMaxPartBytes);
    if (!stream) return std::unexpected(stream.error());
    wb->copied = std::move(*stream);
    // Set after the move, so that the view points into the string the workbook owns and not into
    // the local one.
    wb->stream = wb->copied;
  }
  Records recs(wb->stream, 0);
  auto first = recs.next();
  if (!first) return std::unexpected(first.error());
  if (!*first || (*first)->body.size() < 4) return std::unexpected("xls 工作簿流不以 BOF 记录开头");
  const Record bof = **first;
  if (bof.type != kBof || le16(bof.body, 0) < kBiff8) {
    // The older BOF record types are recognised just to answer with the message about an outdated
    // format.
    if (bof.type == kBof || bof.type == 0x0009 || bof.type == 0x0209 || bof.type == 0x0409)
      return std::unexpected("xls 格式过旧（BIFF5 或更早），请用 Excel 另存为 xlsx 再试");
    return std::unexpected("xls 工作簿流不以 BOF 记录开头");
  }
  if (le16(bof.body, 2) != kGlobalsSubstream)
    return std::unexpected("xls 工作簿流不以全局记录开头");
  for (;;) {
    auto r = recs.next();
    if (!r) return std::unexpected(r.error());
    // Here the end of the stream closes the global records as well as an EOF record does, whereas
    // read_sheet insists on the EOF.
    if (!*r || (*r)->type == kEof) break;
    const Record rec = **r;
    // Stops before the records that follow, whose bodies are encrypted and would be decoded as
    // nonsense.
    if (rec.type == kFilePass) return std::unexpected(std::string(kEncryptedXls));
    if (rec.type == kBoundSheet) {
      if (rec.body.size() < 8) return std::unexpected("xls 工作表目录记录过短");
      const std::uint32_t offset = le32(rec.body, 0);
      const auto kind = static_cast<std::uint8_t>(rec.body[5]);
      std::string name;
      Segments in({rec.body.substr(8)});
      const auto cch = static_cast<std::uint8_t>(rec.body[6]);
      if (!in.chars(cch, (static_cast<std::uint8_t>(rec.body[7]) & 0x01) != 0, name))
        return std::unexpected("xls 工作表名称损坏");
      // Skipped before both lists grow, so names and offsets stay in step. The name is decoded
      // first, so a damaged one fails the file even for a sheet that is not shown.
      if (kind != 0) continue;  // macro, chart and module sheets are not shown
      wb->names.push_back(std::move(name));
      wb->offsets.push_back(offset);
    } else if (rec.type == kSst) {
      if (auto ok = read_sst(recs, rec.body, *wb); !ok) return std::unexpected(ok.error());
    }
  }
  // Moves the pointer and not the workbook, so a `stream` that views `copied` stays valid.
  return std::unique_ptr<Workbook>(std::move(wb));
}

}  // namespace kl::sheets
