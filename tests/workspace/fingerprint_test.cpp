/*
 * Checks file fingerprints against sources outside the code under test: OpenSSL over bytes in
 * memory, the sha256sum program, stat, and file times set by hand. Files up to a threshold are
 * hashed whole and larger ones by samples, so the tests sit exactly on that edge and one byte past
 * it. The rest covers files that are refused, short reads, the newline search and the force-probe
 * flag. The tests run touch, truncate, mv and sha256sum through the shell, so those programs must
 * be installed.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/file_helpers.hpp"
#include "temp_dir.hpp"
#include "text/file_fingerprint.hpp"

namespace kl::testing {
namespace {

std::string sha256_hex(std::string_view bytes) {
  unsigned char d[32];
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &len, EVP_sha256(), nullptr);
  std::string s;
  for (unsigned i = 0; i < len; ++i) s += fmt::format("{:02x}", d[i]);
  return s;
}

// The digest `sha256sum` prints for the file.
std::string sha256sum_tool(const std::string& path) {
  // Room for the 64 hex digits only; the file name that sha256sum prints after them is left
  // unread. If the tool fails, the result is short or empty and the comparison fails.
  std::string out(64, '\0');
  FILE* p = ::popen(("sha256sum '" + path + "'").c_str(), "r");
  if (!p) return {};
  std::size_t n = std::fread(out.data(), 1, out.size(), p);
  ::pclose(p);
  out.resize(n);
  return out;
}

// Repeatable bytes that depend on their position. With i * 131 alone the pattern would repeat
// every 256 bytes, and a sample read 256 bytes off would hash the same; i / 977 breaks that up.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return s;
}

// Device and inode in hex: device 0x801 and inode 255 give "801:ff".
std::string identity_of(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return fmt::format("{:x}:{:x}", static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
}

class Fingerprint : public TempDirTest {};

TEST_F(Fingerprint, UpToTheThresholdTheWholeFileIsHashed) {
  // An empty file, a small one and the threshold itself, 17 × 16384 = 278528 bytes.
  for (std::size_t n : {std::size_t(0), std::size_t(5), std::size_t(278528)}) {
    const std::string bytes = pattern(n);
    const std::string path = put("f" + std::to_string(n), bytes);
    auto fp = fingerprint_path(path);
    ASSERT_TRUE(fp) << fp.error().message;
    EXPECT_EQ(fp->sample_hash, sha256_hex(bytes));
    EXPECT_EQ(fp->sample_hash, *sha256_file_hex(path));
    EXPECT_EQ(fp->sample_hash, sha256sum_tool(path));
    EXPECT_EQ(fp->size, n);
    EXPECT_EQ(fp->identity, identity_of(path));
  }
}

TEST_F(Fingerprint, LargerFilesAreSampledSeventeenTimes) {
  const std::string bytes = pattern(278529);
  const std::string path = put("big", bytes);
  std::string stream;
  for (std::uint64_t i = 0; i < 17; ++i) {
    // Spreads the starts evenly, rounding down: sample 1 starts at 16384, sample 15 at 245760 and
    // sample 16 at 262145. The last one therefore ends exactly at the end of the file, 262145 +
    // 16384 = 278529.
    std::uint64_t off = i * (278529 - 16384) / 16;
    // Each sample is preceded by its offset as eight bytes, lowest first: 16384 is 0x4000 and goes
    // in as 00 40 and six zeros.
    for (int b = 0; b < 8; ++b) stream.push_back(static_cast<char>((off >> (8 * b)) & 0xff));
    stream += bytes.substr(off, 16384);
  }
  // 17 × (8 + 16384) = 278664.
  EXPECT_EQ(stream.size(), 278664u);
  EXPECT_EQ(16 * (278529 - 16384) / 16, 262145);
  auto fp = fingerprint_path(path);
  ASSERT_TRUE(fp);
  EXPECT_EQ(fp->sample_hash, sha256_hex(stream));
}

TEST_F(Fingerprint, TimesAreFileTimeUnitsAndThePositionStays) {
  const std::string path = put("t", "hello");
  struct timespec times[2] = {{1000, 123456789}, {1000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Moves off the start so that the check below can tell whether taking the fingerprint disturbs
  // the caller's position.
  ASSERT_EQ(::lseek(fd, 3, SEEK_SET), 3);
  auto fp = file_version_fingerprint(fd);
  ASSERT_TRUE(fp);
  // Counts 100 ns steps from 1601, which lies 11644473600 s before the Unix epoch. The 123456789
  // ns become 1234567 steps, with the remainder dropped.
  EXPECT_EQ(fp->last_write_time, (1000LL + 11644473600LL) * 10000000LL + 1234567);
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 3);
  ::close(fd);
}

TEST_F(Fingerprint, ChangesOfTimeSizeOrIdentityShow) {
  const std::string path = put("f", pattern(1000));
  const std::string other = put("other", pattern(1000));
  auto before = fingerprint_path(path);
  ASSERT_TRUE(before);
  // Same bytes in a second file: the hashes agree, and the identity still sets the two apart.
  auto copy = fingerprint_path(other);
  EXPECT_NE(copy->identity, before->identity);
  EXPECT_EQ(copy->sample_hash, before->sample_hash);
  EXPECT_NE(*copy, *before);

  ::usleep(20000);  // past the file system's time granularity
  ASSERT_EQ(std::system(("touch '" + path + "'").c_str()), 0);
  auto touched = fingerprint_path(path);
  EXPECT_NE(touched->last_write_time, before->last_write_time);
  EXPECT_NE(*touched, *before);

  // Takes one byte off the end, from 1000 to 999.
  ASSERT_EQ(std::system(("truncate -s -1 '" + path + "'").c_str()), 0);
  auto shorter = fingerprint_path(path);
  EXPECT_EQ(shorter->size, 999u);
  EXPECT_NE(*shorter, *touched);

  // A rename brings the other file's inode to this path, so a file replaced as a whole shows up by
  // its identity.
  ASSERT_EQ(std::system(("mv '" + other + "' '" + path + "'").c_str()), 0);
  auto moved = fingerprint_path(path);
  EXPECT_EQ(moved->identity, copy->identity);
  EXPECT_NE(*moved, *shorter);
}

TEST_F(Fingerprint, FoldersAndPipesAreRefusedWithoutWaiting) {
  auto dir = open_regular_file(tmp_.string());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().err, EISDIR);
  const std::string fifo = (tmp_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto pipe = open_regular_file(fifo);  // would block forever without O_NONBLOCK
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().message, kNotRegularFileText);
  EXPECT_FALSE(fingerprint_path(fifo));
  auto missing = fingerprint_path((tmp_ / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(app_error_from_probe_io(missing.error()).kind, AppErrorKind::NotFound);
}

TEST_F(Fingerprint, ShortReadIsUnexpectedEnd) {
  const std::string path = put("s", "abc");
  int fd = ::open(path.c_str(), O_RDONLY);
  std::string buf(5, '\0');
  // Asks for 5 bytes of a 3-byte file; getting fewer must be an error, not a shorter success.
  auto r = read_exact_at(fd, 0, buf);
  ::close(fd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ProbeIoKind::UnexpectedEof);
  EXPECT_EQ(io_error_with_context("读取文件失败：", r.error()).message, "读取文件失败：failed to fill whole buffer");
}

TEST(FindNewline, OneAndTwoByteUnits) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view buf;
    std::size_t from;
    std::string_view unit;
    int width;
    std::optional<std::size_t> want;
  };
  // Results are byte offsets, and two-byte units are compared only at even ones. The sv suffix
  // keeps the zero bytes, where a plain C string would end at the first.
  const Case cases[] = {
      {"ab\ncd\n"sv, 0, "\n"sv, 1, 2},
      {"ab\ncd\n"sv, 3, "\n"sv, 1, 5},
      {"ab\ncd\n"sv, 6, "\n"sv, 1, std::nullopt},
      {"a\0\n\0b\0"sv, 0, "\n\0"sv, 2, 2},
      {"a\0\n\0b\0"sv, 1, "\n\0"sv, 2, 2},  // odd start moves up to 2
      {"\n\0\n\0"sv, 1, "\n\0"sv, 2, 2},
      {"\0\n\0a"sv, 0, "\0\n"sv, 2, 0},
      {"a\n\0"sv, 0, "\n\0"sv, 2, std::nullopt},  // unit at an odd offset never matches
      {"a\0\n"sv, 0, "\n\0"sv, 2, std::nullopt},  // trailing odd byte never compared
  };
  for (const auto& c : cases) EXPECT_EQ(find_newline(c.buf, c.from, c.unit, c.width), c.want) << c.from;
}

// Nothing is trimmed, so "true " and " 1" count as off. So does null, which is what getenv returns
// for an unset variable.
TEST(ForceProbe, OnlyOneAndTrueInAnyCase) {
  for (const char* yes : {"1", "true", "TRUE", "True", "tRuE"}) EXPECT_TRUE(force_probe_value_enabled(yes)) << yes;
  for (const char* no : {"yes", "0", "true ", "", " 1", "truee"}) EXPECT_FALSE(force_probe_value_enabled(no)) << no;
  EXPECT_FALSE(force_probe_value_enabled(nullptr));
}

}  // namespace
}  // namespace kl::testing
