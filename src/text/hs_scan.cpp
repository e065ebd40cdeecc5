/*
 * Compiles regular expressions into Hyperscan databases and runs them over a buffer, handing each
 * match end to a callback. Both compile functions build a block-mode database, which the returned
 * scanner owns until its destructor frees it. A call to scan goes through scan_ids, which takes
 * the calling thread's scratch space and reaches the callback through on_match. In a build without
 * Hyperscan, a second set of definitions answers as if every expression were refused, while
 * literal_expression works the same in both.
 */
#include "text/hs_scan.hpp"

#include <cstdlib>

#include <fmt/format.h>

#if defined(KL_HAVE_HYPERSCAN)
#include <hs/hs.h>
#endif

namespace kl {

// Each byte becomes four characters, so "a." gives \x61\x2E: the dot is no longer an operator, and
// a zero byte turns into text that c_str() does not cut short.
std::string HsScanner::literal_expression(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 4);
  for (unsigned char c : bytes) out += fmt::format("\\x{:02X}", c);
  return out;
}

#if defined(KL_HAVE_HYPERSCAN)

namespace {

// One scratch space per thread, grown to fit every database it has served.
struct Scratch {
  hs_scratch_t* s = nullptr;
  ~Scratch() {
    if (s) hs_free_scratch(s);
  }
};

hs_scratch_t* scratch_for(const hs_database_t* db) {
  thread_local Scratch scratch;
  // The pointer passed in must be null or a live scratch space: the first call in a thread
  // allocates it, and later calls enlarge it only when db needs more.
  if (hs_alloc_scratch(db, &scratch.s) != HS_SUCCESS) return nullptr;
  return scratch.s;
}

struct ScanContext {
  const std::function<bool(std::size_t, unsigned)>* on_end;
};

int on_match(unsigned int id, unsigned long long, unsigned long long to, unsigned int, void* ctx) {
  auto* c = static_cast<ScanContext*>(ctx);
  // Hyperscan stops on a non-zero return, the reverse of on_end, where true means go on.
  return (*c->on_end)(static_cast<std::size_t>(to), id) ? 0 : 1;
}

}  // namespace

bool hyperscan_available() {
  static const bool ok = hs_valid_platform() == HS_SUCCESS;
  return ok;
}

namespace {

unsigned hs_flags(HsOptions options) {
  unsigned flags = 0;
  if (options.utf8) flags |= HS_FLAG_UTF8;
  if (options.caseless) flags |= HS_FLAG_CASELESS;
  if (options.multi_line) flags |= HS_FLAG_MULTILINE;
  if (options.prefilter) flags |= HS_FLAG_PREFILTER;
  return flags;
}

}  // namespace

std::size_t HsScanner::fixed_width(const std::string& expression, HsOptions options) {
  // A prefilter database may report approximate matches, so the widths of the expression would not
  // hold for them.
  if (!hyperscan_available() || options.prefilter) return 0;
  hs_expr_info_t* info = nullptr;
  hs_compile_error_t* error = nullptr;
  if (hs_expression_info(expression.c_str(), hs_flags(options), &info, &error) != HS_SUCCESS ||
      !info) {
    if (error) hs_free_compile_error(error);
    return 0;
  }
  // "ab|cd" has both widths 2 and gives 2; "a+" has minimum 1 but no upper bound, so it gives 0.
  const std::size_t width =
      info->min_width == info->max_width && info->min_width > 0 ? info->min_width : 0;
  std::free(info);
  return width;
}

