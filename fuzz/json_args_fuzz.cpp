// The commands' JSON arguments on arbitrary bytes: the fast parser for long texts must accept
// exactly what nlohmann's accepts, give the same values, and let nlohmann word every refusal;
// so must the parse that takes a long text's storage. The rewrite of strings that are not
// UTF-8 into escaped path texts is checked on the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json_outline.hpp"
#include "base/json_text.hpp"
#include "base/path_text.hpp"
#include "base/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  // The dispatcher refuses deeper texts before parsing them.
  if (kl::outline_json(in, kl::kMaxJsonDepth).over_at != std::string_view::npos) return 0;
  std::string fast_error, slow_error;
  nlohmann::json fast, slow;
  try {
    fast = kl::parse_json_value(in, 0);
  } catch (const std::exception& e) {
    fast_error = e.what();
  }
  try {
    slow = nlohmann::json::parse(in);
  } catch (const std::exception& e) {
    slow_error = e.what();
  }
  if (fast_error != slow_error) std::abort();
  // The taking parse (its longest string decoded where it lies) likewise; a refused text is
  // left as it was.
  std::string taken(in), taking_error;
  nlohmann::json taking;
  try {
    taking = kl::parse_json_value_taking(taken, 0);
  } catch (const std::exception& e) {
    taking_error = e.what();
  }
  if (taking_error != slow_error || (!taking_error.empty() && taken != in)) std::abort();
  if (slow_error.empty() && (taking != slow || taking.dump() != slow.dump())) std::abort();
  // Values compare by number value ("-0" is an unsigned 0 on the fast side, a signed one on
  // the other); text forms must agree too.
  if (slow_error.empty() && (fast != slow || fast.dump() != slow.dump())) std::abort();
  // A command line's bytes, as the dispatcher takes them after a refusal: strings that are not
  // UTF-8 become escaped path texts, at most four times as long, each a UTF-8 text that maps to
  // one path; the rewritten text parses or is refused like any other.
  if (slow_error.empty()) return 0;
  if (auto e = kl::escape_non_utf8_json_strings(in)) {
    if (e->text.size() > 4 * in.size()) std::abort();
    for (const auto& s : e->escaped)
      if (!kl::is_valid_utf8(s) || !kl::is_escaped_path_text(s) ||
          kl::path_to_text(kl::path_from_text(s)) != s)
        std::abort();
    try {
      (void)kl::parse_json_value(e->text, 0);
    } catch (const std::exception&) {
    }
  }
  return 0;
}
