// A stored tree package unpacked while it downloads: the bytes are read as they arrive, entry
// by entry from the local headers, and each whole file whose CRC-32 matches its header is kept
// under a numbered name in a scratch folder. Nothing there is used before the package's
// SHA-256 matches; the checks then take a kept file only when the central directory names it
// with the same size and CRC-32, and unpack everything else from the package as usual.
// Anything unexpected (a compressed entry of unknown length, Zip64, a failed write) stops the
// unpacking quietly: it is a head start, never a requirement. The unpacking runs on a thread
// of its own so that the transfer does not wait for it; at most 32 MiB wait to be unpacked
// before feed() holds the transfer back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kl {

class StreamUnpack {
 public:
  // `folder` is created on the first kept file and removed with everything in it on reset()
  // and when the unpacker goes.
  explicit StreamUnpack(std::filesystem::path folder);
  ~StreamUnpack();
  StreamUnpack(const StreamUnpack&) = delete;
  StreamUnpack& operator=(const StreamUnpack&) = delete;

  // The next bytes of the package (copied; unpacked on the unpacker's thread).
  void feed(std::span<const std::uint8_t> bytes);
  // Starts over (a new attempt of the download): kept files go.
  void reset();
  // The kept file of the entry `name` holding `size` bytes with this CRC-32, moved out of the
  // unpacker's hands (the caller renames it), or none. A name seen twice in the stream is
  // never answered.
  std::optional<std::filesystem::path> take(const std::string& name, std::uint64_t size,
                                            std::uint32_t crc);
  // How many files are kept and not taken (for tests).
  std::size_t kept();

 private:
  struct Kept {
    std::filesystem::path file;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool twice = false;
  };
  enum class Phase { Header, Data, Skip, Done };
  void stop();
  void close_file(bool keep);
  bool header_ready();
  void unpack(std::span<const std::uint8_t> bytes);
  void run();
  // Waits until everything fed is unpacked.
  void drain();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::vector<std::uint8_t>> queue_;
  std::size_t queued_ = 0;
  bool busy_ = false;
  bool ending_ = false;
  std::atomic<bool> stopped_ = false;  // nothing more is unpacked until reset()
  std::thread worker_;

  std::filesystem::path folder_;
  Phase phase_ = Phase::Header;
  std::vector<std::uint8_t> header_;
  std::size_t header_need_ = 30;
  std::uint64_t left_ = 0;  // bytes of the current entry's data still to come
  int fd_ = -1;
  std::string name_;
  std::uint32_t want_crc_ = 0;
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t count_ = 0;
  std::map<std::string, Kept> kept_;
};

}  // namespace kl
