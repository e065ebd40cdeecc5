// probe_kind per call over a mix of extensions and heads, as a folder listing meets them.
#include <benchmark/benchmark.h>

#include <array>
#include <string_view>

#include "reader/core/file_kind.hpp"

namespace {

struct Input {
  std::string_view ext;
  kl::HeadBytes head;
};

kl::HeadBytes head_of(std::string_view s) {
  kl::HeadBytes h{};
  for (std::size_t i = 0; i < s.size() && i < h.size(); ++i) h[i] = std::uint8_t(s[i]);
  return h;
}

void BM_ProbeKindMix(benchmark::State& state) {
  const std::array<Input, 8> inputs = {{
      {"pdf", head_of("%PDF-1.7")},
      {"PNG", head_of("\x89PNG\r\n")},
      {"txt", head_of("hello")},
      {"cbz", head_of("PK\x03\x04")},
      {"heic", head_of(std::string_view("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24))},
      {"bin", head_of("garbage")},
      {"plantuml", head_of("@startuml")},
      {"", head_of("%PDF")},
  }};
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& in = inputs[i++ & 7];
    benchmark::DoNotOptimize(kl::probe_kind(in.ext, in.head));
  }
}
BENCHMARK(BM_ProbeKindMix);

void BM_ProbeKindWorstCase(benchmark::State& state) {
  // An unknown extension falls through to every magic test and the ftyp scan.
  auto head = head_of(std::string_view("\0\0\0\x40" "ftypisom", 12));
  for (auto _ : state) benchmark::DoNotOptimize(kl::probe_kind("xyz", head));
}
BENCHMARK(BM_ProbeKindWorstCase);

}  // namespace
