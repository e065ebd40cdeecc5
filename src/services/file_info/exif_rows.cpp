// The EXIF rows: libexiv2 is reached through lib/libkl_exif.so, loaded when the first picture's
// information is asked for (see exif_fields.hpp); the value forms are ours.
#include "services/file_info/exif_rows.hpp"

#include <charconv>
#include <cstdio>
#include <optional>

#include "base/exe_path.hpp"
#include "base/shared_library.hpp"
#include "base/utf8.hpp"
#include "services/file_info/exif_fields.hpp"

namespace kl {

std::string shortest_decimal(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string exposure_text(std::int64_t num, std::int64_t den) {
  if (num == 0 || den == 0) return std::to_string(num) + "/" + std::to_string(den);
  if (num < den)
    return "1/" + shortest_decimal(static_cast<double>(den) / static_cast<double>(num)) + " s";
  return shortest_decimal(static_cast<double>(num) / static_cast<double>(den)) + " s";
}

std::string exif_date_text(const std::string& raw) {
  int y, mo, d, h, mi, s;
  char tail;
  if (std::sscanf(raw.c_str(), "%4d:%2d:%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6)
    return raw;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  return buf;
}

namespace {

std::string clean(std::string v) {
  std::string t(trim_utf8_white_space(v));
  std::size_t a = 0, b = t.size();
  while (a < b && t[a] == '"') ++a;
  while (b > a && t[b - 1] == '"') --b;
  return t.substr(a, b - a);
}

enum class Form { Text, Date, FNumber, Exposure, Number, Focal };
struct RowSpec {
  const char* label;
  std::uint16_t tag;
  const char* group;  // "Image": IFD0; "Photo": the Exif sub-directory
  Form form;
};
constexpr RowSpec kRows[] = {
    {"相机厂商", 271, "Image", Form::Text},  {"相机型号", 272, "Image", Form::Text},
    {"镜头", 42036, "Photo", Form::Text},    {"拍摄时间", 36867, "Photo", Form::Date},
    {"光圈", 33437, "Photo", Form::FNumber}, {"快门", 33434, "Photo", Form::Exposure},
    {"ISO", 34855, "Photo", Form::Number},   {"焦距", 37386, "Photo", Form::Focal},
    {"软件", 305, "Image", Form::Text},
};
constexpr std::size_t kRowCount = sizeof kRows / sizeof kRows[0];

// The row's text; nullopt when the value lacks the number form its row needs.
std::optional<std::string> render(const ExifField& d, Form form) {
  switch (form) {
    case Form::Text:
      return d.text;
    case Form::Date:
      return exif_date_text(clean(d.text));
    case Form::Number:
      if (!d.count) return d.text;
      if (!d.number_ok) return std::nullopt;
      return std::to_string(d.number);
    case Form::FNumber:
    case Form::Exposure:
    case Form::Focal: {
      if (d.count == 0) return d.text;
      if (!d.fraction_ok) return std::nullopt;
      if (form == Form::Exposure) return exposure_text(d.num, d.den);
      if (d.den == 0) return d.text;
      const std::string n = shortest_decimal(static_cast<double>(d.num) / static_cast<double>(d.den));
      return form == Form::FNumber ? "f/" + n : n + " mm";
    }
  }
  return std::string{};
}

// The module beside the program (bin/lib), loaded once; null when it is missing, and then
// no picture has EXIF rows.
ExifReadFields exif_reader() {
  static const ExifReadFields read = []() -> ExifReadFields {
    auto exe = current_exe_path();
    if (!exe) return nullptr;
    const auto file = exe->parent_path() / "lib" / kExifModuleFile;
    auto lib = SharedLibrary::open(file.string());
    if (!lib) return nullptr;
    return lib->find<ExifReadFields>(kKlExifReadFields);
  }();
  return read;
}

}  // namespace

std::vector<ExifRow> read_exif_rows(const std::string& path) {
  std::vector<ExifRow> rows;
  ExifReadFields read = exif_reader();
  if (!read) return rows;
  ExifFieldQuery queries[kRowCount];
  for (std::size_t i = 0; i < kRowCount; ++i) queries[i] = {kRows[i].tag, kRows[i].group};
  ExifField fields[kRowCount];
  if (!read(path.c_str(), queries, kRowCount, fields)) return rows;
  for (std::size_t i = 0; i < kRowCount; ++i) {
    if (!fields[i].found) continue;
    auto text = render(fields[i], kRows[i].form);
    if (!text) return {};  // as a value that cannot be read: no rows at all
    std::string value = clean(std::move(*text));
    if (!value.empty()) rows.push_back({kRows[i].label, utf8_lossy(value)});
  }
  return rows;
}

}  // namespace kl
