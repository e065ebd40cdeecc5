/*
 * Loads libpdfium at run time and supplies what the tests build on: fixture paths, child
 * processes, file-backed documents, text conversion and PPM parsing. Library calls go through the
 * function table that pdf() fills on first use. fixture() and torture() call run() to generate
 * their files before handing out a path. FileDoc gives the library a pointer to itself for reading
 * blocks, so its descriptor has to outlast the document.
 */
#include "pdfium/pdfium_fixture.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kltest {

// The once flag makes concurrent first callers wait for a single binding. If dlopen fails, the
// exception leaves the flag unset and the next call tries again. Unresolved names are collected
// rather than thrown, and FPDF_InitLibrary runs only when there are none.
const Pdfium& pdf() {
  static Pdfium lib;
  static std::once_flag once;
  std::call_once(once, [] {
    lib.handle = dlopen(KL_PDFIUM_LIB, RTLD_NOW | RTLD_LOCAL);
    if (!lib.handle) throw std::runtime_error(std::string("dlopen: ") + dlerror());
#define KL_RESOLVE(name)                                                        \
  lib.name = reinterpret_cast<decltype(lib.name)>(dlsym(lib.handle, #name));   \
  if (!lib.name) lib.missing.push_back(#name);
    KL_PDFIUM_FUNCTIONS(KL_RESOLVE)
#undef KL_RESOLVE
    if (lib.missing.empty()) lib.FPDF_InitLibrary();
  });
  return lib;
}

// The stamp file spares later processes the generator run. A nonzero status, including the -1 that
// run() reports for a failed spawn, becomes an exception.
std::string fixture(const std::string& name) {
  static std::once_flag once;
  std::call_once(once, [] {
    if (access(KL_FIXTURES_DIR "/pdf/.stamp", F_OK) == 0) return;  // made by scripts/make-fixtures
    int status = 0;
    run({KL_SOURCE_DIR "/tests/fixtures/gen-pdf", KL_FIXTURES_DIR}, &status);
    if (status != 0) throw std::runtime_error("tests/fixtures/gen-pdf failed");
  });
  return std::string(KL_FIXTURES_DIR) + "/pdf/" + name;
}

// Checks no stamp, so the generator runs once in each process that asks for one of these files.
std::string torture(const std::string& name) {
  static std::once_flag once;
  std::call_once(once, [] {
    int status = 0;
    run({KL_SOURCE_DIR "/tests/fixtures/gen-pdf-torture", KL_FIXTURES_DIR}, &status);
    if (status != 0) throw std::runtime_error("tests/fixtures/gen-pdf-torture failed");
  });
  return std::string(KL_FIXTURES_DIR) + "/pdf-torture/" + name;
}

std::string run(const std::vector<std::string>& argv, int* status) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  // The pointers borrow from argv, which outlives the spawn call. The cast is needed because
  // posix_spawnp takes non-const strings.
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its copy of the write end, or the read loop below would never see end of
  // file.
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int st = -1;
  // Waiting comes after draining the pipe: a child with more output than the pipe holds would
  // block on its write and never exit.
  if (rc == 0) waitpid(pid, &st, 0);
  // -1 stands for a failed spawn or a child ended by a signal.
  if (status) *status = (rc == 0 && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

FileDoc::FileDoc(const std::string& path, const char* password) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = FPDF_ERR_FILE;
    return;
  }
  off_t len = lseek(fd_, 0, SEEK_END);
  access_.m_FileLen = static_cast<unsigned long>(len);
  access_.m_GetBlock = &FileDoc::get_block;
  access_.m_Param = this;
  doc_.reset(pdf().FPDF_LoadCustomDocument(&access_, password));
  error_ = doc_ ? 0 : pdf().FPDF_GetLastError();
}

// The document is closed before the descriptor, so a block read during closing still works. Left
// to member destruction, doc_ would be released only after this body had closed the file.
FileDoc::~FileDoc() {
  doc_.reset();
  if (fd_ >= 0) close(fd_);
}

// Loops because pread may return fewer bytes than asked. End of file or an error before the block
// is full returns 0, which signals failure. The counters include failed requests.
int FileDoc::get_block(void* param, unsigned long pos, unsigned char* buf, unsigned long size) {
  auto* self = static_cast<FileDoc*>(param);
  ++self->reads_;
  self->bytes_read_ += size;
  unsigned long done = 0;
  while (done < size) {
    ssize_t n = pread(self->fd_, buf + done, size - done, static_cast<off_t>(pos + done));
    if (n <= 0) return 0;
    done += static_cast<unsigned long>(n);
  }
  return 1;
}

std::string utf16_to_utf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F
    // 98 80. An unpaired surrogate falls through to the three-byte form.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string utf8_to_utf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    char32_t c;
    // The lead byte alone decides the sequence length, so the input is expected to be well-formed
    // UTF-8.
    int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k <= extra && i + static_cast<size_t>(k) < s.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0x3F);
    i += static_cast<size_t>(extra) + 1;
    if (c >= 0x10000) {
      // The reverse split: 0x1F600 leaves 0xF600, whose upper bits 0x3D give D83D and lower ten
      // bits 0x200 give DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::u16string bounded_text(FPDF_TEXTPAGE text, double left, double top, double right,
                            double bottom) {
  int n = pdf().FPDFText_GetBoundedText(text, left, top, right, bottom, nullptr, 0);
  if (n <= 0) return {};
  // The extra unit leaves room for a terminator, and the copy below stops at the first zero or at
  // the returned count.
  std::vector<unsigned short> buf(static_cast<size_t>(n) + 1);
  int got = pdf().FPDFText_GetBoundedText(text, left, top, right, bottom, buf.data(), n + 1);
  std::u16string s;
  for (int i = 0; i < got && buf[static_cast<size_t>(i)]; ++i) s.push_back(static_cast<char16_t>(buf[static_cast<size_t>(i)]));
  return s;
}

Image parse_ppm(const std::string& data) {
  Image img;
  std::istringstream in(data);
  std::string magic;
  int maxval = 0;
  in >> magic >> img.width >> img.height >> maxval;
  // Exactly one whitespace byte separates the header from the pixels. Skipping more could swallow
  // pixel bytes that look like whitespace.
  in.get();
  if (magic != "P6" || maxval != 255) return {};
  size_t n = static_cast<size_t>(img.width) * img.height * 3;
  img.rgb.resize(n);
  in.read(reinterpret_cast<char*>(img.rgb.data()), static_cast<std::streamsize>(n));
  // Truncated data gives an empty Image. A 612 by 792 page needs 1,454,112 bytes.
  if (static_cast<size_t>(in.gcount()) != n) return {};
  return img;
}

}  // namespace kltest

// Under the address sanitizer: fontconfig keeps a small cache for the life of the process,
// which the leak checker would report at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
