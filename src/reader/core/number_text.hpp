// Number texts written into generated markup (SVG path data, table cells, cards).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kl {

// Exactly one digit after the decimal point, rounded from the exact binary value with ties to
// even, no exponent: 12 -> "12.0", 0.05 -> "0.1", 2.75 -> "2.8", -100.25 -> "-100.2".
// Non-finite values give "NaN", "inf" and "-inf".
std::string format_fixed1(double value);
// The same text appended to `out`, for writers of long documents.
void append_fixed1(std::string& out, double value);
// The same text written at `out`, which has room for kFixed1MaxChars bytes; returns the end.
inline constexpr std::size_t kFixed1MaxChars = 340;
char* write_fixed1(char* out, double value);

// The shortest decimal text that reads back as the same double, in plain notation (never an
// exponent), without a decimal point for integral values: 3 -> "3", 0.1 -> "0.1",
// 1e21 -> "1" followed by 21 zeros, -0.0 -> "-0". Non-finite values as above.
std::string format_shortest_plain(double value);

// A decimal floating-point number that is the whole text: an optional "+" or "-", digits with
// an optional fraction and exponent ("inf", "infinity" and "nan" read too, any case); no white
// space around it, no hexadecimal form. A value beyond the range of a double reads as the
// nearest one, as a float parse gives it: infinity, or zero of the text's sign.
std::optional<double> parse_plain_double(std::string_view text);

}  // namespace kl
