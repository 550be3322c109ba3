// The one way a real number is written into a filter, a command or a message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sonavel::core {

// Shortest text that reads back to the same double. Whole values keep ".0"
// ("-14.0"); magnitudes below 1e-4 or from 1e16 up use an exponent with at
// least two digits ("-5e-05", "1e+16"). Non-finite values print "nan", "inf",
// "-inf".
std::string format_real(double value);

// Reads a number the way a user types one: an optional sign, digits with an
// optional decimal point, an optional exponent, blanks around ignored. Never
// depends on the locale, so "-14,5", "inf", "nan" and hex are not numbers.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace sonavel::core
