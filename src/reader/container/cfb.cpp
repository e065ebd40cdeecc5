/*
 * Opens a compound file held in memory and serves the streams directly under its root. open()
 * works in dependency order: header, regular allocation table, directory, then the mini table and
 * mini stream, which are themselves stored in regular sectors. After that the object is only read.
 * A lookup turns a name into a directory entry, and the entry's size decides whether read_chain
 * follows the regular or the mini table. stream_in_place avoids the copy when the sectors are
 * consecutive.
 */
#include "reader/container/cfb.hpp"

#include <algorithm>
#include <cstring>

#include "base/utf8.hpp"

namespace kl {

namespace {

constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
// Numbers up to this one can be sectors; the larger ones, such as kEndOfChain and kFreeSect, are
// markers and must not be used as an index.
constexpr std::uint32_t kMaxRegSect = 0xFFFFFFFA;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
// The list starts at 0x4C, and 76 + 109 * 4 = 512, so it ends exactly where the smallest accepted
// header does.
constexpr std::size_t kHeaderDifat = 109;
// Directory entries beyond this are not a workbook's: refuse rather than walk them.
constexpr std::size_t kMaxDirEntries = 1 << 20;

// No bounds check here or in u32 and u64: the caller must know that the bytes exist. The casts to
// unsigned char keep bytes from 0x80 up from being sign-extended into the high bits.
std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint32_t u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16(b, at)) |
         (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}
std::uint64_t u64(std::string_view b, std::size_t at) {
  return static_cast<std::uint64_t>(u32(b, at)) |
         (static_cast<std::uint64_t>(u32(b, at + 4)) << 32);
}

// Folds only A to Z; bytes of non-ASCII UTF-8 characters have to match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

std::string sector_text(std::uint32_t n) {
  return std::to_string(n);
}

// The entry name: UTF-16LE, its byte length counting the terminating zero.
std::string entry_name(std::string_view e) {
  const std::size_t len = u16(e, 0x40);
  if (len < 2 || len > 64) return {};
  // Drops the terminating zero: a length of 10 bytes is 5 units, so 4 are read.
  const std::size_t units = len / 2 - 1;
  std::string out;
  for (std::size_t k = 0; k < units; ++k) {
    char32_t c = u16(e, 2 * k);
    if (c >= 0xD800 && c <= 0xDBFF && k + 1 < units) {
      const char32_t lo = u16(e, 2 * (k + 1));
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        ++k;
      }
    }
    if (c == 0) break;
    // A surrogate left without its partner has no UTF-8 form, so U+FFFD stands in for it.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    append_utf8(out, c);
  }
  return out;
}

}  // namespace

bool looks_like_cfb(std::string_view bytes) {
  static constexpr unsigned char sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  return bytes.size() >= 8 && std::memcmp(bytes.data(), sig, 8) == 0;
}

