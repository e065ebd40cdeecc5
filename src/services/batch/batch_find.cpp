#include "services/batch/batch_find.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <re2/re2.h>
#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "models/unicode_text.hpp"
#include "services/batch/batch_walk.hpp"
#include "text/encoding.hpp"
#include "text/hs_scan.hpp"
#include "text/search_matcher.hpp"

namespace kl {

namespace {

constexpr std::size_t kPreviewChars = 200;
constexpr std::size_t kMatchTextChars = 100;

bool is_ascii_word(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

std::size_t count_chars(const char* p, std::size_t n) {
  return utf8_char_count(std::string_view(p, n));
}

std::size_t next_char(std::string_view s, std::size_t i) {
  ++i;
  while (i < s.size() && is_continuation(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// Calls fn(start, end) for each non-overlapping match left to right, until it returns false.
// An empty match right where the previous match ended is not reported, and the search then
// moves on one character (x* on "ab" gives 0, 1, 2; a* on "aab" gives 0..2 and 3).
template <typename F>
void for_each_span(const BatchMatcher& m, std::string_view text, F&& fn) {
  if (m.exact) {
    const std::string& lit = *m.exact;
    std::size_t pos = 0;
    while (pos + lit.size() <= text.size()) {
      const void* hit = ::memmem(text.data() + pos, text.size() - pos, lit.data(), lit.size());
      if (!hit) return;
      const std::size_t s = static_cast<const char*>(hit) - text.data();
      if (!fn(s, s + lit.size())) return;
      pos = s + lit.size();
    }
    return;
  }
  const re2::RE2& re = *m.regex;
  const re2::StringPiece whole(text.data(), text.size());
  std::size_t pos = 0;
  std::size_t last_end = std::string_view::npos;
  while (pos <= text.size()) {
    re2::StringPiece found;
    if (!re.Match(whole, pos, text.size(), re2::RE2::UNANCHORED, &found, 1)) return;
    const std::size_t s = static_cast<std::size_t>(found.data() - text.data());
    const std::size_t e = s + found.size();
    if (s == e && e == last_end) {
      if (pos >= text.size()) return;
      pos = next_char(text, pos);
      continue;
    }
    if (!fn(s, e)) return;
    last_end = e;
    pos = e;
  }
}

}  // namespace

std::expected<BatchMatcher, std::string> build_batch_matcher(std::string_view pattern,
                                                             bool is_regex, bool case_sensitive,
                                                             bool whole_word) {
  BatchMatcher m;
  m.whole_word = whole_word;
  std::string expr;
  if (is_regex) {
    expr = unicode_perl_classes(pattern);
  } else {
    if (pattern.empty()) return std::unexpected(std::string("搜索内容不能为空"));
    m.is_literal = true;
    expr = re2::RE2::QuoteMeta(re2::StringPiece(pattern.data(), pattern.size()));
  }
  re2::RE2::Options opt;
  opt.set_case_sensitive(case_sensitive);
  opt.set_log_errors(false);
  // RE2 gives two thirds of max_mem to the compiled program and the rest to its automata.
  opt.set_max_mem(kBatchProgramBytes / 2 * 3);
  auto re = std::make_shared<const re2::RE2>(re2::StringPiece(expr.data(), expr.size()), opt);
  if (!re->ok())
    return std::unexpected(std::string(is_regex ? "正则无效：" : "搜索内容无效：") + re->error());
  if (!is_regex && case_sensitive) {
    m.exact = std::string(pattern);
  } else {
    // ^ and $ at the ends of the whole text (Hyperscan's $ also before a last line feed: more,
    // never fewer); only texts it finds something in go to the engine.
    m.prefilter = HsScanner::compile(re->pattern(), HsOptions{.utf8 = true,
                                                              .caseless = !case_sensitive,
                                                              .prefilter = true});
  }
  m.regex = std::move(re);
  return m;
}

bool is_whole_word(const BatchMatcher& m, std::string_view text, std::size_t start,
                   std::size_t end) {
  if (!m.whole_word) return true;
  // Word characters are ASCII only, so one byte on each side decides.
  if (start > 0 && is_ascii_word(static_cast<unsigned char>(text[start - 1]))) return false;
  if (end < text.size() && is_ascii_word(static_cast<unsigned char>(text[end]))) return false;
  return true;
}

FileMatches find_matches(const std::string& path_text, std::string_view text, const BatchMatcher& m,
                         std::size_t limit) {
  FileMatches out;
  if (m.prefilter) {
    bool found = false;
    const bool scanned = m.prefilter->scan(text, [&](std::size_t) {
      found = true;
      return false;
    });
    if (scanned && !found) return out;
  }
  // Position of the previous hit and what is known there.
  std::size_t at = 0, line_start = 0;
  std::uint64_t line = 1, col_chars = 0;
  std::size_t preview_of = std::string_view::npos;
  std::string preview;
  for_each_span(m, text, [&](std::size_t s, std::size_t e) {
    if (m.is_literal && !is_whole_word(m, text, s, e)) return true;
    if (out.matches.size() >= limit) {
      out.truncated = true;
      return false;
    }
    // Move forward from the previous hit to this one.
    const char* p = text.data() + at;
    const char* stop = text.data() + s;
    bool new_line = false;
    while (const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(stop - p))) {
      ++line;
      new_line = true;
      p = static_cast<const char*>(lf) + 1;
    }
    if (new_line) {
      line_start = static_cast<std::size_t>(p - text.data());
      col_chars = count_chars(p, static_cast<std::size_t>(stop - p));
    } else {
      col_chars += count_chars(text.data() + at, s - at);
    }
    at = s;
    if (preview_of != line_start) {
      std::size_t end = text.find('\n', line_start);
      if (end == std::string_view::npos) end = text.size();
      if (end > line_start && text[end - 1] == '\r') --end;
      preview =
          std::string(utf8_prefix_chars(text.substr(line_start, end - line_start), kPreviewChars));
      preview_of = line_start;
    }
    BatchFindMatch hit;
    hit.path = path_text;
    hit.preview = preview;
    hit.match_text = std::string(utf8_prefix_chars(text.substr(s, e - s), kMatchTextChars));
    hit.line = static_cast<std::uint32_t>(line);
    hit.col = static_cast<std::uint32_t>(col_chars + 1);
    out.matches.push_back(std::move(hit));
    return true;
  });
  return out;
}

namespace {

enum class FileOutcome : std::uint8_t { Scanned, Skipped, Undecodable };

struct FileWork {
  std::string path;
  bool unreadable = false;
  // Filled by the worker.
  FileOutcome outcome = FileOutcome::Skipped;
  std::string diagnostic;
  FileMatches found;
  std::size_t limit_used = 0;
  bool done = false;  // guarded by the pool's mutex
};

// Reads, decodes and searches one file with at most `limit` hits.
void search_file(FileWork& w, const BatchMatcher& m, std::size_t limit) {
  w.limit_used = limit;
  if (w.unreadable) return;
  FileBytes f = read_batch_file(w.path);
  if (f.status != FileReadStatus::Ok) return;
  const EncodingGuess guess = detect_text_encoding(f.bytes);
  if (looks_binary(f.bytes, guess.encoding)) return;
  const std::string path_text = utf8_lossy(w.path);
  std::string decoded;
  std::string_view text;
  if (guess.encoding == TextEncoding::Utf8 && guess.certain) {
    text = f.bytes;  // every byte below 0x80: already the text
  } else {
    auto d = decode_strict(f.bytes, guess.encoding);
    if (!d) {
      w.outcome = FileOutcome::Undecodable;
      w.diagnostic = fmt::format(
          "[批量搜索] 跳过「{}」：无法按 {} 解码（{}）—— 含非法字节，已跳过，原文件未改动\n",
          path_text, encoding_label(guess.encoding), d.error().message);
      return;
    }
    decoded = std::move(*d);
    text = decoded;
  }
  w.outcome = FileOutcome::Scanned;
  w.found = find_matches(path_text, text, m, limit);
}

// Files are searched by a few threads while this thread walks ahead and takes the results back
// in walk order, so the result is the one a single walk gives; work past the point where the
// limit is reached is dropped. A worker searches for no more hits than are still free after
// those already found ahead of it; a file cut shorter than its turn allows is searched again.
class SearchPool {
 public:
  SearchPool(const BatchMatcher& m, std::uint32_t hit_limit) : m_(m), hit_limit_(hit_limit) {
    const unsigned hw = std::thread::hardware_concurrency();
    const unsigned n = std::clamp(hw, 1u, 8u);
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
  }
  ~SearchPool() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    work_cv_.notify_all();
  }
  void add(FileWork w) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::make_unique<FileWork>(std::move(w)));
    }
    work_cv_.notify_one();
  }
  std::size_t added() {
    std::lock_guard lock(mutex_);
    return jobs_.size();
  }
  // Waits for job i and hands it over.
  std::unique_ptr<FileWork> take(std::size_t i) {
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [&] { return jobs_[i]->done; });
    held_ -= jobs_[i]->found.matches.size();
    return std::move(jobs_[i]);
  }
  void committed(std::size_t hits) {
    std::lock_guard lock(mutex_);
    committed_ = hits;
  }

