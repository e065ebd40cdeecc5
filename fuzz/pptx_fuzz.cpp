// The presentation converter on arbitrary bytes: as a package, and with the bytes placed as
// the slide, the chart and the notes part of a small stored package whose other parts are
// valid, so that the converter's own rules are reached without the zip layer in the way. A
// small budget keeps each run short.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/stored_zip.hpp"
#include "reader/engine/office/pptx_html.hpp"

namespace {

using fuzzing::stored_zip;

constexpr std::string_view kPresentation =
    "<p:presentation xmlns:p=\"p\" xmlns:r=\"r\"><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId1\"/>"
    "</p:sldIdLst><p:sldSz cx=\"12192000\" cy=\"6858000\"/></p:presentation>";
constexpr std::string_view kPresentationRels =
    "<Relationships><Relationship Id=\"rId1\" Target=\"slides/slide1.xml\"/></Relationships>";
constexpr std::string_view kSlideRels =
    "<Relationships><Relationship Id=\"rC\" Target=\"../charts/chart1.xml\"/>"
    "<Relationship Id=\"rN\" Target=\"../notesSlides/notesSlide1.xml\"/>"
    "<Relationship Id=\"rP\" Target=\"../media/image1.png\"/></Relationships>";
constexpr std::string_view kSlide =
    "<p:sld xmlns:p=\"p\" xmlns:a=\"a\" xmlns:r=\"r\"><p:cSld><p:spTree><p:sp><p:txBody><a:p>"
    "<a:r><a:t>T</a:t></a:r></a:p></p:txBody></p:sp><p:graphicFrame><a:graphic><a:graphicData "
    "uri=\"x/chart\"><c:chart xmlns:c=\"c\" r:id=\"rC\"/></a:graphicData></a:graphic>"
    "</p:graphicFrame></p:spTree></p:cSld></p:sld>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kBudget = 1 << 16;
  (void)kl::render_pptx(std::span<const std::uint8_t>(data, size), "d0", kBudget);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (int place = 0; place < 3; ++place) {
    const std::string zip = stored_zip({
        {"ppt/presentation.xml", kPresentation},
        {"ppt/_rels/presentation.xml.rels", kPresentationRels},
        {"ppt/slides/slide1.xml", place == 0 ? bytes : kSlide},
        {"ppt/slides/_rels/slide1.xml.rels", kSlideRels},
        {"ppt/charts/chart1.xml", place == 1 ? bytes : std::string_view()},
        {"ppt/notesSlides/notesSlide1.xml", place == 2 ? bytes : std::string_view()},
    });
    (void)kl::render_pptx(std::span<const std::uint8_t>(
                              reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size()),
                          "d0", kBudget);
  }
  return 0;
}