std::expected<CfbFile, std::string> CfbFile::open(std::string_view bytes) {
  if (!looks_like_cfb(bytes)) return std::unexpected("不是复合文档（文件头签名不符）");
  // Makes every fixed header read below fall inside the bytes, the last of them ending at offset
  // 512.
  if (bytes.size() < 512) return std::unexpected("复合文档头不完整");
  CfbFile f;
  f.bytes_ = bytes;
  const std::uint16_t major = u16(bytes, 0x1A);
  const std::uint16_t shift = u16(bytes, 0x1E);
  const std::uint16_t mini_shift = u16(bytes, 0x20);
  if (u16(bytes, 0x1C) != 0xFFFE) return std::unexpected("复合文档字节序标记不符");
  // Version 3 goes with 512-byte sectors and version 4 with 4096-byte ones; other pairings are
  // refused.
  if (!((major == 3 && shift == 9) || (major == 4 && shift == 12)))
    return std::unexpected("复合文档版本或扇区大小不受支持");
  if (mini_shift != 6) return std::unexpected("复合文档迷你扇区大小不受支持");
  f.sector_size_ = 1u << shift;
  f.mini_sector_size_ = 1u << mini_shift;
  f.mini_cutoff_ = u32(bytes, 0x38);
  if (f.mini_cutoff_ != 4096) return std::unexpected("复合文档迷你流界限不符");
  // Sector 0 starts right after the header, which fills one whole sector; a last sector cut
  // short still counts (its missing bytes are caught when read).
  f.sector_count_ = (bytes.size() - 1) / f.sector_size_;
  const std::uint32_t per_sector = f.sector_size_ / 4;

  // The sectors of the allocation table: 109 in the header, the rest in the DIFAT chain.
  const std::uint32_t fat_sectors = u32(bytes, 0x2C);
  // Checked before the reserve, so that a false count cannot ask for more memory than the file's
  // size justifies.
  if (fat_sectors > f.sector_count_) return std::unexpected("复合文档分配表扇区数超出文件");
  std::vector<std::uint32_t> fat_list;
  fat_list.reserve(fat_sectors);
  for (std::size_t i = 0; i < kHeaderDifat && fat_list.size() < fat_sectors; ++i)
    fat_list.push_back(u32(bytes, 0x4C + 4 * i));
  std::uint32_t difat = u32(bytes, 0x44);
  const std::uint32_t difat_count = u32(bytes, 0x48);
  if (difat_count > f.sector_count_) return std::unexpected("复合文档 DIFAT 扇区数超出文件");
  std::vector<bool> seen_difat(f.sector_count_, false);
  for (std::uint32_t k = 0; fat_list.size() < fat_sectors; ++k) {
    if (k >= difat_count || difat > kMaxRegSect) return std::unexpected("复合文档 DIFAT 链过短");
    // The reads below take the full sector unchecked, so it must lie wholly inside the file. This
    // also keeps the index into seen_difat in range.
    if (!f.whole_sector(difat)) return std::unexpected("扇区号越界：" + sector_text(difat));
    if (seen_difat[difat]) return std::unexpected("复合文档 DIFAT 链成环");
    seen_difat[difat] = true;
    const std::size_t at = static_cast<std::size_t>(difat + 1) * f.sector_size_;
    // The last number of a DIFAT sector is the link to the next one, so a 512-byte sector lists
    // 127 table sectors, not 128.
    for (std::uint32_t i = 0; i + 1 < per_sector && fat_list.size() < fat_sectors; ++i)
      fat_list.push_back(u32(bytes, at + 4 * i));
    difat = u32(bytes, at + 4 * (per_sector - 1));
  }
  f.fat_.reserve(static_cast<std::size_t>(fat_sectors) * per_sector);
  // The order of fat_list matters: the sectors are joined into one table in which fat_[s] is the
  // sector that follows s.
  for (std::uint32_t s : fat_list) {
    if (!f.whole_sector(s)) return std::unexpected("扇区号越界：" + sector_text(s));
    const std::size_t at = static_cast<std::size_t>(s + 1) * f.sector_size_;
    for (std::uint32_t i = 0; i < per_sector; ++i) f.fat_.push_back(u32(bytes, at + 4 * i));
  }

  // The directory: a chain of 128-byte entries; entry 0 is the root storage.
  auto dir = f.read_chain(f.fat_, u32(bytes, 0x30), UINT64_MAX, false);
  if (!dir) return std::unexpected(dir.error());
  // The directory has no stated length, so its chain was read to the end marker; a remainder under
  // 128 bytes is dropped.
  const std::size_t n_entries = std::min(dir->size() / 128, kMaxDirEntries);
  if (n_entries == 0) return std::unexpected("复合文档没有目录");
  f.entries_.reserve(n_entries);
  for (std::size_t i = 0; i < n_entries; ++i) {
    std::string_view e(dir->data() + i * 128, 128);
    Entry en;
    en.type = static_cast<std::uint8_t>(e[0x42]);
    en.name = entry_name(e);
    en.left = u32(e, 0x44);
    en.right = u32(e, 0x48);
    en.child = u32(e, 0x4C);
    en.start = u32(e, 0x74);
    // In version 3 only the low 32 bits of the size field count.
    en.size = major == 3 ? u32(e, 0x78) : u64(e, 0x78);
    f.entries_.push_back(std::move(en));
  }
  if (f.entries_[0].type != 5) return std::unexpected("复合文档根目录项缺失");

  // The mini stream (the root's own chain) and its allocation table.
  const Entry& root = f.entries_[0];
  const std::uint32_t mini_fat_start = u32(bytes, 0x3C);
  const std::uint32_t mini_fat_count = u32(bytes, 0x40);
  if (mini_fat_count > f.sector_count_) return std::unexpected("复合文档迷你分配表扇区数超出文件");
  if (mini_fat_count > 0 && mini_fat_start <= kMaxRegSect) {
    auto mf = f.read_chain(f.fat_, mini_fat_start,
                           static_cast<std::uint64_t>(mini_fat_count) * f.sector_size_, false);
    if (!mf) return std::unexpected(mf.error());
    f.mini_fat_.resize(mf->size() / 4);
    for (std::size_t i = 0; i < f.mini_fat_.size(); ++i) f.mini_fat_[i] = u32(*mf, 4 * i);
  }
  if (root.size > 0) {
    // read_chain reserves the size it is given, so the size is held against the file's first.
    if (root.size > bytes.size()) return std::unexpected("复合文档迷你流比文件还大");
    // The mini stream is an ordinary stream in regular sectors, hence fat_ and not mini_fat_. It
    // must be in place before any read with mini set.
    auto ms = f.read_chain(f.fat_, root.start, root.size, false);
    if (!ms) return std::unexpected(ms.error());
    f.mini_stream_ = std::move(*ms);
  }

  // The streams directly under the root: an in-order walk of its red-black tree, each entry
  // visited once whatever the links say.
  std::vector<bool> visited(f.entries_.size(), false);
  // An explicit stack keeps a deep, one-sided tree from using up the call stack.
  std::vector<std::uint32_t> stack;
  std::uint32_t cur = root.child;
  while (cur != kNoStream || !stack.empty()) {
    while (cur != kNoStream) {
      // An index out of range or met twice fails the whole open, which also guarantees that the
      // walk ends.
      if (cur >= f.entries_.size() || visited[cur]) return std::unexpected("复合文档目录树损坏");
      visited[cur] = true;
      stack.push_back(cur);
      cur = f.entries_[cur].left;
    }
    const std::uint32_t id = stack.back();
    stack.pop_back();
    // Storages are passed over and their children not followed. The two lists grow together, so an
    // index into one fits the other.
    if (f.entries_[id].type == 2) {
      f.root_streams_.push_back(f.entries_[id].name);
      f.root_stream_ids_.push_back(id);
    }
    cur = f.entries_[id].right;
  }
  return f;
}

