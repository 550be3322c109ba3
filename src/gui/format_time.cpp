/*
 * Turns a length in seconds into clock text by splitting off hours, then minutes, and cutting the
 * fraction.
 */
#include <cmath>
#include <cstdio>

#include "gui/gui_queue.h"

namespace sonavel::gui {

std::string format_time(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds)) return "00:00:00";
    double minutes = std::floor(*seconds / 60);
    const double rest = *seconds - 60 * minutes;
    const double hours = std::floor(minutes / 60);
    minutes -= 60 * hours;
    // For example, 3725.9 gives 1 hour, 2 minutes and 5.9 seconds, so "01:02:05".
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(hours),
                  static_cast<long long>(minutes), static_cast<long long>(rest));
    return text;
}

}  // namespace sonavel::gui
