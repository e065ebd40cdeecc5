#include "reader/container/opc_package.hpp"

#include "base/utf8.hpp"
#include "reader/container/entry_names.hpp"

namespace kl {

ReaderResult<OpcPackage> open_opc_package(std::span<const std::uint8_t> bytes) {
  return open_opc_package(make_shared_bytes(Bytes(bytes.begin(), bytes.end())));
}

ReaderResult<OpcPackage> open_opc_package(SharedBytes bytes) {
  auto zip = ZipArchive::open_memory(std::move(bytes));
  if (!zip) return std::unexpected(reader_error_generic("ZIP 容器打开失败：" + zip.error()));
  return OpcPackage{std::move(*zip)};
}

std::optional<Bytes> read_opc_part(const OpcPackage& package, std::string_view part_name) {
  if (auto exact = package.zip.find(part_name)) {
    auto bytes = package.zip.read(*exact, kMaxPartBytes);
    if (bytes) return std::move(*bytes);
    // A part that opened but could not be read is not looked for again.
    if (bytes.error().failure != ZipReadFailure::Open) return std::nullopt;
  }
  // Names are compared from the index, so an unreadable entry earlier in the directory
  // does not end the search.
  auto index = package.zip.find_ascii_ci(part_name);
  if (!index) return std::nullopt;
  auto bytes = package.zip.read(*index, kMaxPartBytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> read_opc_part_text(const OpcPackage& package,
                                              std::string_view part_name) {
  auto bytes = read_opc_part(package, part_name);
  if (!bytes) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return utf8_lossy(text);
}

}  // namespace kl