bool CfbFile::whole_sector(std::uint32_t s) const {
  // Sector s spans (s + 1) * size to (s + 2) * size: sector 0 of 512 bytes needs a file of at
  // least 1024. The sum is done in 64 bits so that a large s cannot wrap.
  return s < sector_count_ && (static_cast<std::uint64_t>(s) + 2) * sector_size_ <= bytes_.size();
}

// Follows a chain from start and returns exactly size bytes or an error; UINT64_MAX means up to
// the end marker. A size of 0 gives an empty string without looking at start.
std::expected<std::string, std::string> CfbFile::read_chain(const std::vector<std::uint32_t>& table,
                                                            std::uint32_t start, std::uint64_t size,
                                                            bool mini) const {
  const std::uint32_t unit = mini ? mini_sector_size_ : sector_size_;
  const std::uint64_t units =
      mini ? mini_stream_.size() / mini_sector_size_ : static_cast<std::uint64_t>(sector_count_);
  const std::string_view source = mini ? std::string_view(mini_stream_) : bytes_;
  std::string out;
  if (size != UINT64_MAX) out.reserve(static_cast<std::size_t>(size));
  // Sized to the smaller of the sector count and the table, so the single test against seen.size()
  // also covers table[s] below.
  std::vector<bool> seen(static_cast<std::size_t>(std::min<std::uint64_t>(units, table.size())),
                         false);
  std::uint32_t s = start;
  while (out.size() < size) {
    if (s == kEndOfChain || s == kFreeSect) {
      if (size == UINT64_MAX) break;
      return std::unexpected("复合文档扇区链比流短");
    }
    if (s > kMaxRegSect || s >= seen.size())
      return std::unexpected("扇区号越界：" + sector_text(s));
    if (seen[s]) return std::unexpected("复合文档扇区链成环");
    seen[s] = true;
    // Regular sectors are shifted by one for the header; the mini stream has none, so mini sector
    // 0 is at offset 0.
    const std::size_t at =
        mini ? static_cast<std::size_t>(s) * unit : static_cast<std::size_t>(s + 1) * unit;
    if (at >= source.size()) return std::unexpected("扇区号越界：" + sector_text(s));
    // The file's last sector may be cut short. What is there gets copied, and the loop then needs
    // further sectors to reach a stated size.
    std::size_t take = std::min<std::size_t>(unit, source.size() - at);
    if (size != UINT64_MAX)
      take = std::min<std::size_t>(take, static_cast<std::size_t>(size - out.size()));
    out.append(source.substr(at, take));
    s = table[s];
  }
  return out;
}

