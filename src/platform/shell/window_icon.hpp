// The program's icon, drawn at several sizes and set as the default icon of every window.
#pragma once

#include <span>

#include "platform/shell/assets.hpp"

namespace kl::shell {

// Sizes of the embedded icon pictures ("/icons/kestrolane-N.png").
inline constexpr int kWindowIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// Decodes the embedded icon pictures and makes them GTK's default icon list; returns how many
// sizes were set (a missing or damaged picture is skipped). Needs GTK initialised.
int set_default_window_icon(std::span<const EmbeddedAsset> assets);

}  // namespace kl::shell
