/*
 * Looks a mode name up twice, once for its palette and once for its darkness; the two lists must
 * agree, since a name that either one lacks counts there as light.
 */
#include "theme/palettes.h"

namespace sonavel::theme {

const Palette& palette_for_mode(std::string_view mode) {
    if (mode == "orvane") return ORVANE_PALETTE;
    if (mode == "m\u00f6rkvinge") return MORKVINGE_PALETTE;
    if (mode == "midnight") return MIDNIGHT_PALETTE;
    if (mode == "modernlight") return MODERNLIGHT_PALETTE;
    if (mode == "aquamarine & blue") return AQUAMARINE_BLUE_PALETTE;
    return LIGHT_PALETTE;
}

bool is_dark_mode(std::string_view mode) {
    return mode == "midnight" || mode == "orvane" || mode == "m\u00f6rkvinge" ||
           mode == "aquamarine & blue";
}

}  // namespace sonavel::theme
