// Scanning a large buffer for an expression with Hyperscan, where the build has it (x86-64):
// the scan reports where matches end, in order, and is used to find the lines worth matching
// exactly (with RE2) rather than to count matches itself. Without Hyperscan, or for an expression
// it refuses, compile answers none and the caller goes its own way.
//
//   auto hs = HsScanner::compile(expr, {.utf8 = true, .multi_line = true});
//   if (hs) hs->scan(text, [&](std::size_t end) { ...; return true; });
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kl {

struct HsOptions {
  bool utf8 = false;        // the expression and the text are UTF-8 (the text must be valid)
  bool caseless = false;    // letters match in either case
  bool multi_line = false;  // ^ and $ also match at line feeds
  bool prefilter = false;   // may report more than the expression matches (never fewer)
};

class HsScanner {
 public:
  // The compiled expression; none without Hyperscan, when it refuses the expression (also one
  // that can match the empty text) or when the processor lacks what it needs.
  static std::shared_ptr<const HsScanner> compile(const std::string& expression, HsOptions options);

  // The expression (reported as id 0) and a marker expression (id 1) scanned together; none
  // when either is refused.
  static std::shared_ptr<const HsScanner> compile_pair(const std::string& expression,
                                                       HsOptions options,
                                                       const std::string& marker,
                                                       HsOptions marker_options);

  // The expression of one literal byte string, every byte written as \xHH.
  static std::string literal_expression(std::string_view bytes);

  // Calls on_end with the end offset of every match (one call per end, in increasing order but
  // for an assertion such as \b or $, whose ends may come a little late) until it returns false.
  // False when the scan could not run (no scratch space); the caller then finds its lines
  // another way.
  bool scan(std::string_view text, const std::function<bool(std::size_t end)>& on_end) const;
  // The same with the id of the expression that matched (0, or 1 for compile_pair's marker).
  bool scan_ids(std::string_view text,
                const std::function<bool(std::size_t end, unsigned id)>& on_end) const;

  // The width in bytes that every match of the expression has, when all have the same and it is
  // not 0; else 0 (also for an expression Hyperscan refuses, or without Hyperscan). Counting such an expression's
  // matches needs only their ends: each starts that many bytes before.
  static std::size_t fixed_width(const std::string& expression, HsOptions options);

  // True when a match may be empty (an expression such as $ or \b); such a match ends where
  // it starts.
  bool may_be_empty() const { return may_be_empty_; }

  ~HsScanner();
  HsScanner(const HsScanner&) = delete;
  HsScanner& operator=(const HsScanner&) = delete;

 private:
  HsScanner() = default;
  void* db_ = nullptr;  // hs_database_t
  bool may_be_empty_ = true;
};

// True when the build has Hyperscan.
bool hyperscan_available();

}  // namespace kl
