/*
 * Unpacks a zip update package into a staging folder and refuses one that breaks the limits on
 * names, sizes or program format. One road yields a single program, one the contents of its lib
 * folder, one a whole tree with the program set apart. They read entries through PackageZip and
 * write them through write_entry, and failures travel up as finished message text in
 * std::expected. A sidecar file holding the package digest is written after the files, so a later
 * call that finds a matching one can skip the unpacking; without it the work starts again from the
 * package.
 */
#include "updater/package_checks.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "updater/package_zip.hpp"
#include "base/app_error.hpp"

namespace kl {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kProgramBuffer = 256 * 1024;
constexpr std::size_t kFileBuffer = 8 * 1024;

// The copy buffer of a file entry: small files keep a small one, large ones copy in few calls.
std::size_t file_buffer(std::uint64_t size) {
  // The extra byte leaves room for the one byte that a copy may read past the declared size. An
  // entry of 100 bytes gets 8192, one of 20,000 gets 20,001 and one of 1 MiB gets 262,144.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(size + 1, kFileBuffer, kProgramBuffer));
}

// Values of the e_machine field in an ELF header, which check_elf_image reads at offset 18.
constexpr std::uint16_t kEmX86_64 = 62;
constexpr std::uint16_t kEm386 = 3;
constexpr std::uint16_t kEmAArch64 = 183;

// Folds ASCII letters whatever the locale is; bytes of multi-byte UTF-8 characters pass through
// unchanged.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  // Equal lengths let one index serve both views in the loop below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Reads errno, so it has to run before another call that may change it, such as close.
std::string os_error() {
  return os_error_words(errno);
}

// Built byte by byte, so neither the alignment of p nor the byte order of the host matters: 3E 00
// gives 62.
std::uint16_t le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint64_t le64(const unsigned char* p) {
  std::uint64_t v = 0;
  // Starts at the highest byte and shifts it up, so 40 followed by seven zero bytes gives 64.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// A missing file is no error here, and a link is removed itself rather than its target.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}
void checks_remove_tree_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that cannot be opened gives no text, which sidecar_matches treats like a wrong digest.
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

bool sidecar_matches(const fs::path& sidecar, std::string_view digest) {
  auto text = read_text(sidecar);
  return text && same_hash_text(*text, digest);
}

// A fresh output file: an old file or link at the path is removed first and the new one is
// created exclusively, never through a link. The mode is set exactly (no umask).
std::expected<int, std::string> create_output(const fs::path& path, mode_t mode) {
  // The old name has to go first, because the exclusive open below fails on an existing one.
  // ENOENT just means there was nothing to remove.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(os_error());
  // The mode given to open is cut by the umask: under 077 a 0755 file would come out as 0700.
  if (::fchmod(fd, mode) != 0) {
    // Taken before close, which may overwrite errno.
    std::string e = os_error();
    ::close(fd);
    return std::unexpected(e);
  }
  return fd;
}

// The program gets its execute bits even when the archive records no Unix mode for it.
mode_t output_mode(const PackageEntry& e, bool program) {
  return program || e.executable() ? 0755 : 0644;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    // An empty part in the middle keeps its slash, so "a//b" split at slashes and joined again is
    // still "a//b". check_update_package relies on this when it compares names.
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// A path to be written must stay below its folder: no drive, root or "..".
bool writable_relative(const std::vector<std::string>& parts) {
  // An empty list would name the folder itself. The ".." test matters although enclosed_path has
  // run, since callers cut leading parts off: "x/lib/../../y" stays inside the package, but what
  // follows "lib" is "../../y" and would climb out of the staging folder.
  if (parts.empty()) return false;
  for (const auto& p : parts)
    if (p == "..") return false;
  // Cutting a prefix can also bring a drive-like part to the front, as in "lib/C:/x".
  if (parts.front().ends_with(':')) return false;
  return true;
}

fs::path join_parts(const fs::path& base, const std::vector<std::string>& parts) {
  fs::path out = base;
  // Appending an absolute path would replace the base, so parts must be single components without
  // a leading slash, as enclosed_path yields them.
  for (const auto& p : parts) out /= p;
  return out;
}

// The messages of one unpacking operation, so that write_entry can serve several callers. The
// three views are format strings with one placeholder for the error; incomplete is used as it
// stands and owns its text because one caller formats a file name into it.
struct CopyTexts {
  std::string_view create;  // "创建…失败: {}"
  std::string_view copy;    // "解压…失败: {}"
  std::string_view flush;   // "写入…失败: {}"
  std::string incomplete;   // "…不完整"
};

// Writes one entry to `out` with the texts of its operation; the copy stops one byte past
// the declared size.
std::expected<void, std::string> write_entry(const PackageZip& zip, std::uint64_t index,
                                             const PackageEntry& entry, const fs::path& out,
                                             mode_t mode, std::size_t buffer,
                                             const CopyTexts& texts) {
  // On a failure after this point the partial file stays on disk. The callers cope by leaving no
  // sidecar, or by removing the output.
  auto fd = create_output(out, mode);
  if (!fd) return std::unexpected(fmt::format(fmt::runtime(texts.create), fd.error()));
  EntryCopy c = zip.copy_to(index, entry, *fd, buffer);
  ::close(*fd);
  // The format text arrives in a variable, hence fmt::runtime. Read and write errors share the
  // copy message; a flush error has its own.
  if (c.read_error) return std::unexpected(fmt::format(fmt::runtime(texts.copy), *c.read_error));
  if (c.write_error) return std::unexpected(fmt::format(fmt::runtime(texts.copy), *c.write_error));
  if (c.flush_error) return std::unexpected(fmt::format(fmt::runtime(texts.flush), *c.flush_error));
  // Catches both directions: for a declared size of 100, data that ends at 90 and data that runs
  // on to the 101st byte both differ.
  if (c.copied != entry.size) return std::unexpected(texts.incomplete);
  return {};
}

std::expected<void, std::string> check_method(const PackageEntry& e) {
  if (!e.method_supported) return std::unexpected(fmt::format("不支持的压缩方式：{}", e.method));
  return {};
}

std::expected<void, std::string> check_program_entry(const PackageEntry& e) {
  // Tested before the method, so that an encrypted package gets its own message.
  if (e.encrypted) return std::unexpected("不支持加密的更新包");
  if (auto m = check_method(e); !m) return m;
  // Judges the size the archive declares, before an output file exists; write_entry later holds
  // the data to it.
  if (e.size < kMinProgramSize || e.size > kMaxProgramSize)
    return std::unexpected(fmt::format("更新包内 exe 大小异常：{} 字节", e.size));
  return {};
}

// Looks at each component, so the name counts at whatever depth it occurs.
bool has_component(const std::vector<std::string>& parts, std::string_view name) {
  for (const auto& p : parts)
    if (iequals(p, name)) return true;
  return false;
}

// The entry's facts with the checks every walk makes: a non-folder entry must be a regular
// file with an enclosed name.
struct Walked {
  PackageEntry entry;
  std::vector<std::string> parts;  // empty for folders
};

std::expected<Walked, std::string> walk_entry(const PackageZip& zip, std::uint64_t i) {
  auto e = zip.entry(i);
  if (!e) return std::unexpected(e.error());
  Walked w{std::move(*e), {}};
  // Folder entries leave before the name check, with empty parts. Callers skip them and create the
  // parent folders of the files they write.
  if (w.entry.folder) return w;
  auto parts = enclosed_path(w.entry.name);
  // A name such as "." is enclosed but has no components left, so there would be no file to write.
  if (!parts || parts->empty() || !w.entry.regular()) return std::unexpected("更新包包含非法路径");
  w.parts = std::move(*parts);
  return w;
}

}  // namespace

bool same_hash_text(std::string_view a, std::string_view b) {
  return iequals(trim_utf8_white_space(a), trim_utf8_white_space(b));
}

void write_hash_sidecar(const fs::path& sidecar, std::string_view digest) {
  std::string text(trim_utf8_white_space(digest));
  for (char& c : text) c = lower(c);
  // Failing to write costs a repeated unpacking at most, because a missing or cut-off digest does
  // not match next time.
  std::ofstream out(sidecar, std::ios::binary | std::ios::trunc);
  out << text;
}

bool is_main_exe_name(std::string_view file_name) {
  return iequals(file_name, kProgramFileName);
}

bool is_program_entry(std::string_view file_name, std::optional<std::uint32_t> unix_mode) {
  // The expected name is enough by itself, so packages without Unix modes work too.
  if (is_main_exe_name(file_name)) return true;
  if (!unix_mode) return false;
  std::uint32_t type = *unix_mode & S_IFMT;
  // A mode whose type bits are zero counts as a regular file.
  bool regular = type == 0 || type == S_IFREG;
  // With mode 0100755 "tool" qualifies, while "tool.sh" and "libx.so" fail on the dot; with
  // 0100644 "tool" fails as well.
  return regular && (*unix_mode & 0111) != 0 && file_name.find('.') == std::string_view::npos;
}

std::optional<std::vector<std::string>> enclosed_path(std::string_view name) {
  // Path calls that take a C string stop at a NUL, so the name opened would differ from the name
  // checked.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  std::vector<std::string> parts;
  int depth = 0;
  std::size_t start = 0;
  bool first = true;
  // The "<=" gives a name ending in a slash one last round with an empty part, which is dropped
  // below.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (first && part.ends_with(':')) return std::nullopt;  // a drive
    first = false;
    if (part == "..") {
      // depth counts the folders entered so far. "a/../b" goes 1, 0, 1 and passes; "a/../../b"
      // meets its second ".." at 0 and is refused. Accepted ".." parts stay in the list, so
      // whoever writes to such a path must run writable_relative first.
      if (depth == 0) return std::nullopt;
      --depth;
      parts.emplace_back(part);
    } else if (!part.empty() && part != ".") {
      ++depth;
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  return parts;
}

// Reads just the 64 bytes of a 64-bit ELF header after bounding the file size. The class is tested
// before the machine, so a 32-bit file gets the architecture message whatever processor it names.
std::expected<void, std::string> check_elf_image(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(fmt::format("读取新版本文件失败: {}", os_error()));
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < kMinProgramSize || size > kMaxProgramSize)
    return std::unexpected(fmt::format("新版本 exe 大小异常：{} 字节", size));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("打开新版本文件失败: {}", os_error()));
  std::array<unsigned char, 64> h{};
  std::size_t got = 0;
  // read may deliver fewer bytes than asked, so the loop collects until the header is full; a call
  // interrupted by a signal is repeated.
  while (got < h.size()) {
    ssize_t n = ::read(fd, h.data() + got, h.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  std::string read_error = got < h.size() ? os_error() : std::string();
  ::close(fd);
  if (got < h.size()) return std::unexpected(fmt::format("读取新版本文件失败: {}", read_error));
  if (h[0] != 0x7f || h[1] != 'E' || h[2] != 'L' || h[3] != 'F')
    return std::unexpected("新版本不是 ELF 可执行文件");
  auto refuse = [](std::string_view found) {
    return std::unexpected(fmt::format(
        "更新包的位数与当前程序不一致（包里是 {}，当前是 {}），已拒绝安装", found, "64 位"));
  };
  const unsigned char elf_class = h[4], data = h[5];
  if (elf_class == 1) return refuse("32 位");
  // Data encoding 1 is little-endian, which le16 and le64 below depend on.
  if (elf_class != 2 || data != 1) return std::unexpected("新版本的 ELF 头损坏");
  std::uint16_t type = le16(&h[16]);
  // Position-independent executables carry type 3 just like shared objects, so both types have to
  // pass.
  if (type != 2 && type != 3) return std::unexpected("新版本的 ELF 头损坏");  // ET_EXEC, ET_DYN
  std::uint64_t phoff = le64(&h[32]);
  // The ELF header itself fills the first 64 bytes, so a program header table cannot start
  // earlier; one that follows it directly has the offset 64.
  if (phoff < 64 || phoff > 4096) return std::unexpected("新版本的 ELF 头位置异常");
  std::uint16_t machine = le16(&h[18]);
  if (machine == kEmX86_64) return {};
  if (machine == kEmAArch64) return refuse("ARM64");
  if (machine == kEm386) return refuse("32 位");
  return refuse("未知架构");
}

// Walks the whole package before writing, so an illegal path or a second program refuses it while
// exe is still untouched. Does not clean up after a failed write or image check;
// prepare_exe_package does.
std::expected<void, std::string> extract_single_exe(const fs::path& package, const fs::path& exe) {
  auto zip = PackageZip::open(package);
  if (!zip) return std::unexpected(zip.error());
  std::optional<std::uint64_t> found;
  std::string found_name;
  for (std::uint64_t i = 0; i < zip->count(); ++i) {
    auto w = walk_entry(*zip, i);
    if (!w) return std::unexpected(w.error());
    if (w->entry.folder) continue;
    // An executable helper without a dot in its name, such as "lib/helper", would otherwise count
    // as a second program.
    if (has_component(w->parts, "lib")) continue;
    if (!is_program_entry(w->parts.back(), w->entry.unix_mode)) continue;
    if (found) return std::unexpected("更新包内程序 exe 数量不是 1");
    found = i;
    found_name = w->parts.back();
  }
  if (!found) return std::unexpected("更新包内没有程序 exe");
  // Another name is logged and accepted; the output goes to exe either way.
  if (!is_main_exe_name(found_name))
    log_diag("更新包内的 exe 叫 {}，与预期的 {} 不一致（已按包内实际文件解出）", found_name,
             kProgramFileName);
  auto e = zip->entry(*found);
  if (!e) return std::unexpected(e.error());
  if (auto c = check_program_entry(*e); !c) return c;
  auto written = write_entry(*zip, *found, *e, exe, 0755, kProgramBuffer,
                             {"创建新版本文件失败: {}", "解压新版本失败: {}", "写入新版本失败: {}",
                              "更新包内 exe 数据不完整"});
  if (!written) return written;
  return check_elf_image(exe);
}

// Reuses an earlier exe when its sidecar matches the package digest, otherwise extracts it. Either
// way the image is checked, and a failed check leads to one more extraction before the error is
// final.
std::expected<void, std::string> prepare_exe_package(const fs::path& package, const fs::path& exe,
                                                     const fs::path& sidecar,
                                                     std::string_view digest) {
  auto sidecar_text = read_text(sidecar);
  bool keep = false;
  std::error_code ec;
  // symlink_status does not follow links, so a link at exe is not kept, even when it points to a
  // good program.
  auto st = fs::symlink_status(exe, ec);
  if (!ec && fs::is_regular_file(st)) {
    auto len = fs::file_size(exe, ec);
    if (!ec) {
      // The minimum size weeds out a truncated file whose sidecar still matches. Such a file stays
      // here and is replaced by create_output during the rebuild.
      if (len >= kMinProgramSize && sidecar_text && same_hash_text(*sidecar_text, digest))
        keep = true;
      else if (len >= kMinProgramSize)
        remove_quietly(exe);
    }
  }
  // Writes the sidecar after a successful extraction and removes both files after a failed one, so
  // that no digest is left beside a broken exe.
  auto rebuild = [&]() -> std::expected<void, std::string> {
    auto r = extract_single_exe(package, exe);
    if (!r) {
      remove_quietly(exe);
      remove_quietly(sidecar);
      return r;
    }
    write_hash_sidecar(sidecar, digest);
    return {};
  };
  if (!keep)
    if (auto r = rebuild(); !r) return r;
  // The sidecar speaks for the package, not for the present contents of exe, so a kept file that
  // was damaged since is noticed here and extracted afresh.
  if (check_elf_image(exe)) return {};
  remove_quietly(exe);
  remove_quietly(sidecar);
  if (auto r = rebuild(); !r) return r;
  return check_elf_image(exe);
}

std::expected<bool, std::string> extract_runtime_libs(const fs::path& package,
                                                      const fs::path& staging,
                                                      const fs::path& sidecar,
                                                      std::string_view digest) {
  const fs::path lib = staging / "lib";
  std::error_code ec;
  // Both conditions count: a matching digest is worth nothing once the folder is gone or has been
  // replaced by a link.
  if (sidecar_matches(sidecar, digest) && fs::is_directory(fs::symlink_status(lib, ec)))
    return true;
  checks_remove_tree_quietly(lib);
  // Removed before the first file is written, so a run that breaks off leaves no sidecar and the
  // next call starts over.
  remove_quietly(sidecar);
  auto zip = PackageZip::open(package);
  if (!zip) return std::unexpected(zip.error());
  std::uint64_t files = 0, total = 0;
  for (std::uint64_t i = 0; i < zip->count(); ++i) {
    auto w = walk_entry(*zip, i);
    if (!w) return std::unexpected(w.error());
    if (w->entry.folder) continue;
    // Finds the first "lib" at whatever depth: "app/lib/x/y.so" gives at = 1 and lands in staging
    // as "lib/x/y.so".
    std::size_t at = 0;
    while (at < w->parts.size() && !iequals(w->parts[at], "lib")) ++at;
    if (at == w->parts.size()) continue;
    std::vector<std::string> rel(w->parts.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                                 w->parts.end());
    // A file that is itself called "lib" has nothing after it and is skipped.
    if (rel.empty()) continue;
    if (!writable_relative(rel)) return std::unexpected("更新包内运行库路径非法");
    const PackageEntry& e = w->entry;
    // Tested before the write, so the 512th file passes and the 513th is refused.
    if (files >= kMaxLibFiles)
      return std::unexpected(fmt::format("更新包内运行库文件数超过上限（{}）", kMaxLibFiles));
    if (e.size > kMaxLibFileSize)
      return std::unexpected(fmt::format("运行库文件过大（{}，{} 字节）", rel.back(), e.size));
    // Saturates instead of wrapping, so a huge sum cannot slip under the limit as a small one.
    total = total > UINT64_MAX - e.size ? UINT64_MAX : total + e.size;
    if (total > kMaxLibTotal) return std::unexpected("更新包内运行库总大小超过上限");
    if (auto m = check_method(e); !m) return std::unexpected(m.error());
    fs::path out = join_parts(lib, rel);
    fs::create_directories(out.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("创建运行库目录失败: {}", os_error_words(ec)));
    auto written =
        write_entry(*zip, i, e, out, output_mode(e, false), file_buffer(e.size),
                    {"创建运行库文件失败: {}", "解压运行库失败: {}", "写入运行库失败: {}",
                     fmt::format("运行库文件不完整（{}）", rel.back())});
    if (!written) return std::unexpected(written.error());
    ++files;
  }
  // Without library files no sidecar is written, so the next call reads the package again and
  // reports false again.
  if (files > 0) {
    write_hash_sidecar(sidecar, digest);
    return true;
  }
  checks_remove_tree_quietly(lib);
  return false;
}

// Works in two passes over the package. The first picks the main program by entry names alone, the
// second writes it to exe and its neighbours to "tree", with the folder around the program cut
// off. An early refusal may leave files behind, but no sidecar, so the next call clears them.
std::expected<void, std::string> check_update_package(const fs::path& package,
                                                      const fs::path& staging, const fs::path& exe,
                                                      const fs::path& sidecar,
                                                      std::string_view digest) {
  const fs::path tree = staging / "tree";
  std::error_code ec;
  if (sidecar_matches(sidecar, digest) && fs::is_directory(fs::symlink_status(tree, ec)) &&
      fs::is_regular_file(fs::symlink_status(exe, ec)))
    return {};
  checks_remove_tree_quietly(tree);
  remove_quietly(sidecar);
  remove_quietly(exe);
  auto zip = PackageZip::open(package);
  if (!zip) return std::unexpected(zip.error());

  struct Candidate {
    std::vector<std::string> parts;  // split at "/" and "\"
    std::string folder;              // the parts before the last, joined
  };
  // Unlike enclosed_path this keeps empty and "." parts, so joining them gives back the entry's
  // own name with forward slashes.
  auto split = [](std::string_view name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
      std::size_t end = name.find_first_of("/\\", start);
      if (end == std::string_view::npos) end = name.size();
      parts.emplace_back(name.substr(start, end - start));
      start = end + 1;
    }
    return parts;
  };
  // macOS archivers put metadata in a folder of this name; its entries neither compete for the
  // main program nor get written.
  auto in_macosx = [](const std::vector<std::string>& parts) {
    for (const auto& p : parts)
      if (iequals(p, "__MACOSX")) return true;
    return false;
  };
  std::vector<Candidate> candidates;
  for (std::uint64_t i = 0; i < zip->count(); ++i) {
    auto e = zip->entry(i);
    if (!e) return std::unexpected(e.error());
    if (e->folder) continue;
    auto parts = split(e->name);
    if (in_macosx(parts)) continue;
    if (!is_program_entry(parts.back(), e->unix_mode)) continue;
    std::vector<std::string> folder(parts.begin(), parts.end() - 1);
    candidates.push_back({parts, joined(folder)});
  }
  // Points into candidates, which must not grow from here on.
  const Candidate* main = nullptr;
  std::size_t named = 0;
  for (const auto& c : candidates)
    if (is_main_exe_name(c.parts.back())) {
      if (!main) main = &c;
      ++named;
    }
  if (named > 1) return std::unexpected(fmt::format("更新包内有多份 {}", kProgramFileName));
  if (!main) {
    if (candidates.empty()) return std::unexpected("更新包内没有主程序");
    // Without the expected name the program nearest the root wins: "app/tool" beats
    // "app/bin/helper". Two at the same smallest depth leave the choice open and refuse the
    // package.
    std::size_t depth = SIZE_MAX;
    for (const auto& c : candidates) depth = std::min(depth, c.parts.size());
    for (const auto& c : candidates) {
      if (c.parts.size() != depth) continue;
      if (main) return std::unexpected("更新包内无法确定主程序（exe 不止一个）");
      main = &c;
    }
  }
  if (main->parts.size() != 1 && main->parts.size() != 2)
    return std::unexpected("主程序必须在压缩包根目录或唯一的一层文件夹下");
  // Programs in other folders are allowed and treated as ordinary files; folder names are compared
  // without ASCII case.
  for (const auto& c : candidates)
    if (&c != main && iequals(c.folder, main->folder))
      return std::unexpected(fmt::format("更新包内主程序所在目录还有别的 exe：{}", c.parts.back()));
  const std::string main_path = joined(main->parts);
  // Holds "app" for "app/kestrolane" and is empty for a program in the root.
  const std::vector<std::string> prefix(main->parts.begin(), main->parts.end() - 1);
  // The folder exists even for a package that holds nothing but the program, so that its
  // sidecar can vouch for it next time.
  fs::create_directories(tree, ec);
  if (ec) return std::unexpected(fmt::format("创建目录失败: {}", os_error_words(ec)));

  std::uint64_t files = 0, total = 0;
  for (std::uint64_t i = 0; i < zip->count(); ++i) {
    auto w = walk_entry(*zip, i);
    if (!w) return std::unexpected(w.error());
    if (w->entry.folder) continue;
    if (in_macosx(split(w->entry.name))) continue;
    const PackageEntry& e = w->entry;
    std::string slashed = e.name;
    for (char& c : slashed)
      if (c == '\\') c = '/';
    // Both sides use forward slashes, so an entry written with backslashes is still recognised.
    const bool is_main = slashed == main_path;
    std::vector<std::string> rel;
    if (is_main) {
      // The program is stored under this fixed name in messages and checks; its real target is
      // exe.
      rel = {std::string(kProgramFileName)};
    } else {
      const auto& parts = w->parts;
      // Entries outside the program's folder are left out without an error. With the prefix "app",
      // "readme" is dropped and "app/data/x" becomes "data/x".
      if (parts.size() <= prefix.size() || !std::equal(prefix.begin(), prefix.end(), parts.begin()))
        continue;
      rel.assign(parts.begin() + static_cast<std::ptrdiff_t>(prefix.size()), parts.end());
    }
    // "app/../x" passes walk_entry, but without its prefix it would be "../x" and leave the tree.
    if (!writable_relative(rel)) return std::unexpected("更新包内路径非法");
    if (e.encrypted) return std::unexpected("不支持加密的更新包");
    if (auto m = check_method(e); !m) return std::unexpected(m.error());
    fs::path out;
    if (is_main) {
      if (e.size < kMinProgramSize || e.size > kMaxProgramSize)
        return std::unexpected(fmt::format("更新包内 exe 大小异常：{} 字节", e.size));
      out = exe;
    } else {
      // The program has its own size range and counts towards neither the number of files nor the
      // total.
      if (files + 1 > kMaxTreeFiles)
        return std::unexpected(fmt::format("更新包内文件数超过上限（{}）", kMaxTreeFiles));
      if (e.size > kMaxTreeFileSize)
        return std::unexpected(fmt::format("更新包内文件过大（{}，{} 字节）", joined(rel), e.size));
      total = total > UINT64_MAX - e.size ? UINT64_MAX : total + e.size;
      if (total > kMaxTreeTotal) return std::unexpected("更新包解压后总大小超过上限");
      out = join_parts(tree, rel);
    }
    fs::create_directories(out.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("创建目录失败: {}", os_error_words(ec)));
    // When two entries share a path the later one replaces the earlier, since create_output
    // unlinks the old file; both count towards the limits.
    auto written = write_entry(
        *zip, i, e, out, output_mode(e, is_main), file_buffer(e.size),
        {"创建文件失败: {}", "解压更新包失败: {}", "写入文件失败: {}", "更新包内文件数据不完整"});
    if (!written) return std::unexpected(written.error());
    if (!is_main) ++files;
  }
  if (!fs::is_regular_file(fs::symlink_status(exe, ec)))
    return std::unexpected("更新包内没有主程序");
  if (auto c = check_elf_image(exe); !c) return c;
  // Comes last, after the image check, because its presence makes the next call return at once.
  write_hash_sidecar(sidecar, digest);
  return {};
}

}  // namespace kl
