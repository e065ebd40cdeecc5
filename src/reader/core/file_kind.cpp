/*
 * Decides which engine kind a file belongs to from its extension and its first bytes, and reads
 * those bytes from disk. A table sorted at compile time maps each known extension to a kind and to
 * the signature that must confirm it; when the extension is unknown or the signature disagrees, a
 * short list of signatures is tried on the head alone. The same table answers the extension group
 * queries. The readers touch regular files only and keep reading after short reads until the head
 * is full or the file ends.
 */
#include "reader/core/file_kind.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kl {
namespace {

// What an extension asks of the head before it decides.
enum class Test : std::uint8_t {
  None,   // the extension alone decides
  Pdf,    // "%PDF"
  Png,
  Jpeg,
  Gif,
  Bmp,
  Tiff,
  Jxl,
  Heic,   // ftyp with a HEIC brand
  Avif,   // ftyp with an AVIF brand
  Psd,
  Svg,    // a "<" anywhere
  Webp,
  Zip,    // "PK"
  SevenZ,
  Rar,
  Ole,
};

// Which list an extension belongs to (for is_*_ext).
enum class Group : std::uint8_t { Image, Raw, Media, Diagram, Container, Text };

// One row of the search table. Ordering looks at the key alone, so sorting and bisection compare
// single integers.
struct Rule {
  std::uint64_t key;  // the lower-cased extension packed into 8 bytes
  Test test;
  EngineKind kind;
  Group group;

