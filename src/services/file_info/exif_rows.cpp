// libexiv2 finds the EXIF block in every container we show (JPEG, TIFF and the TIFF-based
// RAW formats, PNG, WebP, HEIF); the value forms are ours.
#include "services/file_info/exif_rows.hpp"

#include <charconv>
#include <cstdio>
#include <mutex>

// Exiv2 0.27 hands images out in std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include "base/utf8.hpp"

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

std::string render(const Exiv2::Exifdatum& d, Form form) {
  switch (form) {
    case Form::Text:
      return d.toString();
    case Form::Date:
      return exif_date_text(clean(d.toString()));
    case Form::Number:
      return d.count() ? std::to_string(d.toLong(0)) : d.toString();
    case Form::FNumber:
    case Form::Exposure:
    case Form::Focal: {
      if (d.count() == 0) return d.toString();
      const Exiv2::Rational r = d.toRational(0);
      if (form == Form::Exposure) return exposure_text(r.first, r.second);
      if (r.second == 0) return d.toString();
      const std::string n =
          shortest_decimal(static_cast<double>(r.first) / static_cast<double>(r.second));
      return form == Form::FNumber ? "f/" + n : n + " mm";
    }
  }
  return {};
}

}  // namespace

std::vector<ExifRow> read_exif_rows(const std::string& path) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
  std::vector<ExifRow> rows;
  try {
    auto image = Exiv2::ImageFactory::open(path);
    if (!image.get()) return rows;
    image->readMetadata();
    const Exiv2::ExifData& data = image->exifData();
    if (data.empty()) return rows;
    for (const RowSpec& spec : kRows) {
      auto it = data.findKey(Exiv2::ExifKey(spec.tag, spec.group));
      if (it == data.end()) continue;
      std::string value = clean(render(*it, spec.form));
      if (!value.empty()) rows.push_back({spec.label, utf8_lossy(value)});
    }
  } catch (...) {
    rows.clear();
  }
  return rows;
}

}  // namespace kl

#pragma GCC diagnostic pop