 private:
  void work() {
    for (;;) {
      FileWork* w = nullptr;
      std::size_t limit = 0;
      {
        std::unique_lock lock(mutex_);
        work_cv_.wait(lock, [&] { return stop_ || next_ < jobs_.size(); });
        if (stop_) return;
        w = jobs_[next_++].get();
        const std::size_t ahead = committed_ + held_;
        limit = ahead >= hit_limit_ ? 0 : hit_limit_ - ahead;
      }
      search_file(*w, m_, limit);
      {
        std::lock_guard lock(mutex_);
        w->done = true;
        held_ += w->found.matches.size();
      }
      done_cv_.notify_all();
    }
  }

  const BatchMatcher& m_;
  const std::size_t hit_limit_;
  std::mutex mutex_;
  std::condition_variable work_cv_, done_cv_;
  std::vector<std::unique_ptr<FileWork>> jobs_;
  std::size_t next_ = 0;
  std::size_t committed_ = 0;  // hits in the result
  std::size_t held_ = 0;       // hits found in jobs not yet taken
  bool stop_ = false;
  std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

// How far the walk may run ahead of the results taken back: deep enough that a slow file at
// the head of the line does not leave the workers idle (256 kept them half busy).
constexpr std::size_t kWalkAhead = 4096;

}  // namespace