  constexpr bool operator<(const Rule& o) const { return key < o.key; }
};

// Longest extension of any list; longer ones cannot match and go straight to the magic step.
constexpr std::size_t kMaxExt = 8;

// The first character lands in the lowest byte: "pdf" (70 64 66 in hex) becomes 0x666470. The
// resulting order is not alphabetical, which is harmless because the table and the lookups use the
// same packing. More than 8 characters would shift past 64 bits, which a constant expression
// rejects, so an overlong table entry stops the build.
constexpr std::uint64_t pack(std::string_view s) {
  std::uint64_t k = 0;
  for (std::size_t i = 0; i < s.size(); ++i) k |= std::uint64_t(std::uint8_t(s[i])) << (8 * i);
  return k;
}

// The hand-written form of a rule, with the extension still readable; kRules is built from it.
struct RuleSpec {
  std::string_view ext;
  Test test;
  EngineKind kind;
  Group group;
};

using K = EngineKind;
// Row order is free because kRules sorts them, but extensions must be in lower case without the
// dot: find_rule lower-cases only its argument, so an upper-case entry here could never match. A
// new extension of more than kMaxExt characters would not be found either.
constexpr RuleSpec kSpecs[] = {
    // camera RAW: the extension alone
    {"arw", Test::None, K::Image, Group::Raw}, {"srf", Test::None, K::Image, Group::Raw},
    {"sr2", Test::None, K::Image, Group::Raw}, {"cr2", Test::None, K::Image, Group::Raw},
    {"cr3", Test::None, K::Image, Group::Raw}, {"crw", Test::None, K::Image, Group::Raw},
    {"nef", Test::None, K::Image, Group::Raw}, {"nrw", Test::None, K::Image, Group::Raw},
    {"dng", Test::None, K::Image, Group::Raw}, {"raf", Test::None, K::Image, Group::Raw},
    {"rw2", Test::None, K::Image, Group::Raw}, {"rwl", Test::None, K::Image, Group::Raw},
    {"orf", Test::None, K::Image, Group::Raw}, {"ori", Test::None, K::Image, Group::Raw},
    {"pef", Test::None, K::Image, Group::Raw}, {"srw", Test::None, K::Image, Group::Raw},
    {"3fr", Test::None, K::Image, Group::Raw}, {"fff", Test::None, K::Image, Group::Raw},
    {"iiq", Test::None, K::Image, Group::Raw}, {"x3f", Test::None, K::Image, Group::Raw},
    {"mrw", Test::None, K::Image, Group::Raw}, {"erf", Test::None, K::Image, Group::Raw},
    {"kdc", Test::None, K::Image, Group::Raw}, {"dcr", Test::None, K::Image, Group::Raw},
    {"mos", Test::None, K::Image, Group::Raw}, {"mef", Test::None, K::Image, Group::Raw},
    {"raw", Test::None, K::Image, Group::Raw},
    // images confirmed by their magic; "pdf" rides along in this step
    {"pdf", Test::Pdf, K::Pdf, Group::Container},
    {"png", Test::Png, K::Image, Group::Image}, {"jpg", Test::Jpeg, K::Image, Group::Image},
    {"jpeg", Test::Jpeg, K::Image, Group::Image}, {"gif", Test::Gif, K::Image, Group::Image},
    {"bmp", Test::Bmp, K::Image, Group::Image}, {"tif", Test::Tiff, K::Image, Group::Image},
    {"tiff", Test::Tiff, K::Image, Group::Image}, {"jxl", Test::Jxl, K::Image, Group::Image},
    {"hif", Test::Heic, K::Image, Group::Image}, {"heic", Test::Heic, K::Image, Group::Image},
    {"heif", Test::Heic, K::Image, Group::Image}, {"avif", Test::Avif, K::Image, Group::Image},
    {"psd", Test::Psd, K::Image, Group::Image}, {"svg", Test::Svg, K::Image, Group::Image},
    {"webp", Test::Webp, K::Image, Group::Image},
    // media: the extension alone
    {"mp4", Test::None, K::Media, Group::Media}, {"mov", Test::None, K::Media, Group::Media},
    {"m4v", Test::None, K::Media, Group::Media}, {"webm", Test::None, K::Media, Group::Media},
    {"mp3", Test::None, K::Media, Group::Media}, {"m4a", Test::None, K::Media, Group::Media},
    {"wav", Test::None, K::Media, Group::Media}, {"aac", Test::None, K::Media, Group::Media},
    {"flac", Test::None, K::Media, Group::Media}, {"ogg", Test::None, K::Media, Group::Media},
    {"oga", Test::None, K::Media, Group::Media}, {"opus", Test::None, K::Media, Group::Media},
    // containers confirmed by their magic
    {"docx", Test::Zip, K::Office, Group::Container},
    {"xlsx", Test::Zip, K::Office, Group::Container},
    {"xlsb", Test::Zip, K::Office, Group::Container},
    {"xlsm", Test::Zip, K::Office, Group::Container},
    {"pptx", Test::Zip, K::Office, Group::Container},
    {"epub", Test::Zip, K::Epub, Group::Container},
    {"ods", Test::Zip, K::Office, Group::Container},
    {"xls", Test::Ole, K::Office, Group::Container},
    {"cbz", Test::Zip, K::Comic, Group::Container},
    {"cb7", Test::SevenZ, K::Comic, Group::Container},
    {"cbr", Test::Rar, K::Comic, Group::Container},
    {"rar", Test::Rar, K::Archive, Group::Container},  // a plain archive; refused as RAR
    {"zip", Test::Zip, K::Archive, Group::Container},
    {"ai", Test::Pdf, K::Pdf, Group::Container},
    {"7z", Test::SevenZ, K::Archive, Group::Container},
    {"xmind", Test::Zip, K::Office, Group::Container},
    // diagrams: the extension alone
    {"drawio", Test::None, K::Diagram, Group::Diagram},
    {"dio", Test::None, K::Diagram, Group::Diagram},
    {"pos", Test::None, K::Diagram, Group::Diagram},
    {"posf", Test::None, K::Diagram, Group::Diagram},
    {"posm", Test::None, K::Diagram, Group::Diagram},
    {"pdm", Test::None, K::Diagram, Group::Diagram},
    {"vsdx", Test::None, K::Diagram, Group::Diagram},
    {"vsdm", Test::None, K::Diagram, Group::Diagram},
    {"vstx", Test::None, K::Diagram, Group::Diagram},
    {"vstm", Test::None, K::Diagram, Group::Diagram},
    // text formats: the extension alone
    {"md", Test::None, K::Markdown, Group::Text},
    {"markdown", Test::None, K::Markdown, Group::Text},
    {"csv", Test::None, K::Csv, Group::Text},
    {"htm", Test::None, K::Html, Group::Text}, {"html", Test::None, K::Html, Group::Text},
#define KL_CODE(e) {e, Test::None, K::Code, Group::Text}
    KL_CODE("c"), KL_CODE("h"), KL_CODE("rs"), KL_CODE("ts"), KL_CODE("js"), KL_CODE("py"),
    KL_CODE("go"), KL_CODE("cc"), KL_CODE("cs"), KL_CODE("sh"), KL_CODE("gv"), KL_CODE("d2"),
    KL_CODE("txt"), KL_CODE("log"), KL_CODE("tsv"), KL_CODE("tsx"), KL_CODE("jsx"),
    KL_CODE("mjs"), KL_CODE("cjs"), KL_CODE("pyw"), KL_CODE("cpp"), KL_CODE("hpp"),
    KL_CODE("cxx"), KL_CODE("css"), KL_CODE("sql"), KL_CODE("zsh"), KL_CODE("ps1"),
    KL_CODE("bat"), KL_CODE("cmd"), KL_CODE("vbs"), KL_CODE("bas"), KL_CODE("cls"),
    KL_CODE("frm"), KL_CODE("vba"), KL_CODE("yml"), KL_CODE("xml"), KL_CODE("xsd"),
    KL_CODE("xsl"), KL_CODE("rss"), KL_CODE("ini"), KL_CODE("mmd"), KL_CODE("dot"),
    KL_CODE("gml"), KL_CODE("xmi"), KL_CODE("uml"),
    KL_CODE("java"), KL_CODE("scss"), KL_CODE("less"), KL_CODE("bash"), KL_CODE("psm1"),
    KL_CODE("psd1"), KL_CODE("json"), KL_CODE("toml"), KL_CODE("yaml"), KL_CODE("xslt"),
    KL_CODE("wsdl"), KL_CODE("atom"), KL_CODE("conf"), KL_CODE("puml"), KL_CODE("gexf"),
    KL_CODE("bpmn"), KL_CODE("xmi2"), KL_CODE("uxml"),
    KL_CODE("xhtml"), KL_CODE("plist"), KL_CODE("xgmml"), KL_CODE("bpmn2"), KL_CODE("bouml"),
    KL_CODE("reqif"),
    KL_CODE("mermaid"), KL_CODE("graphml"), KL_CODE("graffle"), KL_CODE("plantuml"),
#undef KL_CODE
};

constexpr std::size_t kRuleCount = std::size(kSpecs);

// Sorted by packed key at compile time, searched by bisection: a handful of integer
// comparisons per call, no hashing, no allocation.
constexpr auto kRules = [] {
  std::array<Rule, kRuleCount> t{};
  for (std::size_t i = 0; i < kRuleCount; ++i)
    t[i] = Rule{pack(kSpecs[i].ext), kSpecs[i].test, kSpecs[i].kind, kSpecs[i].group};
  std::sort(t.begin(), t.end());
  return t;
}();

// After sorting, equal keys sit side by side, so comparing neighbours finds every duplicate. Two
// rows for one extension would leave the chosen kind to the order in which the sort happened to
// put them.
static_assert([] {
  for (std::size_t i = 1; i < kRuleCount; ++i)
    if (kRules[i - 1].key == kRules[i].key) return false;
  return true;
}(), "an extension is listed twice");

// The rule of an extension, lower-casing ASCII letters only; null when it has none.
const Rule* find_rule(std::string_view ext) {
  // The length limit also keeps the shift below at 56 bits or less.
  if (ext.empty() || ext.size() > kMaxExt) return nullptr;
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < ext.size(); ++i) {
    auto c = std::uint8_t(ext[i]);
    // Packed, "md" followed by a zero byte has the same key as "md".
    if (c == 0) return nullptr;  // would alias a shorter extension
    if (c >= 'A' && c <= 'Z') c = std::uint8_t(c + ('a' - 'A'));
    key |= std::uint64_t(c) << (8 * i);
  }
  // lower_bound gives the first key not below the wanted one, which for an unlisted extension is a
  // neighbour or the end; both cases must be ruled out before the row is used.
  auto it = std::lower_bound(kRules.begin(), kRules.end(), key,
                             [](const Rule& r, std::uint64_t k) { return r.key < k; });
  if (it == kRules.end() || it->key != key) return nullptr;
  return &*it;
}

