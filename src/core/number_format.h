// The one way a real number is written into a filter, a command or a message.
#pragma once

#include <string>

namespace sonavel::core {

// Shortest text that reads back to the same double. Whole values keep ".0"
// ("-14.0"); magnitudes below 1e-4 or from 1e16 up use an exponent with at
// least two digits ("-5e-05", "1e+16"). Non-finite values print "nan", "inf",
// "-inf".
std::string format_real(double value);

}  // namespace sonavel::core