std::expected<BatchFindResult, std::string> run_batch_find(
    const std::string& root, const BatchMatcher& m, std::uint32_t hit_limit,
    const std::vector<std::string>& ignored_dirs) {
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) return std::unexpected(fmt::format("目录不存在：{}", root));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("不是目录：{}", root));
  std::string abs_root = root;
  if (root.empty() || root.front() != '/') {
    char buf[4096];
    if (::getcwd(buf, sizeof buf)) abs_root = join_path(buf, root);
  }

  BatchFindResult result;
  BatchWalk walk(abs_root, ignored_dirs, /*sorted=*/true);
  SearchPool pool(m, hit_limit);
  bool walk_done = false;
  std::size_t added = 0;
  for (std::size_t taken = 0;; ++taken) {
    while (!walk_done && added < taken + kWalkAhead) {
      auto e = walk.next();
      if (!e) {
        walk_done = true;
        break;
      }
      FileWork w;
      w.path = std::move(e->path);
      w.unreadable = e->kind == EntryKind::Unreadable;
      pool.add(std::move(w));
      ++added;
    }
    if (taken == added) break;
    std::unique_ptr<FileWork> w = pool.take(taken);
    if (w->outcome != FileOutcome::Scanned) {
      ++result.files_skipped;
      if (w->outcome == FileOutcome::Undecodable) std::fputs(w->diagnostic.c_str(), stderr);
      continue;
    }
    const std::size_t remaining = hit_limit - result.matches.size();
    if (w->found.truncated && w->limit_used < remaining) search_file(*w, m, remaining);
    ++result.files_scanned;
    auto& found = w->found.matches;
    const bool over = found.size() > remaining || (found.size() == remaining && w->found.truncated);
    const std::size_t take = std::min(found.size(), remaining);
    std::move(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(take),
              std::back_inserter(result.matches));
    pool.committed(result.matches.size());
    if (over) {
      result.truncated = true;
      break;
    }
  }
  return result;
}

std::string batch_find_json(const BatchFindResult& r) {
  using OJson = nlohmann::ordered_json;
  OJson matches = OJson::array();
  for (const auto& h : r.matches) {
    OJson o;
    o["path"] = h.path;
    o["line"] = h.line;
    o["col"] = h.col;
    o["preview"] = h.preview;
    o["matchText"] = h.match_text;
    matches.push_back(std::move(o));
  }
  OJson out;
  out["matches"] = std::move(matches);
  out["filesScanned"] = r.files_scanned;
  out["filesSkipped"] = r.files_skipped;
  out["truncated"] = r.truncated;
  return out.dump();
}

}  // namespace kl