bool starts(std::span<const std::uint8_t> h, std::initializer_list<std::uint8_t> magic) {
  if (h.size() < magic.size()) return false;
  return std::equal(magic.begin(), magic.end(), h.begin());
}

// The length is checked first, so a head too short for the text fails without being read past its
// end.
bool ascii_at(std::span<const std::uint8_t> h, std::size_t off, std::string_view s) {
  return h.size() >= off + s.size() && std::memcmp(h.data() + off, s.data(), s.size()) == 0;
}

// Confirms an extension's claim. A head too short for its signature fails like a wrong one, and an
// empty head passes only Test::None.
bool passes(Test t, std::span<const std::uint8_t> h) {
  switch (t) {
    case Test::None: return true;
    case Test::Pdf: return ascii_at(h, 0, "%PDF");
    case Test::Png: return starts(h, {0x89, 0x50, 0x4E, 0x47});
    case Test::Jpeg: return starts(h, {0xFF, 0xD8, 0xFF});
    case Test::Gif: return ascii_at(h, 0, "GIF8");
    case Test::Bmp: return ascii_at(h, 0, "BM");
    case Test::Tiff:
      // The two byte orders of TIFF: "II" with 42 stored little-endian, "MM" with 42 stored
      // big-endian.
      return starts(h, {0x49, 0x49, 0x2A, 0x00}) || starts(h, {0x4D, 0x4D, 0x00, 0x2A});
    case Test::Jxl:
      // JPEG XL comes either as a bare codestream, beginning FF 0A, or inside a box container,
      // recognised by its signature box or by an ftyp box with the "jxl " brand.
      return starts(h, {0xFF, 0x0A}) ||
             starts(h, {0x00, 0x00, 0x00, 0x0C, 0x4A, 0x58, 0x4C, 0x20, 0x0D, 0x0A, 0x87, 0x0A}) ||
             (h.size() > 12 && ascii_at(h, 4, "ftyp") && ascii_at(h, 8, "jxl "));
    case Test::Heic: return match_ftyp_brand(h, kHeicBrands);
    case Test::Avif: return match_ftyp_brand(h, kAvifBrands);
    case Test::Psd: return ascii_at(h, 0, "8BPS");
    // The search covers the whole head because a byte order mark or white space may precede the
    // first tag.
    case Test::Svg: return std::find(h.begin(), h.end(), std::uint8_t('<')) != h.end();
    case Test::Webp: return h.size() > 12 && ascii_at(h, 0, "RIFF") && ascii_at(h, 8, "WEBP");
    case Test::Zip: return ascii_at(h, 0, "PK");
    case Test::SevenZ: return starts(h, {0x37, 0x7A, 0xBC, 0xAF});
    // Six bytes are compared but seven required; the seventh differs between the RAR 4 and RAR 5
    // signatures, so either passes.
    case Test::Rar: return h.size() >= 7 && starts(h, {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07});
    case Test::Ole: return starts(h, {0xD0, 0xCF, 0x11, 0xE0});
  }
  return false;
}