std::shared_ptr<const HsScanner> HsScanner::compile(const std::string& expression,
                                                    HsOptions options) {
  if (!hyperscan_available()) return nullptr;
  const unsigned flags = hs_flags(options);
  hs_database_t* db = nullptr;
  hs_compile_error_t* error = nullptr;
  if (hs_compile(expression.c_str(), flags, HS_MODE_BLOCK, nullptr, &db, &error) != HS_SUCCESS) {
    if (error) hs_free_compile_error(error);
    return nullptr;
  }
  // The constructor is private, which rules out make_shared. Once db_ is set, the destructor frees
  // the database on every path.
  std::shared_ptr<HsScanner> out(new HsScanner);
  out->db_ = db;
  hs_expr_info_t* info = nullptr;
  // When the widths cannot be read, may_be_empty_ keeps its initial true, the cautious answer.
  if (hs_expression_info(expression.c_str(), flags, &info, &error) == HS_SUCCESS && info) {
    out->may_be_empty_ = info->min_width == 0;
    std::free(info);
  } else if (error) {
    hs_free_compile_error(error);
  }
  return out;
}

std::shared_ptr<const HsScanner> HsScanner::compile_pair(const std::string& expression,
                                                         HsOptions options,
                                                         const std::string& marker,
                                                         HsOptions marker_options) {
  if (!hyperscan_available()) return nullptr;
  const char* expressions[] = {expression.c_str(), marker.c_str()};
  const unsigned flags[] = {hs_flags(options), hs_flags(marker_options)};
  const unsigned ids[] = {0, 1};
  hs_database_t* db = nullptr;
  hs_compile_error_t* error = nullptr;
  if (hs_compile_multi(expressions, flags, ids, 2, HS_MODE_BLOCK, nullptr, &db, &error) !=
      HS_SUCCESS) {
    if (error) hs_free_compile_error(error);
    return nullptr;
  }
  std::shared_ptr<HsScanner> out(new HsScanner);
  out->db_ = db;
  // Starts at false so that either expression can raise it: a minimum width of 0 or unreadable
  // widths in one of them is enough.
  out->may_be_empty_ = false;
  for (int i = 0; i < 2; ++i) {
    hs_expr_info_t* info = nullptr;
    if (hs_expression_info(expressions[i], flags[i], &info, &error) == HS_SUCCESS && info) {
      if (info->min_width == 0) out->may_be_empty_ = true;
      std::free(info);
    } else {
      if (error) hs_free_compile_error(error);
      out->may_be_empty_ = true;
    }
  }
  return out;
}

bool HsScanner::scan(std::string_view text,
                     const std::function<bool(std::size_t)>& on_end) const {
  return scan_ids(text, [&](std::size_t end, unsigned) { return on_end(end); });
}

bool HsScanner::scan_ids(std::string_view text,
                         const std::function<bool(std::size_t, unsigned)>& on_end) const {
  auto* db = static_cast<const hs_database_t*>(db_);
  // A scratch space serves one scan at a time, so on_end must not start another scan on the same
  // thread.
  hs_scratch_t* scratch = scratch_for(db);
  if (!scratch) return false;
  ScanContext ctx{&on_end};
  // Hyperscan takes a 32-bit length: a larger text goes in pieces (no caller passes one).
  if (text.size() > 0xFFFFFFFFu) return false;
  const hs_error_t r = hs_scan(db, text.data(), static_cast<unsigned>(text.size()), 0, scratch,
                               on_match, &ctx);
  // A stop requested by on_end comes back as HS_SCAN_TERMINATED and still counts as a scan that
  // ran.
  return r == HS_SUCCESS || r == HS_SCAN_TERMINATED;
}

HsScanner::~HsScanner() {
  if (db_) hs_free_database(static_cast<hs_database_t*>(db_));
}

#else

bool hyperscan_available() {
  return false;
}

std::shared_ptr<const HsScanner> HsScanner::compile(const std::string&, HsOptions) {
  return nullptr;
}

std::shared_ptr<const HsScanner> HsScanner::compile_pair(const std::string&, HsOptions,
                                                         const std::string&, HsOptions) {
  return nullptr;
}

bool HsScanner::scan(std::string_view, const std::function<bool(std::size_t)>&) const {
  return false;
}

bool HsScanner::scan_ids(std::string_view,
                         const std::function<bool(std::size_t, unsigned)>&) const {
  return false;
}

std::size_t HsScanner::fixed_width(const std::string&, HsOptions) {
  return 0;
}

HsScanner::~HsScanner() = default;

#endif

}  // namespace kl
