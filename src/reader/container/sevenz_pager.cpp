/*
 * Serves single entries of 7z archives from a small cache of open streams and already decoded
 * entries. A read first looks among the neighbours kept for the archive, then takes the stored
 * stream out and scans forward, and opens the archive anew if that stream ends without a match.
 * The mutex guards the cache and the open counter but is not held while decoding, so a stream
 * belongs to one reader at a time and is put back afterwards.
 */
#include "reader/container/sevenz_pager.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "reader/container/archive_source.hpp"
#include "reader/container/entry_names.hpp"

namespace kl {

struct Neighbour {
  std::size_t index = 0;
  std::string name;
  Bytes bytes;
};

struct SevenZipPager::State {
  std::string key;                       // path, size and mtime
  std::optional<SevenZipStream> stream;  // empty while a reader has it checked out
  std::deque<Neighbour> neighbours;      // oldest first
  std::uint64_t bytes = 0;
};

namespace {

// Only the stored name is normalised, so for Normalized the caller must pass `wanted` already in
// that form.
bool matches(const SevenZipRead& r, std::string_view stored) {
  return r.match == SevenZipMatch::Exact ? stored == r.wanted
                                         : normalize_entry_path(stored) == r.wanted;
}

}  // namespace

SevenZipPager::SevenZipPager(std::uint64_t neighbour_bytes, std::size_t archives)
    : neighbour_bytes_(neighbour_bytes), archives_(archives) {}

SevenZipPager::~SevenZipPager() = default;

std::uint64_t SevenZipPager::opens() const {
  std::lock_guard g(lock_);
  return opens_;
}

std::expected<Bytes, SevenZipReadError> SevenZipPager::read(const SevenZipRead& r) const {
  std::optional<std::string> key = archive_stamp_key(r.path);
  if (*key == r.path) key.reset();
  // Shared ownership keeps the state alive if another reader drops it from states_ during the
  // scan.
  std::shared_ptr<State> state;
  std::optional<SevenZipStream> stream;
  {
    std::lock_guard g(lock_);
    // Without a key nothing is looked up or kept, and the archive is opened for this read alone.
    if (key) {
      for (auto& s : states_)
        if (s->key == *key) state = s;
    }
    if (state) {
      for (const auto& n : state->neighbours)
        if (matches(r, n.name)) return n.bytes;
      stream = std::move(state->stream);
      // Moving out of an optional leaves it engaged, so the reset is what marks the stream as
      // checked out.
      state->stream.reset();
    }
  }

  std::vector<Neighbour> found;  // decoded on the way, kept when the read ends
  std::uint64_t found_bytes = 0;
  // One neighbour may take at most a quarter of the budget, 32 MiB of the default 128 MiB, so a
  // single large entry can't push out all the others.
  const std::uint64_t per_entry_cap = neighbour_bytes_ / 4;
  std::optional<std::expected<Bytes, SevenZipReadError>> result;

  // Scans `s` forward; true when the wanted entry was found (result set) or a failure ended it.
  auto scan = [&](SevenZipStream& s) -> bool {
    for (;;) {
      auto e = s.next();
      if (!e) {
        result = std::unexpected(SevenZipReadError{false, false, 0, e.error()});
        return true;
      }
      if (!*e) return false;
      const SevenZipEntry& entry = **e;
      if (matches(r, entry.name)) {
        // Refused before its data is touched, which leaves the stream fit for further reads.
        if (entry.size > r.max_bytes) {
          result = std::unexpected(SevenZipReadError{false, true, entry.size, {}});
          return true;
        }
        auto data = s.read_data(entry, r.max_bytes, r.tag);
        if (!data)
          result = std::unexpected(SevenZipReadError{false, false, 0, data.error()});
        else
          result = std::move(*data);
        return true;
      }
      if (entry.has_data && entry.size <= per_entry_cap && (!r.keep || r.keep(entry))) {
        auto data = s.read_data(entry, per_entry_cap, r.tag);
        // A failure in an entry merely passed by also ends the read.
        if (!data) {
          result = std::unexpected(SevenZipReadError{false, false, 0, data.error()});
          return true;
        }
        found_bytes += data->size();
        found.push_back(Neighbour{entry.index, entry.name, std::move(*data)});
        // Drops the oldest first, since entries nearest the wanted one are last.
        while (found_bytes > neighbour_bytes_ && !found.empty()) {
          found_bytes -= found.front().bytes.size();
          found.erase(found.begin());
        }
      }
    }
  };

  bool from_start = !stream;
  // A failure sets `result` and makes scan return true, so only a clean end of the archive leads
  // to reopening.
  if (stream && !scan(*stream)) stream.reset();  // behind the stream: reopen
  if (!result) {
    from_start = true;
    auto s = SevenZipStream::open(r.path);
    {
      std::lock_guard g(lock_);
      ++opens_;
    }
    if (!s) return std::unexpected(SevenZipReadError{false, false, 0, s.error()});
    stream.emplace(std::move(*s));
    if (!scan(*stream)) {
      // Not found is decided only after a scan from the first entry.
      result = std::unexpected(SevenZipReadError{true, false, 0, {}});
      stream.reset();
    }
  }
  (void)from_start;
  const bool failed = !*result && !result->error().not_found && !result->error().too_large;
  if (failed) stream.reset();  // a stream that failed is not reused

  if (key) {
    std::lock_guard g(lock_);
    // Another reader may have added this archive while the lock was free, so look again before
    // creating a second state.
    if (!state) {
      for (auto& s : states_)
        if (s->key == *key) state = s;
    }
    if (!state) {
      state = std::make_shared<State>();
      state->key = *key;
      states_.push_back(state);
      while (states_.size() > archives_) states_.pop_front();
    }
    // If another reader has already put a stream back, that one stays and this one is closed on
    // return.
    if (stream && !state->stream) state->stream = std::move(stream);
    for (auto& n : found) {
      state->bytes += n.bytes.size();
      state->neighbours.push_back(std::move(n));
    }
    // The budget is applied again because these entries join those from earlier reads.
    while (state->bytes > neighbour_bytes_ && !state->neighbours.empty()) {
      state->bytes -= state->neighbours.front().bytes.size();
      state->neighbours.pop_front();
    }
  }
  return std::move(*result);
}

}  // namespace kl
