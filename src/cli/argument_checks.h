// The checks of the values typed on the command line. Each gives what is
// wrong with a value, naming it as typed, or "" when nothing is; numbers
// are written the way people write them ("-70 to 0", not "-70.000000").
#pragma once

#include <string>
#include <string_view>

namespace sonavel::cli {

std::string in_quotes(std::string_view text);

// A number in a message: "-70", "0.1", "-14.5".
std::string number_text(double value);

// The numbers an option takes: `whole` for a count.
struct Range {
    double low, high;
    bool whole = false;
};

// "-70 to 0", "0.1 to 2".
std::string range_text(const Range& range);

// A number within the range, as a person types it (a point, never a
// comma); sets `value` when it is one.
std::string check_number(const std::string& text, const Range& range, double& value);

// Why a file written at the end of a run could not be, known before the
// run: its folder is missing or a file, or the path is a folder. The write
// itself can still fail (no room, no permission) and says so then.
std::string unwritable_place(const std::string& path);

}  // namespace sonavel::cli
