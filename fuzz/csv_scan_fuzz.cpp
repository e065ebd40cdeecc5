// The CSV stream's record scanner over any decoded text, and the reader of its cached record
// payloads over any bytes: no crash, no field or record beyond its limit, and a payload that
// reads back writes back to the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "services/csv_stream/csv_scanner.hpp"
#include "services/csv_stream/csv_status.hpp"
#include "text/utf8_validate.hpp"

namespace {

struct Check final : kl::CsvRecordSink {
  std::vector<std::vector<std::string>> records;
  kl::AppResult<void> on_record(std::span<const std::string_view> fields) override {
    records.emplace_back(fields.begin(), fields.end());
    if (fields.empty() || fields.size() > kl::kCsvColumns) std::abort();
    std::size_t total = 0;
    for (const auto& f : fields) {
      if (f.size() > kl::kCsvFieldBytes) std::abort();
      total += f.size();
    }
    if (total > kl::kCsvRecordBytes) std::abort();
    return {};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static constexpr char32_t kDelims[] = {U',', U';', U'\t', U'|', U'\uFF1B', U'a'};
  const char32_t delim = kDelims[data[0] % 6];
  const std::size_t step = 1 + data[1] % 64;
  std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

  std::vector<std::string> fields;
  if (kl::parse_csv_payload(text, fields)) {
    std::string again;
    kl::append_csv_payload(again, fields);
    const std::vector<std::string_view> views(fields.begin(), fields.end());
    std::string from_views;
    kl::append_csv_payload(from_views, views);
    if (from_views != again) std::abort();
    std::vector<std::string> back;
    if (!kl::parse_csv_payload(again, back) || back != fields) std::abort();
  }

  // The decoder hands the scanner whole characters only.
  text = text.substr(0, kl::utf8_first_invalid(text));
  kl::CsvRecordScanner scanner(delim);
  Check sink;
  kl::AppResult<void> done;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = std::min(text.size(), at + step);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    done = scanner.feed(text.substr(at, end - at), sink);
    if (!done) break;
    at = end;
  }
  if (done) done = scanner.finish(sink);
  // The whole text at once (records handed on as views into it) gives the same records and the
  // same error.
  kl::CsvRecordScanner at_once(delim);
  Check whole;
  auto all = at_once.feed(text, whole);
  if (all) all = at_once.finish(whole);
  if (whole.records != sink.records) std::abort();
  if (all.has_value() != done.has_value()) std::abort();
  if (!all && all.error().message != done.error().message) std::abort();
  return 0;
}
