/*
 * Unpacks a zip archive while its bytes are still arriving. feed queues chunks, a worker thread
 * passes them through a state machine of local headers and entry data, and take hands out a
 * finished file by name, size and CRC. Stored, unencrypted entries go to numbered files in
 * folder_, other entries are skipped, and a header that cannot be followed ends the unpacking but
 * leaves finished files available. The queue is shared under mu_; the parsing state belongs to the
 * worker, so other threads must drain or join it before touching that state.
 */
#include "updater/package_stream.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include "updater/package_checks.hpp"

namespace kl {

namespace fs = std::filesystem;

namespace {

// The bytes "PK", 3, 4 read as a little-endian number.
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::size_t kFixedHeader = 30;
// Bytes that may wait for the worker before feed blocks its caller.
constexpr std::size_t kMaxQueued = 32u << 20;

std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

StreamUnpack::StreamUnpack(fs::path folder) : folder_(std::move(folder)) {
  // Runs before the thread exists, so it clears leftovers and sets the starting state without
  // competition.
  reset();
  worker_ = std::thread([this] { run(); });
}

StreamUnpack::~StreamUnpack() {
  {
    std::lock_guard l(mu_);
    ending_ = true;
  }
  cv_.notify_all();
  // The worker has to be gone before its open file is closed. Chunks still queued are discarded,
  // and the folder goes with whatever is in it, so a file obtained from take must be moved or
  // copied before this.
  worker_.join();
  close_file(false);
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

void StreamUnpack::run() {
  std::unique_lock l(mu_);
  for (;;) {
    cv_.wait(l, [&] { return ending_ || !queue_.empty(); });
    if (ending_) return;
    std::vector<std::uint8_t> bytes = std::move(queue_.front());
    queue_.pop_front();
    // Tells drain that a chunk has left the queue but is still being worked on. The lock is
    // released meanwhile, so feed can add chunks during file writes.
    busy_ = true;
    l.unlock();
    unpack(bytes);
    l.lock();
    busy_ = false;
    // Lowered after the work, so the chunk in progress still counts against the limit in feed.
    queued_ -= bytes.size();
    cv_.notify_all();
  }
}

void StreamUnpack::drain() {
  std::unique_lock l(mu_);
  cv_.wait(l, [&] { return queue_.empty() && !busy_; });
}

void StreamUnpack::feed(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || stopped_) return;
  std::unique_lock l(mu_);
  // A chunk larger than the whole limit would wait forever on the first condition, so an empty
  // queue admits it.
  cv_.wait(l, [&] { return queued_ + bytes.size() <= kMaxQueued || queue_.empty(); });
  queue_.emplace_back(bytes.begin(), bytes.end());
  queued_ += bytes.size();
  cv_.notify_all();
}

void StreamUnpack::reset() {
  // Must come first: the worker may still be using the file and the state cleared below.
  drain();
  close_file(false);
  std::error_code ec;
  fs::remove_all(folder_, ec);
  kept_.clear();
  phase_ = Phase::Header;
  header_.clear();
  header_need_ = kFixedHeader;
  left_ = 0;
  count_ = 0;
  stopped_ = false;
}

// Drops the unfinished file and ignores further input until reset; entries already in kept_ stay.
void StreamUnpack::stop() {
  stopped_ = true;
  close_file(false);
  phase_ = Phase::Done;
  header_.clear();
  header_.shrink_to_fit();
}

void StreamUnpack::close_file(bool keep) {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  // count_ still names the open file, so a file must be closed before the next one is numbered.
  const fs::path file = folder_ / std::to_string(count_);
  if (!keep || crc_ != want_crc_) {
    std::error_code ec;
    fs::remove(file, ec);
    return;
  }
  auto [at, fresh] = kept_.try_emplace(name_, Kept{file, size_, crc_, false});
  // With two entries of one name it is unclear which is meant, so take refuses both.
  if (!fresh) at->second.twice = true;
}

// The fixed part of a local header, then its name and extra field; false while more bytes
// are needed. Decides what is done with the entry's data.
bool StreamUnpack::header_ready() {
  if (header_.size() < header_need_) return false;
  const std::uint8_t* h = header_.data();
  if (header_need_ == kFixedHeader) {
    if (le32(h) != kLocalHeader) {  // the central directory, or something unexpected
      stop();
      return false;
    }
    // A name of 10 bytes and an extra field of 28 raise the need from 30 to 68. The caller then
    // collects the rest and calls again, which goes past this block.
    header_need_ = kFixedHeader + le16(h + 26) + le16(h + 28);
    if (header_.size() < header_need_) return false;
  }
  const std::uint16_t flags = le16(h + 6), method = le16(h + 8);
  const std::uint32_t crc = le32(h + 14), csize = le32(h + 18), usize = le32(h + 22);
  // Copied before the clear below, since h points into header_.
  std::string name(reinterpret_cast<const char*>(h + kFixedHeader), le16(h + 26));
  header_.clear();
  header_need_ = kFixedHeader;
  // A data descriptor leaves the length unknown here; 0xFFFFFFFF is Zip64's.
  if ((flags & 0x0008) != 0 || csize == 0xFFFFFFFF || usize == 0xFFFFFFFF) {
    stop();
    return false;
  }
  left_ = csize;
  // Stored data can be written out as it arrives, and its two lengths must agree.
  const bool plain = method == 0 && (flags & 0x0001) == 0 && csize == usize;
  const bool folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
  if (!plain || folder || name.empty() || count_ >= kMaxTreeFiles) {
    phase_ = Phase::Skip;
    return true;
  }
  std::error_code ec;
  if (count_ == 0) fs::create_directories(folder_, ec);
  ++count_;
  const fs::path file = folder_ / std::to_string(count_);
  fd_ = ec ? -1 : ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    stop();
    return false;
  }
  name_ = std::move(name);
  want_crc_ = crc;
  crc_ = static_cast<std::uint32_t>(::crc32(0L, Z_NULL, 0));
  size_ = csize;
  phase_ = Phase::Data;
  return true;
}

void StreamUnpack::unpack(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty() && phase_ != Phase::Done) {
    if (phase_ == Phase::Header) {
      // Takes no more than the header lacks, so the entry's data stays in bytes for the next
      // round.
      const std::size_t n = std::min(bytes.size(), header_need_ - header_.size());
      header_.insert(header_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      bytes = bytes.subspan(n);
      header_ready();
      // Must be settled here: if the chunk ended with this header, the file would stay open until
      // more bytes came.
      if (phase_ != Phase::Header && left_ == 0) {
        // An empty entry ends where it starts.
        if (phase_ == Phase::Data) {
          // count_ names the file just opened
          close_file(true);
        }
        if (phase_ != Phase::Done) phase_ = Phase::Header;
      }
      continue;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), left_));
    if (phase_ == Phase::Data) {
      crc_ = static_cast<std::uint32_t>(::crc32_z(crc_, bytes.data(), n));
      const std::uint8_t* p = bytes.data();
      std::size_t todo = n;
      while (todo > 0) {
        // write may accept part of the data, so the loop goes on from where it stopped.
        ssize_t w = ::write(fd_, p, todo);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          stop();
          return;
        }
        p += w;
        todo -= static_cast<std::size_t>(w);
      }
    }
    bytes = bytes.subspan(n);
    left_ -= n;
    // The entry can end inside a chunk; the remaining bytes are read as the next header.
    if (left_ == 0) {
      if (phase_ == Phase::Data) close_file(true);
      phase_ = Phase::Header;
    }
  }
}

std::optional<fs::path> StreamUnpack::take(const std::string& name, std::uint64_t size,
                                           std::uint32_t crc) {
  // Waits for the queued chunks, so an entry fed just before the call is found.
  drain();
  auto at = kept_.find(name);
  if (at == kept_.end() || at->second.twice || at->second.size != size || at->second.crc != crc)
    return std::nullopt;
  fs::path file = std::move(at->second.file);
  // An entry can be taken once. The file stays in folder_, and reset or the destructor deletes it
  // if it is still there.
  kept_.erase(at);
  return file;
}

std::size_t StreamUnpack::kept() {
  drain();
  return kept_.size();
}

}  // namespace kl
