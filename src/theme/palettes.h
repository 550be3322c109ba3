// The six colour palettes of the window. Each is a constant table of the
// same thirteen roles; nobody changes them at run time.
#pragma once

#include <string_view>

namespace sonavel::theme {

struct Palette {
    std::string_view bg;
    std::string_view fg;
    std::string_view info_bg;
    std::string_view separator;
    std::string_view entry_bg;
    std::string_view disabled_fg;
    std::string_view error_bg;
    std::string_view button_bg;
    std::string_view button_hover;
    std::string_view text_relief;  // "sunken" or "flat"
    std::string_view accent;
    std::string_view tree_selected;
    std::string_view tree_selected_fg;
};

inline constexpr std::string_view ACCENT_BLUE = "#3b82f6";
// The border of an entry whose value is out of range, in every theme.
inline constexpr std::string_view ERROR_BORDER = "#ef4444";

inline constexpr Palette LIGHT_PALETTE{"#E0E0E0", "#000000", "#ffffff", "#808080", "#ffffff",
                                       "#6d6d6d", "#f2b8b5", "#d3d1ce", "#e4e0d8", "sunken",
                                       "#0a64ad", "#0a64ad", "#ffffff"};
inline constexpr Palette MORKVINGE_PALETTE{"#171717", "#f5f5f5", "#222222", "#4a4a4a", "#2a2a2a",
                                           "#7b7b7b", "#7f1d1d", "#303038", "#3a3a44", "flat",
                                           "#CB850C", "#50505c", "#ffffff"};
inline constexpr Palette ORVANE_PALETTE{"#02131b", "#d7f7ff", "#0a1c24", "#0e4c63", "#102734",
                                        "#6b94a3", "#7f1d1d", "#102734", "#154055", "flat",
                                        "#00b7ff", "#006d8f", "#ffffff"};
inline constexpr Palette AQUAMARINE_BLUE_PALETTE{
    "#12202b", "#84c6c2", "#0c151c", "#21394a", "#0e1922", "#416361", "#6b2222",
    "#182a38", "#223b4f", "flat",    "#4bd1ca", "#2e506b", "#e6f7f7"};
inline constexpr Palette MIDNIGHT_PALETTE{"#0f172a", "#f8fafc", "#1e293b", "#334155", "#1e293b",
                                          "#64748b", "#7f1d1d", "#1e293b", "#334155", "flat",
                                          "#3b82f6", "#1d4ed8", "#ffffff"};
inline constexpr Palette MODERNLIGHT_PALETTE{
    "#f3f4f6", "#1f2937", "#ffffff", "#e5e7eb",   "#ffffff", "#9ca3af", "#fee2e2",
    "#ffffff", "#f9fafb", "flat",    ACCENT_BLUE, "#eff6ff", "#1d4ed8"};

// The palette of a theme mode, compared exactly (letter case counts); any
// unlisted mode, "light" included, gets the light palette.
const Palette& palette_for_mode(std::string_view mode);
// "midnight", "orvane", "mörkvinge" and "aquamarine & blue"; every other
// mode is light.
bool is_dark_mode(std::string_view mode);

}  // namespace sonavel::theme