// The last step: the head alone, for unknown extensions and failed confirmations.
std::optional<EngineKind> by_magic(std::span<const std::uint8_t> h) {
  // Far fewer formats than the extension table knows: a ZIP, TIFF or BMP under an unknown
  // extension stays unrecognised.
  if (h.size() >= 4) {
    if (ascii_at(h, 0, "%PDF")) return EngineKind::Pdf;
    if (starts(h, {0x89, 0x50, 0x4E, 0x47}) || starts(h, {0xFF, 0xD8, 0xFF}) ||
        ascii_at(h, 0, "GIF8"))
      return EngineKind::Image;
  } else if (h.size() == 3 && starts(h, {0xFF, 0xD8, 0xFF})) {
    // Three bytes already hold the complete JPEG signature, so a head of exactly that length is
    // still accepted.
    return EngineKind::Image;
  }
  // Stands outside the length branches because match_ftyp_brand does its own check and refuses
  // heads under 16 bytes.
  if (match_ftyp_brand(h, kAvifBrands)) return EngineKind::Image;
  return std::nullopt;
}

bool in_group(std::string_view ext, Group g) {
  const Rule* r = find_rule(ext);
  return r && r->group == g;
}

// Reads up to kHeadSize bytes from an open descriptor, which stays the caller's to close. Whatever
// the file does not fill remains zero, so the result alone cannot tell a short file from one that
// contains zeros; read_head_checked reports the length for callers who need it.
HeadBytes read_regular(int fd) {
  HeadBytes head{};
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return head;
  std::size_t got = 0;
  while (got < kHeadSize) {
    ssize_t n = ::read(fd, head.data() + got, kHeadSize - got);
    if (n < 0 && errno == EINTR) continue;
    // End of file and a real read error both end the loop, keeping the bytes read so far.
    if (n <= 0) break;
    got += std::size_t(n);
  }
  return head;
}

}  // namespace

