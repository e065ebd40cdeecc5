// lib/libkl_exif.so: libexiv2 finds the EXIF block in every container we show (JPEG, TIFF and
// the TIFF-based RAW formats, PNG, WebP, HEIF). Only the raw fields cross to the program; the
// value forms are the program's.
#include <mutex>

// Exiv2 0.27 hands images out in std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include "services/file_info/exif_fields.hpp"

extern "C" __attribute__((visibility("default"))) bool kl_exif_read_fields(const char* path,
                                                                          const kl::ExifFieldQuery* queries,
                                                                          std::size_t n, kl::ExifField* out) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
  try {
    auto image = Exiv2::ImageFactory::open(path);
    if (!image.get()) return false;
    image->readMetadata();
    const Exiv2::ExifData& data = image->exifData();
    if (data.empty()) return false;
    for (std::size_t i = 0; i < n; ++i) {
      auto it = data.findKey(Exiv2::ExifKey(queries[i].tag, queries[i].group));
      if (it == data.end()) continue;
      kl::ExifField& f = out[i];
      f.found = true;
      f.text = it->toString();
      f.count = it->count();
      if (f.count > 0) {
        // Each form is taken on its own: a value that has no integer form may still have a
        // fraction, and the program asks only for the form its row shows.
        try {
          f.number = it->toLong(0);
          f.number_ok = true;
        } catch (...) {
        }
        try {
          const Exiv2::Rational r = it->toRational(0);
          f.num = r.first;
          f.den = r.second;
          f.fraction_ok = true;
        } catch (...) {
        }
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

#pragma GCC diagnostic pop
