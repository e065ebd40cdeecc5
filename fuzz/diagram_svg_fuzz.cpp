// The SVG writer on pages made from arbitrary bytes: shapes and edges with any numbers (NaN,
// infinities, huge values), colours, labels and font sizes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "reader/engine/diagram/svg_writer.hpp"

namespace {

// One consumed bool picks the source: a double drawn over the type's wide range, or a whole number
// from -2000 to 2000, ordinary coordinates that the wide draw would hardly ever give.
double number(FuzzedDataProvider& in) {
  return in.ConsumeBool() ? in.ConsumeFloatingPoint<double>()
                          : static_cast<double>(in.ConsumeIntegralInRange<int>(-2000, 2000));
}

kl::DiagramPoint point(FuzzedDataProvider& in) {
  // Braces evaluate left to right, so the same input always rebuilds the same point.
  return {number(in), number(in)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  kl::DiagramPage page;
  // Once the input is used up the provider returns the lower bound, so empty data gives 0 shapes
  // and 0 edges: the empty page is covered as well.
  const int shapes = in.ConsumeIntegralInRange(0, 16);
  for (int i = 0; i < shapes; ++i) {
    kl::DiagramShape s;
    s.kind = static_cast<kl::ShapeKind>(in.ConsumeIntegralInRange(0, 4));
    s.x = number(in);
    s.y = number(in);
    s.width = number(in);
    s.height = number(in);
    s.fill = in.ConsumeRandomLengthString(12);
    s.stroke = in.ConsumeRandomLengthString(12);
    // Path and image are drawn independently, so a shape may carry both, either or neither.
    if (in.ConsumeBool()) s.path = "M0.0,0.0 L 1.0,1.0";
    if (in.ConsumeBool()) s.image = std::make_shared<const std::string>("data:image/png;base64,AA==");
    s.text = in.ConsumeRandomLengthString(64);
    s.font_color = in.ConsumeRandomLengthString(12);
    s.font_size = number(in);
    page.shapes.push_back(std::move(s));
  }
  const int edges = in.ConsumeIntegralInRange(0, 16);
  for (int i = 0; i < edges; ++i) {
    kl::DiagramEdge e;
    e.start = point(in);
    e.end = point(in);
    const int n = in.ConsumeIntegralInRange(0, 4);
    for (int k = 0; k < n; ++k) e.points.push_back(point(in));
    e.stroke = in.ConsumeRandomLengthString(12);
    e.end_arrow = in.ConsumeBool();
    e.text = in.ConsumeRandomLengthString(64);
    e.font_size = number(in);
    page.edges.push_back(std::move(e));
  }
  (void)kl::render_svg(page);
  (void)kl::split_label_lines(page);
  // Both results are dropped: a run fails through a crash or a sanitizer report, not through a
  // wrong drawing.
  return 0;
}
