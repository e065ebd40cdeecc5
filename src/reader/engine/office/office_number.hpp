// Decimal numbers read from the attributes of office parts.
#pragma once

#include <optional>
#include <string_view>

namespace kl {

// A decimal floating-point number (an optional "+", no white space around it), the whole
// text, read in the C locale.
std::optional<double> parse_office_f64(std::string_view v);

}  // namespace kl