// When two names are equal apart from case, the first in directory order wins.
std::expected<std::uint32_t, std::string> CfbFile::find_root_stream(std::string_view name) const {
  for (std::size_t i = 0; i < root_streams_.size(); ++i)
    if (ascii_iequal(root_streams_[i], name)) return root_stream_ids_[i];
  return std::unexpected("复合文档里没有「" + std::string(name) + "」流");
}

bool CfbFile::has_stream(std::string_view name) const {
  return find_root_stream(name).has_value();
}

std::expected<std::string, std::string> CfbFile::read_stream(std::string_view name,
                                                             std::uint64_t max_bytes) const {
  auto id = find_root_stream(name);
  if (!id) return std::unexpected(id.error());
  const Entry& e = entries_[*id];
  if (e.size > bytes_.size()) return std::unexpected("「" + e.name + "」流比文件还大");
  if (e.size > max_bytes) return std::unexpected("「" + e.name + "」流超过大小上限");
  // The cutoff itself belongs to the regular sectors: 4095 bytes are read through the mini table,
  // 4096 through the regular one.
  if (e.size < mini_cutoff_) return read_chain(mini_fat_, e.start, e.size, true);
  return read_chain(fat_, e.start, e.size, false);
}

std::optional<std::string_view> CfbFile::stream_in_place(std::string_view name,
                                                         std::uint64_t max_bytes) const {
  auto id = find_root_stream(name);
  if (!id) return std::nullopt;
  const Entry& e = entries_[*id];
  // Streams below the cutoff lie in mini_stream_, not in the file's bytes as such, so they have no
  // place to point at.
  if (e.size == 0 || e.size < mini_cutoff_ || e.size > max_bytes) return std::nullopt;
  // Rounds up: 5000 bytes in 512-byte sectors take 10.
  const std::uint64_t sectors = (e.size + sector_size_ - 1) / sector_size_;
  const std::uint64_t start = e.start;
  // Keeps every fat_[start + k] below inside the table.
  if (start > kMaxRegSect || start + sectors > fat_.size()) return std::nullopt;
  // Sector s lies at (s + 1) * sector size: the header takes the first.
  const std::uint64_t at = (start + 1) * sector_size_;
  if (at > bytes_.size() || bytes_.size() - at < e.size) return std::nullopt;
  // Each link must name the very next sector: for 3 sectors from 7, fat_[7] is 8 and fat_[8] is 9.
  // The last link is not examined, just as read_chain ignores it once it has enough bytes.
  for (std::uint64_t k = 0; k + 1 < sectors; ++k)
    if (fat_[start + k] != start + k + 1) return std::nullopt;
  return bytes_.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(e.size));
}

}  // namespace kl
