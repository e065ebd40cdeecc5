#include "reader/container/xml_part_stream.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kl {
namespace {

std::atomic<std::uint64_t> g_bytes_read{0};

// Pieces inflated ahead of the tokenizer at most: memory stays a few pieces whatever the part.
constexpr std::size_t kPiecesAhead = 3;

}  // namespace

// The entry's reader on a thread of its own, filling pieces while the tokenizer works on the
// ones before. Pieces come back in order; a read failure comes after the pieces read before it.
struct XmlPartStream::Ahead {
  Ahead(std::unique_ptr<ZipArchive::Reader> r, std::size_t piece_bytes)
      : reader(std::move(r)), piece(piece_bytes), spare(kPiecesAhead) {}

  ~Ahead() {
    if (!worker.joinable()) return;
    {
      std::lock_guard lock(m);
      stop = true;
    }
    room.notify_all();
    worker.join();
  }

  void run() {
    for (;;) {
      std::string p;
      {
        std::unique_lock lock(m);
        room.wait(lock, [&] { return stop || !spare.empty(); });
        if (stop) return;
        p = std::move(spare.back());
        spare.pop_back();
      }
      std::expected<std::size_t, std::string> got;
      try {
        p.resize(piece);
        auto n = reader->read(
            std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(p.data()), p.size()));
        if (n)
          got = *n;
        else
          got = std::unexpected(n.error().text);
      } catch (const std::bad_alloc&) {
        got = std::unexpected(std::string("out of memory"));
      }
      bool last = false;
      {
        std::lock_guard lock(m);
        if (!got) {
          error = got.error();
          finished = last = true;
        } else {
          p.resize(*got);
          filled.push_back(std::move(p));
          if (*got == 0) finished = last = true;
        }
      }
      ready.notify_one();
      if (last) return;
    }
  }

  // Appends the next piece to `buf`: its size, 0 at the end, or the read's failure.
  std::expected<std::size_t, std::string> take(std::string& buf) {
    std::string p;
    {
      std::unique_lock lock(m);
      ready.wait(lock, [&] { return !filled.empty() || finished; });
      if (filled.empty()) {
        if (error) return std::unexpected(*error);
        return 0;
      }
      p = std::move(filled.front());
      filled.pop_front();
    }
    buf.append(p);
    const std::size_t n = p.size();
    {
      std::lock_guard lock(m);
      spare.push_back(std::move(p));
    }
    room.notify_one();
    return n;
  }

  std::unique_ptr<ZipArchive::Reader> reader;  // used by the worker only once it runs
  const std::size_t piece;
  std::mutex m;
  std::condition_variable room, ready;
  std::vector<std::string> spare;  // pieces free to fill
  std::deque<std::string> filled;  // pieces filled, in part order
  std::optional<std::string> error;
  bool finished = false;  // the worker has read the end or failed
  bool stop = false;
  std::thread worker;
};

XmlPartStream::XmlPartStream(ZipArchive::Reader reader, XmlOptions options,
                             std::size_t piece_bytes)
    : reader_(std::make_unique<ZipArchive::Reader>(std::move(reader))),
      tok_(std::string_view{}, options),
      piece_(piece_bytes) {}

XmlPartStream::XmlPartStream(XmlPartStream&&) noexcept = default;
XmlPartStream::~XmlPartStream() = default;

std::uint64_t XmlPartStream::bytes_read_total() {
  return g_bytes_read.load(std::memory_order_relaxed);
}

std::expected<std::optional<XmlPartStream>, std::string> XmlPartStream::open(
    const ZipArchive& zip, std::string_view name, XmlOptions options, std::size_t piece_bytes) {
  auto index = zip.find(name);
  if (!index) index = zip.find_ascii_ci(name);
  if (!index) return std::optional<XmlPartStream>{};
  auto reader = zip.open_reader(*index, 0);
  if (!reader) return std::unexpected(reader.error().text);
  XmlPartStream stream(std::move(*reader), options, piece_bytes == 0 ? 1 : piece_bytes);
  stream.tok_.set_more_input(true);
  // A part of one or two pieces is read where it is tokenized: a thread would cost more than
  // the overlap gains.
  if (zip.entries()[*index].size > 2 * std::uint64_t{stream.piece_}) {
    auto ahead = std::make_unique<Ahead>(std::move(stream.reader_), stream.piece_);
    try {
      ahead->worker = std::thread([a = ahead.get()] { a->run(); });
      stream.ahead_ = std::move(ahead);
    } catch (const std::system_error&) {
      stream.reader_ = std::move(ahead->reader);  // no thread to be had: read in place
    }
  }
  return std::optional<XmlPartStream>(std::move(stream));
}

std::expected<std::size_t, std::string> XmlPartStream::fill() {
  if (ahead_) return ahead_->take(buf_);
  const std::size_t old = buf_.size();
  buf_.resize(old + piece_);
  auto got = reader_->read(
      std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buf_.data()) + old, piece_));
  if (!got) {
    buf_.resize(old);
    return std::unexpected(got.error().text);
  }
  buf_.resize(old + *got);
  return *got;
}

std::expected<XmlEvent, std::string> XmlPartStream::next() {
  for (;;) {
    auto ev = tok_.next();
    if (!ev || ev->kind != XmlEventKind::Eof || !tok_.needs_input()) return ev;
    // Keep the unconsumed rest, append the next piece and go on over both.
    const std::size_t used = tok_.consumed();
    buf_.erase(0, used);
    base_ += used;
    auto got = fill();
    if (!got) return std::unexpected("read failed: " + got.error());
    g_bytes_read.fetch_add(*got, std::memory_order_relaxed);
    if (*got == 0) {
      ended_ = true;
      tok_.set_more_input(false);
    }
    if (first_) {
      if (buf_.size() < 3 && !ended_) {
        // Too little to tell whether a byte-order mark begins the part: wait for more.
        tok_.rebase(std::string_view{}, base_);
        continue;
      }
      first_ = false;
      if (std::string_view(buf_).starts_with("\xEF\xBB\xBF")) {
        buf_.erase(0, 3);
        base_ += 3;
      }
    }
    tok_.rebase(buf_, base_);
  }
}

}  // namespace kl
