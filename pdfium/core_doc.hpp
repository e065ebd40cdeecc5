// The core-library side of a document: Poppler's own document object and the Splash
// output devices that draw its pages. Only the files that talk to Poppler's core include
// this.
#pragma once

#include "pdfium/internal.hpp"

#include <PDFDoc.h>
#include <SplashOutputDev.h>

#include <array>
#include <memory>

namespace klpdf {

// How a page is drawn; each combination has its own output device, because Splash fixes
// some of them when a device starts on a document.
struct DrawStyle {
  bool smooth_text = true;
  bool smooth_paths = true;
  int index() const { return (smooth_text ? 1 : 0) | (smooth_paths ? 2 : 0); }
};

struct CoreDoc {
  std::unique_ptr<PDFDoc> doc;
  // Devices are kept with their fonts loaded: the next page of the same document draws
  // without loading them again, as pdftoppm's one device per run does.
  std::array<std::unique_ptr<SplashOutputDev>, 4> devices;
};

// The device for `style`, started on the document on first use.
SplashOutputDev* splash_device(CoreDoc& core, DrawStyle style);

}  // namespace klpdf
