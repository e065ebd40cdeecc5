// The engines of this build, in the fixed registry order: image, pdf, epub, comic, csv, text,
// media, office, archive, diagram. The order decides which engine engine_for_document picks;
// since every sniff asks the same probe and engine kinds do not overlap, at most one engine
// claims any file. Engines not built yet are absent.
#pragma once

#include <vector>

#include "reader/core/engine.hpp"

namespace kl {

// Fresh engines, each with its own empty state. Two calls give two independent sets.
std::vector<EnginePtr> builtin_engine_list();

}  // namespace kl