bool match_ftyp_brand(std::span<const std::uint8_t> head,
                      std::span<const std::string_view> brands) {
  // Sixteen bytes cover the box size, "ftyp", the major brand and the minor version, the smallest
  // box worth searching.
  if (head.size() < 16 || !ascii_at(head, 4, "ftyp")) return false;
  // Box sizes are big-endian, so the bytes are assembled by hand whatever the machine's own order.
  std::uint32_t box = (std::uint32_t(head[0]) << 24) | (std::uint32_t(head[1]) << 16) |
                      (std::uint32_t(head[2]) << 8) | std::uint32_t(head[3]);
  // A plausible box size bounds the search, so bytes of the next box are not taken for brands:
  // with a 64-byte head and a box of 24, offsets 8, 12, 16 and 20 are compared. A size under 16 or
  // beyond the head falls back to the head's length rounded down to a multiple of 4, so 18 bytes
  // give an end of 16.
  std::size_t end = (box >= 16 && box <= head.size()) ? box : (head.size() & ~std::size_t(3));
  for (std::size_t off = 8; off + 4 <= end; off += 4) {
    for (auto b : brands)
      if (b.size() == 4 && std::memcmp(head.data() + off, b.data(), 4) == 0) return true;
  }
  return false;
}

// A failed confirmation is not final. A JPEG named "png" fails the PNG test, yet by_magic still
// answers Image; a "docx" that begins with "%PDF" becomes Pdf, and one holding plain text gets no
// kind. Extensions with Test::None are settled without looking at the head.
std::optional<EngineKind> probe_kind(std::string_view ext, std::span<const std::uint8_t> head) {
  if (const Rule* r = find_rule(ext)) {
    if (passes(r->test, head)) return r->kind;
  }
  return by_magic(head);
}

// Lets a caller skip the disk read when the head cannot change the answer: false for "mp4", true
// for "png" and also for an unlisted extension, which by_magic alone can settle.
bool probe_needs_head(std::string_view ext) {
  const Rule* r = find_rule(ext);
  return !r || r->test != Test::None;
}

HeadBytes read_head(const std::string& path) {
  return read_head_at(AT_FDCWD, path.c_str());
}

// `name` is resolved against `dir_fd` and symbolic links are followed, so a link to a regular file
// is read. Every failure gives an all-zero head instead of an error.
HeadBytes read_head_at(int dir_fd, const char* name) {
  // Not-regular files are refused before opening where possible: opening a device can have
  // side effects. O_NONBLOCK keeps a FIFO that appears between the check and the open from
  // blocking; the fstat after the open decides.
  struct stat st;
  if (fstatat(dir_fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return HeadBytes{};
  int fd = openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return HeadBytes{};
  HeadBytes head = read_regular(fd);
  ::close(fd);
  return head;
}

// Unlike read_head, keeps the cases apart: a failing system call returns its errno, something
// other than a regular file returns a value without `regular` being set, and a readable file
// returns its bytes with their true length.
std::expected<HeadRead, int> read_head_checked(const std::string& path) {
  HeadRead out;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return out;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(errno);
  struct stat opened;
  // The path may have been replaced since the stat, so the type is checked again on the descriptor
  // that will actually be read.
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return out;
  }
  out.regular = true;
  while (out.length < kHeadSize) {
    ssize_t n = ::read(fd, out.bytes.data() + out.length, kHeadSize - out.length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    out.length += std::size_t(n);
  }
  ::close(fd);
  return out;
}

// These follow the table's group, not its engine kind: "jpg" and "cr2" both map to the Image kind,
// but only "jpg" is true here, while "cr2" answers to is_raw_ext. Upper-case letters match too,
// and an unlisted extension is false for all four.
bool is_image_ext(std::string_view ext) { return in_group(ext, Group::Image); }
bool is_media_ext(std::string_view ext) { return in_group(ext, Group::Media); }
bool is_raw_ext(std::string_view ext) { return in_group(ext, Group::Raw); }
bool is_diagram_ext(std::string_view ext) { return in_group(ext, Group::Diagram); }

}  // namespace kl
