/*
 * Opens a file once and keeps the handle together with a fingerprint, so that later reads can be
 * checked against the state seen at open. The fingerprint is taken before the head is sampled, and
 * encoding and mark both come from that one sample.
 */
#include "text/probe_file.hpp"

#include "text/encoding.hpp"

namespace kl {

AppResult<ProbeFile> open_probe_file(const std::string& path) {
  auto h = open_regular_file(path);
  if (!h) return std::unexpected(io_error_with_context("无法打开文件：", h.error()));
  auto fp = file_version_fingerprint(h->get());
  if (!fp) return std::unexpected(app_error_from_probe_io(fp.error()));
  auto head = read_head_sample(h->get(), fp->size);
  if (!head) return std::unexpected(app_error_from_probe_io(head.error()));
  ProbeFile p;
  p.path = path;
  // Copied before the next line moves the fingerprint out of fp.
  p.size = fp->size;
  p.fingerprint = std::move(*fp);
  p.encoding = detect_text_encoding(*head).encoding;
  auto bom = sniff_bom(*head);
  p.bom_length = bom ? bom->length : 0;
  p.file = std::move(*h);
  return p;
}

std::expected<void, ProbeIoError> check_file_unchanged(const ProbeFile& probe) {
  // Asks the open handle, which catches a file rewritten in place.
  auto now = file_version_fingerprint(probe.file.get());
  if (!now) return std::unexpected(now.error());
  if (*now != probe.fingerprint)
    return std::unexpected(probe_io_error(ProbeIoKind::InvalidData, std::string(kChangedExternallyText)));
  // Another file moved over the path leaves the open one untouched: compare the path too.
  auto at_path = fingerprint_path(probe.path);
  if (!at_path) return std::unexpected(at_path.error());
  if (*at_path != probe.fingerprint)
    return std::unexpected(probe_io_error(ProbeIoKind::InvalidData, std::string(kChangedExternallyText)));
  return {};
}

NewlineUnit newline_unit(TextEncoding enc) {
  using namespace std::string_view_literals;
  switch (enc) {
    // The sv suffix keeps the zero byte, so unit is two bytes long and matches width.
    case TextEncoding::Utf16Le: return {"\n\0"sv, 2};
    case TextEncoding::Utf16Be: return {"\0\n"sv, 2};
    default: return {"\n"sv, 1};
  }
}

}  // namespace kl
