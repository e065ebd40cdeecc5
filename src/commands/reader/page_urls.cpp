// reader_page_url and reader_page_thumbnail: make sure the image is in the reader core's
// cache, then answer the `tl` address that serves it. The image itself never travels through
// the bridge.
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "commands/reader/reader_commands.hpp"
#include "commands/reader/view_caches.hpp"
#include "reader/core/documents.hpp"
#include "reader/core/page_cache.hpp"
#include "reader/core/reader_core.hpp"
#include "reader/core/thumb_cache.hpp"
#include "services/media_server/media_server.hpp"

namespace kl {
namespace {

CommandOutcome no_reader() {
  return fail_reader(reader_error_generic("阅读器未初始化"));
}

CommandOutcome page_url_body(CommandCall& call, const std::string& base) {
  if (!call.state.reader) return no_reader();
  ReaderCore& core = *call.state.reader;
  const auto& doc_id = call.args.get<std::string>("docId");
  const auto page = call.args.get<std::uint64_t>("page");
  const float zoom = call.args.get<float>("zoom");
  // Media plays from the loopback media server (the view's player cannot read `tl`).
  if (auto doc = get_document(core, doc_id); doc && doc->meta.engine == EngineKind::Media) {
    auto server = shared_media_server(call.state.reader);
    if (!server) return fail_reader(reader_error_generic("媒体服务启动失败：" + server.error()));
    return reply_json(nlohmann::json((*server)->url_for(doc_id)));
  }
  // Rendered now so that the scheme's request finds it cached; the copy is dropped at once.
  if (auto image = render_page_cached(core, doc_id, page, zoom); !image)
    return fail_reader(image.error());
  // Neighbours are rendered at the truncated zoom, under the same cache key that a later call
  // with this fractional zoom looks up.
  prefetch_neighbours(core, doc_id, page, float(zoom_key(zoom)));
  return reply_json(
      nlohmann::json(page_address(base, doc_id, page, zoom, document_mtime(core, doc_id))));
}

CommandOutcome page_thumbnail_body(CommandCall& call, const std::string& base) {
  if (!call.state.reader) return no_reader();
  ReaderCore& core = *call.state.reader;
  const auto& doc_id = call.args.get<std::string>("docId");
  const auto page = call.args.get<std::uint64_t>("page");
  if (auto image = get_thumbnail(core, doc_id, page); !image) return fail_reader(image.error());
  return reply_json(
      nlohmann::json(thumb_address(base, doc_id, page, document_mtime(core, doc_id))));
}

}  // namespace

std::string format_zoom(float zoom) {
  if (std::isnan(zoom)) return "NaN";
  if (std::isinf(zoom)) return zoom < 0 ? "-inf" : "inf";
  // Shortest round-trip digits from the scientific form "d.ddde±xx", laid out plainly.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, zoom, std::chars_format::scientific);
  if (ec != std::errc()) return "0";
  std::string_view sci(buf, std::size_t(end - buf));
  std::string out;
  if (sci.starts_with('-')) {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (digits == "0") return out + "0";
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(std::size_t(-point), '0');
    out += digits;
  } else if (std::size_t(point) >= digits.size()) {
    out += digits;
    out.append(std::size_t(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, std::size_t(point));
    out += '.';
    out += digits.substr(std::size_t(point));
  }
  return out;
}

std::string page_address(std::string_view base, std::string_view doc_id, std::uint64_t page,
                         float zoom, std::int64_t v) {
  return fmt::format("{}doc/{}/page/{}?zoom={}&v={}", base, doc_id, page, format_zoom(zoom), v);
}

std::string thumb_address(std::string_view base, std::string_view doc_id, std::uint64_t page,
                          std::int64_t v) {
  return fmt::format("{}doc/{}/thumb/{}?v={}", base, doc_id, page, v);
}

void register_reader_commands(CommandRegistry& registry, ReaderCommandOptions options) {
  register_open_commands(registry);
  register_search_cancel_commands(registry);
  register_thumb_for_path_commands(registry, options.tl_base);
  register_progress_commands(registry);
  register_stats_commands(registry);
  register_bookmark_commands(registry);
  register_annotation_commands(registry);
  register_excerpt_commands(registry);
  register_listing_commands(registry);
  register_archive_text_commands(registry);
  register_reflow_commands(registry);
  register_archive_tree_commands(registry);
  register_search_text_commands(registry);
  register_csv_page_commands(registry);
  auto caches = std::make_shared<ReaderViewCaches>();
  register_contents_commands(registry, caches);
  register_text_layer_commands(registry, caches);
  registry.add("reader_page_url",
               [base = options.tl_base](CommandCall& call) { return page_url_body(call, base); });
  registry.add("reader_page_thumbnail", [base = options.tl_base](CommandCall& call) {
    return page_thumbnail_body(call, base);
  });
}

}  // namespace kl
